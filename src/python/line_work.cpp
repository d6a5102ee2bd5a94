#include "python/line_work.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "engine_guard.hpp"

namespace ringloom::python {
namespace {

PolygonizeError shape_error(std::string reason) {
  return PolygonizeError::with_text(ErrorKind::InvalidBufferShape, std::move(reason));
}

// Lines are cut into segments in blocks of this many, in parallel; each block writes its own range.
constexpr std::size_t kCutBlock = 4096;

}  // namespace

Status check_stride(std::size_t coord_count, std::size_t stride) {
  if (stride != 2 && stride != 3) return shape_error("stride must be 2 or 3");
  if (coord_count % stride != 0) {
    return shape_error("Coordinates array length " + std::to_string(coord_count) + " is not a multiple of stride " +
                       std::to_string(stride));
  }
  return Unit{};
}

Status check_line_id_count(std::size_t id_count, std::size_t line_count) {
  if (line_count != 0 && id_count != line_count) {
    return shape_error("line_ids length " + std::to_string(id_count) + " does not match line count " +
                       std::to_string(line_count));
  }
  return Unit{};
}

// All arithmetic in 64 bits, so no offset value can wrap.
//
// The offsets are read once, into a copy that both the counting and the cutting use: a caller that
// writes the array during the call would otherwise let the cutting see other lines than the
// counting sized the segment list for. Coordinates and line ids are only values of the segments, so
// a change under way can make the segments wrong but cannot move a read or a write.
Result<std::vector<Line3D>> cut_segments(std::span<const double> coords, std::span<const std::uint32_t> offset_values,
                                         std::size_t stride, std::span<const std::uint32_t> line_ids) {
  const std::vector<std::uint32_t> offsets(offset_values.begin(), offset_values.end());
  const std::size_t len = coords.size();
  const std::size_t n_points = len / stride;
  const std::size_t n_lines = offsets.size();
  auto end_of = [&](std::size_t i) -> std::size_t { return i + 1 < n_lines ? offsets[i + 1] : n_points; };

  std::vector<std::size_t> block_starts((n_lines + kCutBlock - 1) / kCutBlock);  // first segment of each block
  std::size_t count = 0;
  for (std::size_t i = 0; i < n_lines; ++i) {
    if (i % kCutBlock == 0) block_starts[i / kCutBlock] = count;
    const std::size_t start = offsets[i];
    const std::size_t end = end_of(i);
    if (end < start) {
      return shape_error("Invalid offsets: start offset (" + std::to_string(start) +
                         ") is greater than end offset (" + std::to_string(end) + ") at index " + std::to_string(i));
    }
    if (stride * end > len) {
      return shape_error("Invalid offsets: calculated end offset " + std::to_string(stride * end) +
                         " exceeds coordinate capacity " + std::to_string(len) + " for stride " +
                         std::to_string(stride));
    }
    if (end > start) count += end - start - 1;
  }

  auto vertex = [&](std::size_t k) {
    const double* v = coords.data() + k * stride;
    return Coord3D{v[0], v[1], stride == 3 ? v[2] : 0.0};
  };
  std::vector<Line3D> segments = utils::par_vector<Line3D>(count);
  utils::par_for_index(block_starts.size(), [&](std::size_t block) {
    Line3D* out = segments.data() + block_starts[block];
    const std::size_t last = std::min(n_lines, (block + 1) * kCutBlock);
    for (std::size_t i = block * kCutBlock; i < last; ++i) {
      const std::uint32_t id = line_ids.empty() ? 0 : line_ids[i];
      const std::size_t end = end_of(i);
      for (std::size_t j = offsets[i]; j + 1 < end; ++j) *out++ = {vertex(j), vertex(j + 1), id};
    }
  });
  return segments;
}

Result<PolygonizerResult> run_engine(PolygonizerOptions options, std::vector<Line3D> segments,
                                     utils::BackgroundWork& teardown) {
  auto engine = std::make_unique<Polygonizer>(std::move(options));
  engine->add_segments(std::move(segments));
  Result<PolygonizerResult> found = run_guarded([&] { return engine->polygonize(); });
  tear_down(teardown, std::move(engine));
  return found;
}

}  // namespace ringloom::python
