// The part of the Python call that needs no interpreter: the shape checks of the line work, the
// cutting of its lines into segments and the guarded engine run. The call (call.cpp) runs them in
// this order between its contiguity checks; the line-work fuzz target runs them without Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"
#include "options.hpp"
#include "polygonizer.hpp"
#include "types.hpp"
#include "utils/parallel.hpp"

namespace ringloom::python {

// A stride of 2 or 3 (else InvalidBufferShape "stride must be 2 or 3") and a coordinate count that
// is a multiple of it (else InvalidBufferShape "Coordinates array length {count} is not a multiple
// of stride {stride}").
Status check_stride(std::size_t coord_count, std::size_t stride);

// One line id per line, unless there are no lines (then the ids are not used); else
// InvalidBufferShape "line_ids length {ids} does not match line count {lines}".
Status check_line_id_count(std::size_t id_count, std::size_t line_count);

// Line i runs from vertex offsets[i] to offsets[i + 1] (the last one to the end of the vertices);
// each pair of consecutive vertices is one segment with the line's id (line_ids[i], or 0 when
// `line_ids` is empty). Vertices before offsets[0] belong to no line. The lines are checked in
// order first, so the error (InvalidBufferShape) is always that of the first bad line: a line
// that ends before it starts, or one that ends past the coordinates. Coordinates are not examined.
// Each offset is read once, so offsets that change during the call cannot move a read or a write.
// Preconditions: `stride` passed check_stride for coords.size(); `line_ids` is empty or holds one
// id per line.
Result<std::vector<Line3D>> cut_segments(std::span<const double> coords, std::span<const std::uint32_t> offsets,
                                         std::size_t stride, std::span<const std::uint32_t> line_ids);

// One engine run over `segments` with `options`: the polygonize call under the fault guard (a fault
// becomes panic_to_error()). The engine is handed to `teardown`, which frees it on the workers.
Result<PolygonizerResult> run_engine(PolygonizerOptions options, std::vector<Line3D> segments,
                                     utils::BackgroundWork& teardown);

}  // namespace ringloom::python
