// The steps of the uniform grid's construction and search. For src/noding/grid.cpp and the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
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
  std::vector<std::uint32_t> counts;  // one per cell
  std::vector<std::uint64_t> large;   // indices in the whole list, ascending
};

// Counts segments[first .. first + length) into the cells of `frame` (which has at least one cell);
// a segment covering more than 50 cells is listed as large instead. length must be below 2^32, so
// that no count overflows.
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

// Drops records that repeat, bit for bit, the last record this filter kept for the same segment: the
// pass's sort and de-duplication would remove them anyway (equal points of one segment carry equal
// z). Keeps the records of one search proportional to the points found rather than to the pairs
// tested, where many segments cross at one point.
class RepeatFilter {
 public:
  // Filters out[first ..] in place, keeping the order of the rest.
  void filter(std::vector<SplitPoint>& out, std::size_t first);

 private:
  std::unordered_map<std::uint64_t, Coord2D> last_;
};

// Appends the records of cell c: every pair of its segments whose boxes overlap, intersected with the
// lower index first, recorded where the cell owns the intersection; records repeating one `repeats`
// has kept are dropped.
void grid_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                      const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out,
                      RepeatFilter& repeats);

// The two ways of the cell search, for the tests: every pair in item order, or (grid_cell_splits's
// way for cells of 256 segments or more) the pairs of segments at one hub only in one direction.
void plain_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                       const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out,
                       RepeatFilter& repeats);
void hub_grouped_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                             const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out,
                             RepeatFilter& repeats);

// Appends the records of large segment `large` against every segment whose box overlaps its own,
// except itself and large segments of lower index (which have tested the pair already). Scans every
// segment's box: linear in the list for each large segment.
void large_segment_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                          const utils::SoALines& lines, std::uint64_t large, std::vector<SplitPoint>& out);

// The cells of `frame` a segment's strip passes through: for every column of the segment's cell
// range (every row, when the segment is steeper than it is wide) the rows its points over that
// column can reach, the column and the rows widened by a rounding allowance and clamped to the cell
// range. When two segments have a common point and each is entered either in its box's cell range or
// in its own strip, some cell of this strip holds both: the column and row ranges of two boxes that
// share a point always overlap, and the allowance covers a common point that the cell index formula
// puts one cell over. Cells are visited once each, column by column (row by row).
//
// Returns false, having visited nothing, when the cells are too small against the float precision of
// the coordinates for the allowance to hold, or a value on the way is not finite.
template <typename Visit>
bool walk_segment_strip(const GridFrame& frame, const Line3D& segment, Visit&& visit);

// The large segments entered in the cells of a coarser grid by their strips: the candidate index of
// the large-segment search. The frame shares the uniform grid's origin; its cells are about a quarter
// of a typical large segment's longer side.
//
// A hub is an end shared by many large segments (lines through one point). Two segments with a
// common end P whose other ends lie in different directions from P meet only at P, and when P is a
// grid point (it snaps onto itself) the pair records nothing. So within each cell the segments with
// a hub are grouped by hub, and around it by direction, and a search from a segment ending at that
// hub takes from the group only those in its own direction.
struct LargeSegmentCells {
  struct Hub {
    Coord2D point;  // the hub end
    Coord2D other;  // the segment's other end
  };
  GridFrame frame{};
  std::vector<std::uint64_t> cell_offsets;  // as UniformGrid's
  // Positions in large_segments; within a cell those without hub first, by position, then by hub (x,
  // y in the IEEE total order), direction around it (counter-clockwise from the positive x axis) and
  // position.
  std::vector<std::uint32_t> cell_items;
  std::vector<std::uint8_t> walked;   // per position: 1 when its strip was entered
  std::vector<std::uint8_t> has_hub;  // per position
  std::vector<Hub> hubs;              // per position, where has_hub
  // Per position its group (SnapNoder::group_of: a line bundle or a crossing star) or kNoGroup;
  // empty without groups. Then the items of a cell are grouped by group first (kNoGroup last), each
  // group in the order above, so that a search passes over its own group at once.
  std::vector<std::uint32_t> group;
  // With groups: the uniform grid's cell items (same offsets), each cell's grouped by group
  // (kNoGroup last), for the searches of grouped segments to pass over their own group.
  std::vector<std::uint32_t> grid_items_by_group;
};

// `group_of`: the pass's groups (SnapNoder::group_of), or null.
LargeSegmentCells build_large_segment_cells(const UniformGrid& grid, const std::vector<Line3D>& segments,
                                            const std::vector<std::uint32_t>* group_of = nullptr);

// The records of large_segment_splits for large segment `grid.large_segments[k]`, from the segments
// that share a cell with its strip (the uniform grid's cells and the large-segment cells) instead of
// a scan of every box; the same pairs are tested, with the large segment first. A segment whose strip
// cannot be walked falls back to the scan.
void indexed_large_segment_splits(const SnapNoder& noder, const UniformGrid& grid, const LargeSegmentCells& large_cells,
                                  const std::vector<Line3D>& segments, const utils::SoALines& lines, std::size_t k,
                                  std::vector<std::uint32_t>& candidates, std::vector<SplitPoint>& out);

// The rounding allowance of a strip in `frame` for `segment` (in coordinate units), or a negative
// value when the cells are too small for it.
double strip_allowance(const GridFrame& frame, const Line3D& segment);

std::uint64_t axis_cell(double v, double origin, double cell_size);

template <typename Visit>
bool walk_segment_strip(const GridFrame& frame, const Line3D& segment, Visit&& visit) {
  const CellRange r = segment_cell_range(frame, segment);
  if (r.covered() <= 9) {
    for (std::uint64_t cy = r.cy_lo; cy <= r.cy_hi; ++cy)
      for (std::uint64_t cx = r.cx_lo; cx <= r.cx_hi; ++cx) visit(cx, cy);
    return true;
  }
  const double eps = strip_allowance(frame, segment);
  if (!(eps >= 0.0)) return false;
  const bool along_x = r.cx_hi - r.cx_lo >= r.cy_hi - r.cy_lo;
  // Major axis u (the walked one), minor axis v.
  const double u0 = along_x ? segment.start.x : segment.start.y;
  const double v0 = along_x ? segment.start.y : segment.start.x;
  const double u1 = along_x ? segment.end.x : segment.end.y;
  const double v1 = along_x ? segment.end.y : segment.end.x;
  const double slope = (v1 - v0) / (u1 - u0);
  if (!std::isfinite(slope)) return false;
  const double u_min = std::fmin(u0, u1), u_max = std::fmax(u0, u1);
  const double u_origin = along_x ? frame.origin_x : frame.origin_y;
  const double v_origin = along_x ? frame.origin_y : frame.origin_x;
  const std::uint64_t major_lo = along_x ? r.cx_lo : r.cy_lo, major_hi = along_x ? r.cx_hi : r.cy_hi;
  const std::uint64_t minor_lo = along_x ? r.cy_lo : r.cx_lo, minor_hi = along_x ? r.cy_hi : r.cx_hi;
  const double s = frame.cell_size;
  for (std::uint64_t m = major_lo; m <= major_hi; ++m) {
    const double ua = std::fmax(u_min, u_origin + static_cast<double>(m) * s - eps);
    const double ub = std::fmin(u_max, u_origin + (static_cast<double>(m) + 1.0) * s + eps);
    const double va = v0 + (ua - u0) * slope;
    const double vb = v0 + (ub - u0) * slope;
    if (!std::isfinite(va) || !std::isfinite(vb)) return false;
    std::uint64_t lo = axis_cell(std::fmin(va, vb) - eps, v_origin, s);
    std::uint64_t hi = axis_cell(std::fmax(va, vb) + eps, v_origin, s);
    lo = std::clamp(lo, minor_lo, minor_hi);
    hi = std::clamp(hi, minor_lo, minor_hi);
    for (std::uint64_t n = lo; n <= hi; ++n) along_x ? visit(m, n) : visit(n, m);
  }
  return true;
}

}  // namespace ringloom::noding
