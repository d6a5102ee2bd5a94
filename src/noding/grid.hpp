// Uniform grid over the bounding box of a segment list: the candidate-pair index of the snap noder's
// larger passes.
#pragma once

#include <cstdint>
#include <vector>

#include "types.hpp"

namespace ringloom::noding {

// Square cells over the segments' common bounding box, each listing the segments whose box reaches
// it; segments whose box spans more than 50 cells are listed apart as large segments. Holds indices
// only: the segment list it was built from is borrowed and must stay unchanged while it is used.
//
// Cell (cx, cy) has index cy * cols + cx. Its box is [x0, x0 + cell_size) x [y0, y0 + cell_size)
// with x0 = origin_x + cx * cell_size and y0 = origin_y + cy * cell_size. A segment's cells are the
// rectangle of floor((box bound - origin) / cell_size), clamped to the grid.
struct UniformGrid {
  std::vector<std::uint64_t> cell_offsets;    // cols * rows + 1 entries; cell c's items are
                                              // cell_items[cell_offsets[c] .. cell_offsets[c + 1])
  std::vector<std::uint32_t> cell_items;      // segment indices by cell, ascending within a cell
  std::vector<std::uint64_t> large_segments;  // ascending indices of the segments in no cell
  double cell_size = 0.0;
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  double origin_x = 0.0;  // smallest endpoint x (left edge of column 0)
  double origin_y = 0.0;  // smallest endpoint y (lower edge of row 0)

  // Builds the grid of `segments` (at most 2^32 of them, else a Fault) on the worker pool: the first
  // cell size follows from the box area per segment (at least a thousandth of the longer side, at least
  // 1e-6) and is halved, at most twice, while the fullest cell holds 501 or more segments and the grid
  // has fewer than 250,000 cells. The grid does not depend on the number of workers.
  //
  // When the cell size cannot be finite (the box's width, height or area overflows the float range, or
  // no coordinate is finite) the grid has no cell (cols = rows = 0) and every segment is a large
  // segment, so the large-segment search tests every pair once. An empty list gives an empty grid.
  static UniformGrid build(const std::vector<Line3D>& segments);

  std::uint64_t cell_count() const { return cols * rows; }
};

}  // namespace ringloom::noding
