// The steps of the uniform grid's construction and search. For src/noding/grid.cpp and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "noding/grid.hpp"
#include "noding/snap.hpp"
#include "types.hpp"
#include "utils/soa.hpp"

namespace ringloom::noding {

// A segment list's bounding box; minimum and maximum ignore NaN. For an empty list (or no finite
// coordinate) min = the largest finite float, max = its negative.
struct GridBounds {
  double min_x;
  double min_y;
  double max_x;
  double max_y;
};

// Parallel fold and reduce of the segments' boxes.
GridBounds grid_bounds(const std::vector<Line3D>& segments);

// The cell layout the counting and the fill share.
struct GridFrame {
  double cell_size;
  std::uint64_t cols;
  std::uint64_t rows;
  double origin_x;
  double origin_y;
};

// The rectangle of cells a box covers: lo and hi each floor((bound - origin) / cell_size), negative
// or NaN raised to 0, beyond the index range saturated, hi clamped to the last column (row), lo to hi.
struct CellRange {
  std::uint64_t cx_lo;
  std::uint64_t cx_hi;
  std::uint64_t cy_lo;
  std::uint64_t cy_hi;

  std::uint64_t covered() const { return (cx_hi - cx_lo + 1) * (cy_hi - cy_lo + 1); }
};

CellRange cell_range(const GridFrame& frame, double min_x, double min_y, double max_x, double max_y);

// The cell range of a segment's box.
CellRange segment_cell_range(const GridFrame& frame, const Line3D& segment);

// Segments covering more cells than this are large.
inline constexpr std::uint64_t kMaxCellsPerSegment = 50;

// Counts of one chunk of consecutive segments.
struct ChunkCounts {
  std::vector<std::uint64_t> counts;  // one per cell
  std::vector<std::uint64_t> large;   // indices in the whole list, ascending
};

// Counts segments[first .. first + length) into the cells of `frame` (which has at least one cell);
// a segment covering more than 50 cells is listed as large instead.
ChunkCounts count_grid_cells(const std::vector<Line3D>& segments, std::size_t first, std::size_t length,
                             const GridFrame& frame);

// Whether cell (cx, cy) owns a single intersection point p of two segments it lists: p lies in the
// cell's half-open box (the last column and row closed on their far side), or the cell is the one the
// cell-range formula puts p in. The second condition picks, for every p on both segments, a cell both
// segments are listed in, so rounding at a cell edge never leaves p without an owner.
bool cell_owns_point(const UniformGrid& grid, std::uint64_t cx, std::uint64_t cy, Coord2D p);

// Whether cell (cx, cy) owns a collinear overlap that starts at s (snapped: s_snapped): cell 0 always;
// any cell whose half-open box holds s_snapped; and the cell the cell-range formula puts s in.
bool cell_owns_overlap(const UniformGrid& grid, std::uint64_t cx, std::uint64_t cy, Coord2D s, Coord2D s_snapped);

// Appends the records of cell c: every pair of its segments whose boxes overlap, intersected with the
// lower index first, recorded where the cell owns the intersection.
void grid_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                      const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out);

// Appends the records of large segment `large` against every segment whose box overlaps its own,
// except itself and large segments of lower index (which have tested the pair already).
void large_segment_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                          const utils::SoALines& lines, std::uint64_t large, std::vector<SplitPoint>& out);

}  // namespace ringloom::noding
