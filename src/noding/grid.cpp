#include "noding/grid.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "float_order.hpp"
#include "index.hpp"
#include "noding/grid_internal.hpp"
#include "noding/snap_internal.hpp"
#include "platform/orient2d.hpp"
#include "utils/parallel.hpp"

namespace ringloom::noding {
namespace {

constexpr double kMaxFinite = std::numeric_limits<double>::max();

// The fullest cell may hold at most this many segments before the cell size is halved.
constexpr std::uint64_t kMaxCellLoad = 500;
// No refinement once 4 * cells exceeds this (250,000 cells or more).
constexpr std::uint64_t kMaxRefinedCells4 = 999'999;
constexpr int kAttempts = 3;
// Cells searched by one task of the cell search.
constexpr std::uint64_t kCellsPerTask = 64;

// floor-ed quotient to an index: negative and NaN give 0, values past the range saturate.
std::uint64_t to_index(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The index of the cell, along one axis, that the cell-range formula puts coordinate v in.
std::uint64_t axis_index(double v, double origin, double cell_size) {
  return to_index(std::floor((v - origin) / cell_size));
}

GridFrame frame_of(const UniformGrid& grid) {
  return GridFrame{grid.cell_size, grid.cols, grid.rows, grid.origin_x, grid.origin_y};
}

// Whether v lies in [lo, lo + size), or on its far edge when `closed` (last column or row).
bool in_half_open(double v, double lo, double hi, bool closed) { return (lo <= v && v < hi) || (closed && v == hi); }

// Whether the cell-range formula puts p in cell (cx, cy).
bool formula_cell_is(const UniformGrid& grid, std::uint64_t cx, std::uint64_t cy, Coord2D p) {
  const CellRange r = cell_range(frame_of(grid), p.x, p.y, p.x, p.y);
  return r.cx_lo == cx && r.cy_lo == cy;
}

// A grid without cells: every segment is large and the large-segment search tests every pair.
UniformGrid all_large(std::size_t n, double cell_size, GridBounds bounds) {
  UniformGrid grid;
  grid.cell_offsets = {0};
  grid.large_segments.resize(n);
  std::iota(grid.large_segments.begin(), grid.large_segments.end(), std::uint64_t{0});
  grid.cell_size = cell_size;
  grid.origin_x = bounds.min_x;
  grid.origin_y = bounds.min_y;
  return grid;
}

// Cells with this many segments or more search their pairs grouped by hub.
constexpr std::uint64_t kHubGroupedCellFrom = 256;
// An end shared by this many segments of one search or more is a hub.
constexpr std::size_t kHubDegree = 16;
// Segments with hubs have all coordinates zero or within these magnitudes, where the orientation
// predicate's sign is exact for every difference of them.
constexpr double kHubMagnitudeMin = 1e-100;
constexpr double kHubMagnitudeMax = 1e100;

bool hub_eligible(const Line3D& s) {
  for (const double v : {s.start.x, s.start.y, s.end.x, s.end.y}) {
    const double a = std::fabs(v);
    if (!(a == 0.0 || (a >= kHubMagnitudeMin && a <= kHubMagnitudeMax))) return false;
  }
  return true;
}

// Direction order around `hub`, counter-clockwise from the positive x axis, exact: equal (neither
// before the other) exactly when the two directions are the same.
bool direction_before(Coord2D hub, Coord2D a, Coord2D b) {
  const auto lower = [&](Coord2D p) { return p.y < hub.y || (p.y == hub.y && p.x < hub.x); };
  const bool la = lower(a), lb = lower(b);
  if (la != lb) return lb;
  return platform::orient2d(hub.x, hub.y, a.x, a.y, b.x, b.y) > 0.0;
}

// Large segments searched by one task of the indexed large-segment search: at least this many, and
// no more than kLargeTasks tasks, so that the records one task keeps after dropping repeats (up to one
// per segment for lines through one point) add up over the tasks to a small multiple of the list.
constexpr std::size_t kLargePerTask = 128;
constexpr std::size_t kLargeTasks = 64;
// Up to this many large segments the linear scan is as fast as building the index.
constexpr std::size_t kIndexedLargeFrom = 16;

// The side of c against the line through `segment` when the float orientation proves it (by
// Shewchuk's first error bound), else 0.
int certain_side(const Line3D& segment, const Coord3D& c) {
  constexpr double kErrorBound = (3.0 + 16.0 * std::numeric_limits<double>::epsilon()) *
                                 std::numeric_limits<double>::epsilon();
  const double l = (segment.start.x - c.x) * (segment.end.y - c.y);
  const double r = (segment.start.y - c.y) * (segment.end.x - c.x);
  const double det = l - r;
  const double bound = kErrorBound * (std::fabs(l) + std::fabs(r));
  return det > bound ? 1 : (-det > bound ? -1 : 0);
}

// Whether both ends of `other` lie certainly on one side of the line through `segment`: then the two
// have no common point.
bool certainly_apart(const Line3D& segment, const Line3D& other) {
  const int a = certain_side(segment, other.start);
  return a != 0 && a == certain_side(segment, other.end);
}

bool same_xy(const Coord3D& a, const Coord3D& b) { return a.x == b.x && a.y == b.y; }

// Whether `segment` and `other` share an end P that snaps onto itself while the other end of `other`
// lies certainly off the line of `segment`: they meet only at P, which is an end of both, so the
// pair records nothing.
bool meet_only_at_a_grid_end(const SnapNoder& noder, const Line3D& segment, const Line3D& other) {
  const Coord3D* far = nullptr;
  const Coord3D* shared = nullptr;
  if (same_xy(other.start, segment.start) || same_xy(other.start, segment.end)) {
    shared = &other.start, far = &other.end;
  } else if (same_xy(other.end, segment.start) || same_xy(other.end, segment.end)) {
    shared = &other.end, far = &other.start;
  } else {
    return false;
  }
  const Coord2D snapped = noder.snap_point({shared->x, shared->y});
  return snapped.x == shared->x && snapped.y == shared->y && certain_side(segment, *far) != 0;
}

}  // namespace

std::uint64_t axis_cell(double v, double origin, double cell_size) { return axis_index(v, origin, cell_size); }

double strip_allowance(const GridFrame& frame, const Line3D& segment) {
  double m = frame.cell_size * (static_cast<double>(frame.cols) + static_cast<double>(frame.rows) + 3.0);
  for (const double v : {frame.origin_x, frame.origin_y, segment.start.x, segment.start.y, segment.end.x,
                         segment.end.y}) {
    m = std::fmax(m, std::fabs(v));
  }
  // Every rounding on the way (the cell bounds, the interpolation along the segment, the cell index
  // formula) is within a few units in the last place of the largest magnitude involved.
  const double eps = 64.0 * std::numeric_limits<double>::epsilon() * m;
  if (!std::isfinite(eps) || !(8.0 * eps <= frame.cell_size)) return -1.0;
  return eps;
}

GridBounds grid_bounds(const std::vector<Line3D>& segments) {
  const GridBounds empty{kMaxFinite, kMaxFinite, -kMaxFinite, -kMaxFinite};
  // fmin and fmax ignore NaN; the reduction's split is fixed, so even the sign of a zero bound does
  // not depend on the workers.
  return utils::par_reduce(
      segments.size(), empty,
      [&](std::size_t i) {
        const Line3D& s = segments[i];
        return GridBounds{std::fmin(s.start.x, s.end.x), std::fmin(s.start.y, s.end.y),
                          std::fmax(s.start.x, s.end.x), std::fmax(s.start.y, s.end.y)};
      },
      [](GridBounds a, GridBounds b) {
        return GridBounds{std::fmin(a.min_x, b.min_x), std::fmin(a.min_y, b.min_y), std::fmax(a.max_x, b.max_x),
                          std::fmax(a.max_y, b.max_y)};
      });
}

CellRange cell_range(const GridFrame& frame, double min_x, double min_y, double max_x, double max_y) {
  CellRange r{};
  r.cx_hi = std::min(axis_index(max_x, frame.origin_x, frame.cell_size), frame.cols == 0 ? 0 : frame.cols - 1);
  r.cx_lo = std::min(axis_index(min_x, frame.origin_x, frame.cell_size), r.cx_hi);
  r.cy_hi = std::min(axis_index(max_y, frame.origin_y, frame.cell_size), frame.rows == 0 ? 0 : frame.rows - 1);
  r.cy_lo = std::min(axis_index(min_y, frame.origin_y, frame.cell_size), r.cy_hi);
  return r;
}

CellRange segment_cell_range(const GridFrame& frame, const Line3D& s) {
  return cell_range(frame, std::fmin(s.start.x, s.end.x), std::fmin(s.start.y, s.end.y),
                    std::fmax(s.start.x, s.end.x), std::fmax(s.start.y, s.end.y));
}

ChunkCounts count_grid_cells(const std::vector<Line3D>& segments, std::size_t first, std::size_t length,
                             const GridFrame& frame) {
  check_invariant(frame.cols > 0 && frame.rows > 0, "uniform grid: counting into a grid without cells");
  check_invariant(length < (std::uint64_t{1} << 32), "uniform grid: a chunk of 2^32 segments or more");
  ChunkCounts out;
  out.counts.assign(frame.cols * frame.rows, 0);
  for (std::size_t i = first; i < first + length; ++i) {
    const CellRange r = segment_cell_range(frame, segments[i]);
    if (r.covered() > kMaxCellsPerSegment) {
      out.large.push_back(i);
      continue;
    }
    for (std::uint64_t cy = r.cy_lo; cy <= r.cy_hi; ++cy)
      for (std::uint64_t cx = r.cx_lo; cx <= r.cx_hi; ++cx) ++out.counts[cy * frame.cols + cx];
  }
  return out;
}

UniformGrid UniformGrid::build(const std::vector<Line3D>& segments) {
  const std::size_t n = segments.size();
  check_invariant(n <= (std::size_t{1} << 32), "uniform grid: more than 2^32 segments");
  const GridBounds bounds = grid_bounds(segments);
  if (n == 0) return all_large(0, 0.0, bounds);

  const double w = bounds.max_x - bounds.min_x;
  const double h = bounds.max_y - bounds.min_y;
  const double count = static_cast<double>(n);
  // A degenerate box (a line or a point) makes the area term 1.0.
  const double area = w * h < 1e-9 ? count : w * h;
  double s = std::fmax(std::sqrt(area / count), std::fmax(w, h) / 1000.0);
  s = std::fmax(s, 1e-6);  // also turns NaN into 1e-6
  // An extent or area beyond the float range leaves no finite cell size: fall back to testing every
  // pair through the large-segment search rather than building a grid with no cell to count into.
  if (!std::isfinite(s)) return all_large(n, s, bounds);

  const double width = w + 1e-9;
  const double height = h + 1e-9;

  GridFrame frame{};
  std::vector<ChunkCounts> parts;
  // Integer sums: the same however the cells are split among workers.
  const auto cell_total = [&parts](std::size_t c) {
    std::uint64_t sum = 0;
    for (const ChunkCounts& part : parts) sum += part.counts[c];
    return sum;
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    frame = GridFrame{s, to_index(std::ceil(width / s)), to_index(std::ceil(height / s)), bounds.min_x,
                      bounds.min_y};
    if (frame.cols == 0 || frame.rows == 0) return all_large(n, s, bounds);
    const std::uint64_t cells = frame.cols * frame.rows;
    // Each chunk counts into a list of its own, one count per cell: a chunk per worker, but no more
    // than keep the lists together at two counts per segment, so that the counting never takes more
    // memory than a fraction of the segments' own (100,000 short segments about one point refine the
    // grid to 400,000 cells, which eight lists would hold eight times).
    const std::uint64_t most_chunks = std::max<std::uint64_t>(1, 2 * static_cast<std::uint64_t>(n) / cells);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(utils::worker_count(), most_chunks));
    const std::size_t chunk = std::min<std::size_t>(std::max<std::size_t>(1, (n + wanted - 1) / wanted),
                                                    (std::size_t{1} << 32) - 1);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    utils::release_storage(parts);
    parts = utils::par_map_index(chunks, [&](std::size_t k) {
      return count_grid_cells(segments, k * chunk, std::min(chunk, n - k * chunk), frame);
    });
    const std::uint64_t max_count = utils::par_reduce(
        cells, std::uint64_t{0}, cell_total, [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); });
    if (attempt == kAttempts - 1 || max_count <= kMaxCellLoad || 4 * cells > kMaxRefinedCells4) break;
    s *= 0.5;
  }

  UniformGrid grid;
  grid.cell_size = frame.cell_size;
  grid.cols = frame.cols;
  grid.rows = frame.rows;
  grid.origin_x = frame.origin_x;
  grid.origin_y = frame.origin_y;
  for (const ChunkCounts& part : parts) {
    grid.large_segments.insert(grid.large_segments.end(), part.large.begin(), part.large.end());
  }
  const std::uint64_t cells = frame.cols * frame.rows;
  grid.cell_offsets = utils::par_vector<std::uint64_t>(cells + 1);
  utils::par_for_index(cells, [&](std::size_t c) { grid.cell_offsets[c + 1] = cell_total(c); });
  utils::release_storage(parts);
  std::partial_sum(grid.cell_offsets.begin(), grid.cell_offsets.end(), grid.cell_offsets.begin());

  grid.cell_items.assign(grid.cell_offsets.back(), 0);
  std::vector<std::uint64_t> cursor(grid.cell_offsets.begin(), grid.cell_offsets.end() - 1);
  std::size_t next_large = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (next_large < grid.large_segments.size() && grid.large_segments[next_large] == i) {
      ++next_large;
      continue;
    }
    const CellRange r = segment_cell_range(frame, segments[i]);
    for (std::uint64_t cy = r.cy_lo; cy <= r.cy_hi; ++cy)
      for (std::uint64_t cx = r.cx_lo; cx <= r.cx_hi; ++cx)
        grid.cell_items[cursor[cy * grid.cols + cx]++] = static_cast<std::uint32_t>(i);
  }
  return grid;
}

bool cell_owns_point(const UniformGrid& grid, std::uint64_t cx, std::uint64_t cy, Coord2D p) {
  const double x0 = grid.origin_x + static_cast<double>(cx) * grid.cell_size;
  const double y0 = grid.origin_y + static_cast<double>(cy) * grid.cell_size;
  const bool in_box = in_half_open(p.x, x0, x0 + grid.cell_size, cx == grid.cols - 1) &&
                      in_half_open(p.y, y0, y0 + grid.cell_size, cy == grid.rows - 1);
  return in_box || formula_cell_is(grid, cx, cy, p);
}

bool cell_owns_overlap(const UniformGrid& grid, std::uint64_t cx, std::uint64_t cy, Coord2D s, Coord2D s_snapped) {
  if (cx == 0 && cy == 0) return true;
  const double x0 = grid.origin_x + static_cast<double>(cx) * grid.cell_size;
  const double y0 = grid.origin_y + static_cast<double>(cy) * grid.cell_size;
  const bool in_box = in_half_open(s_snapped.x, x0, x0 + grid.cell_size, false) &&
                      in_half_open(s_snapped.y, y0, y0 + grid.cell_size, false);
  // The snapped start may leave every cell the two segments share; the start itself lies on both, so
  // its formula cell is always one of them.
  return in_box || formula_cell_is(grid, cx, cy, s);
}

void RepeatFilter::filter(std::vector<SplitPoint>& out, std::size_t first) {
  std::size_t kept = first;
  for (std::size_t i = first; i < out.size(); ++i) {
    const SplitPoint& r = out[i];
    const auto [at, inserted] = last_.try_emplace(r.segment_index, Coord2D{r.point.x, r.point.y});
    if (!inserted) {
      if (total_order_equal(at->second, Coord2D{r.point.x, r.point.y})) continue;
      at->second = Coord2D{r.point.x, r.point.y};
    }
    out[kept++] = r;
  }
  out.resize(kept);
}

// Marks, for every segment of the list `large` names (positions in it), the end that most of them share
// (the start on a tie) as its hub when kHubDegree or more share it.
void find_hubs(const std::vector<Line3D>& segments, const std::vector<std::uint64_t>& large, LargeSegmentCells& out) {
  struct End {
    Coord2D point;
    std::uint32_t position;
    bool is_start;
  };
  std::vector<End> ends;
  ends.reserve(2 * large.size());
  for (std::size_t k = 0; k < large.size(); ++k) {
    const Line3D& s = segments[large[k]];
    if (!hub_eligible(s)) continue;
    ends.push_back({{s.start.x, s.start.y}, static_cast<std::uint32_t>(k), true});
    ends.push_back({{s.end.x, s.end.y}, static_cast<std::uint32_t>(k), false});
  }
  // (point, position, start first): a total order, so the parallel sort has one outcome.
  utils::par_sort_unstable(ends, [](const End& a, const End& b) {
    if (!total_order_equal(a.point, b.point)) return total_order_less(a.point, b.point);
    if (a.position != b.position) return a.position < b.position;
    return a.is_start && !b.is_start;
  });
  std::vector<std::uint64_t> start_degree(large.size(), 0), end_degree(large.size(), 0);
  for (std::size_t i = 0; i < ends.size();) {
    std::size_t j = i;
    while (j < ends.size() && total_order_equal(ends[j].point, ends[i].point)) ++j;
    for (std::size_t e = i; e < j; ++e) (ends[e].is_start ? start_degree : end_degree)[ends[e].position] = j - i;
    i = j;
  }
  out.has_hub.assign(large.size(), 0);
  out.hubs.assign(large.size(), LargeSegmentCells::Hub{});
  for (std::size_t k = 0; k < large.size(); ++k) {
    const Line3D& s = segments[large[k]];
    const bool start = start_degree[k] >= end_degree[k];
    if (std::max(start_degree[k], end_degree[k]) < kHubDegree) continue;
    out.has_hub[k] = 1;
    out.hubs[k] = start ? LargeSegmentCells::Hub{{s.start.x, s.start.y}, {s.end.x, s.end.y}}
                        : LargeSegmentCells::Hub{{s.end.x, s.end.y}, {s.start.x, s.start.y}};
  }
}

// Puts positions in the order of LargeSegmentCells::cell_items: by group when there are groups,
// then those without hub first, then by hub, direction around it and position.
void sort_by_hub(const LargeSegmentCells& groups, std::vector<std::uint32_t>::iterator first,
                 std::vector<std::uint32_t>::iterator last) {
  std::sort(first, last, [&](std::uint32_t a, std::uint32_t b) {
    if (!groups.group.empty() && groups.group[a] != groups.group[b]) return groups.group[a] < groups.group[b];
    if (groups.has_hub[a] != groups.has_hub[b]) return groups.has_hub[a] < groups.has_hub[b];
    if (groups.has_hub[a]) {
      const LargeSegmentCells::Hub& ha = groups.hubs[a];
      const LargeSegmentCells::Hub& hb = groups.hubs[b];
      if (!total_order_equal(ha.point, hb.point)) return total_order_less(ha.point, hb.point);
      if (direction_before(ha.point, ha.other, hb.other)) return true;
      if (direction_before(ha.point, hb.other, ha.other)) return false;
    }
    return a < b;
  });
}

namespace {

// The pair test of the cell search: box filter, intersection with the lower index first, the record
// where the cell owns the intersection. Pairs that certainly record nothing are not intersected.
void test_cell_pair(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                    const utils::SoALines& lines, std::uint64_t cx, std::uint64_t cy, std::size_t a, std::size_t b,
                    std::vector<SplitPoint>& out) {
  using Kind = platform::SegmentIntersection::Kind;
  if (noder.leaves_out(a, b)) return;
  if (!(lines.max_x[a] >= lines.min_x[b] && lines.max_x[b] >= lines.min_x[a] && lines.max_y[a] >= lines.min_y[b] &&
        lines.max_y[b] >= lines.min_y[a])) {
    return;
  }
  if (certainly_apart(segments[a], segments[b]) || meet_only_at_a_grid_end(noder, segments[a], segments[b])) return;
  const platform::SegmentIntersection hit = intersect_lines(segments[a], segments[b]);
  const bool owned = hit.kind == Kind::point     ? cell_owns_point(grid, cx, cy, hit.first)
                     : hit.kind == Kind::overlap ? cell_owns_overlap(grid, cx, cy, hit.first,
                                                                     noder.snap_point(hit.first))
                                                 : false;
  if (owned) noder.record_intersection(a, b, segments, hit, out);
}

// The item range of cell c and its column and row.
struct CellView {
  std::uint64_t begin;
  std::uint64_t end;
  std::uint64_t cx;
  std::uint64_t cy;
};

CellView cell_view(const UniformGrid& grid, std::uint64_t c) {
  return {grid.cell_offsets[c], grid.cell_offsets[c + 1], c % grid.cols, c / grid.cols};
}

}  // namespace

void plain_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                       const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out,
                       RepeatFilter& repeats) {
  const CellView cell = cell_view(grid, c);
  const std::uint64_t begin = cell.begin, end = cell.end, cx = cell.cx, cy = cell.cy;
  for (std::uint64_t p = begin; p < end; ++p) {
    const std::size_t first_record = out.size();
    for (std::uint64_t q = p + 1; q < end; ++q)
      test_cell_pair(noder, grid, segments, lines, cx, cy, grid.cell_items[p], grid.cell_items[q], out);
    if (out.size() - first_record > 64) repeats.filter(out, first_record);
  }
}

void hub_grouped_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                             const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out,
                             RepeatFilter& repeats) {
  const CellView cell = cell_view(grid, c);
  const std::uint64_t begin = cell.begin, end = cell.end, cx = cell.cx, cy = cell.cy;
  const std::size_t m = end - begin;
  // The cell's items as "large segments" of their own: hubs among them and the grouped order.
  const std::vector<std::uint64_t> items(grid.cell_items.begin() + static_cast<std::ptrdiff_t>(begin),
                                         grid.cell_items.begin() + static_cast<std::ptrdiff_t>(end));
  LargeSegmentCells groups;
  find_hubs(segments, items, groups);
  for (std::size_t k = 0; k < m; ++k) {
    const Coord2D snapped = noder.snap_point(groups.hubs[k].point);
    // A hub that does not snap onto itself would record itself: no grouping around it.
    if (groups.has_hub[k] && !(snapped.x == groups.hubs[k].point.x && snapped.y == groups.hubs[k].point.y)) {
      groups.has_hub[k] = 0;
    }
  }
  std::vector<std::uint32_t> order(m);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  sort_by_hub(groups, order.begin(), order.end());
  const auto same_hub = [&](std::uint32_t a, std::uint32_t b) {
    return groups.has_hub[a] && groups.has_hub[b] && total_order_equal(groups.hubs[a].point, groups.hubs[b].point);
  };
  const auto same_direction = [&](std::uint32_t a, std::uint32_t b) {
    const Coord2D hub = groups.hubs[a].point;
    return !direction_before(hub, groups.hubs[a].other, groups.hubs[b].other) &&
           !direction_before(hub, groups.hubs[b].other, groups.hubs[a].other);
  };
  // For each place in the order: where its hub's group ends and where its direction's run ends.
  std::vector<std::size_t> group_end(m), direction_end(m);
  for (std::size_t x = m; x-- > 0;) {
    const bool hub_goes_on = x + 1 < m && same_hub(order[x], order[x + 1]);
    group_end[x] = hub_goes_on ? group_end[x + 1] : x + 1;
    direction_end[x] = hub_goes_on && same_direction(order[x], order[x + 1]) ? direction_end[x + 1] : x + 1;
  }
  for (std::size_t x = 0; x < m; ++x) {
    const std::uint32_t pa = order[x];
    const std::size_t first_record = out.size();
    const auto test = [&](std::size_t y) {
      const std::size_t a = items[pa], b = items[order[y]];
      test_cell_pair(noder, grid, segments, lines, cx, cy, std::min(a, b), std::max(a, b), out);
    };
    if (groups.has_hub[pa]) {
      // The rest of this segment's direction at its hub, then what lies past the hub's group.
      for (std::size_t y = x + 1; y < direction_end[x]; ++y) test(y);
      for (std::size_t y = group_end[x]; y < m; ++y) test(y);
    } else {
      for (std::size_t y = x + 1; y < m; ++y) test(y);
    }
    if (out.size() - first_record > 64) repeats.filter(out, first_record);
  }
}

void grid_cell_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                      const utils::SoALines& lines, std::uint64_t c, std::vector<SplitPoint>& out,
                      RepeatFilter& repeats) {
  const std::uint64_t count = grid.cell_offsets[c + 1] - grid.cell_offsets[c];
  if (count < 2) return;
  if (count >= kHubGroupedCellFrom) {
    hub_grouped_cell_splits(noder, grid, segments, lines, c, out, repeats);
  } else {
    plain_cell_splits(noder, grid, segments, lines, c, out, repeats);
  }
}

void large_segment_splits(const SnapNoder& noder, const UniformGrid& grid, const std::vector<Line3D>& segments,
                          const utils::SoALines& lines, std::uint64_t large, std::vector<SplitPoint>& out) {
  const std::size_t n = segments.size();
  const utils::SplattedBox query =
      utils::splat_box(lines.min_x[large], lines.max_x[large], lines.min_y[large], lines.max_y[large]);
  for (std::size_t s = 0; s < lines.padded_len(); s += 4) {
    const std::uint8_t mask =
        utils::intersects_bbox_batch_splatted_impl(lines.min_x, lines.min_y, lines.max_x, lines.max_y, query, s);
    for (std::size_t k = 0; k < 4; ++k) {
      if ((mask >> k & 1u) == 0) continue;
      const std::size_t j = s + k;
      if (j >= n || j == large || noder.leaves_out(large, j)) continue;
      // A pair of two large segments is tested by the one with the smaller index.
      if (j < large && std::binary_search(grid.large_segments.begin(), grid.large_segments.end(), j)) continue;
      noder.record_intersection(large, j, segments, intersect_lines(segments[large], segments[j]), out);
    }
  }
}

LargeSegmentCells build_large_segment_cells(const UniformGrid& grid, const std::vector<Line3D>& segments,
                                            const std::vector<std::uint32_t>* group_of) {
  LargeSegmentCells out;
  const std::vector<std::uint64_t>& large = grid.large_segments;
  out.walked.assign(large.size(), 0);
  if (large.empty() || grid.cols == 0 || grid.rows == 0) return out;
  if (group_of != nullptr) {
    out.group.resize(large.size());
    for (std::size_t k = 0; k < large.size(); ++k) out.group[k] = (*group_of)[large[k]];
    out.grid_items_by_group = grid.cell_items;
    utils::par_for_index(grid.cell_count(), [&](std::size_t c) {
      std::stable_sort(out.grid_items_by_group.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[c]),
                       out.grid_items_by_group.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[c + 1]),
                       [&](std::uint32_t a, std::uint32_t b) { return (*group_of)[a] < (*group_of)[b]; });
    });
  }
  // Cells of about a quarter of the mean longer side of a large segment's box, no smaller than the
  // grid's own, and no more than four per large segment.
  double sum = 0.0;
  for (const std::uint64_t i : large) {
    const Line3D& s = segments[i];
    sum += std::fmax(std::fabs(s.end.x - s.start.x), std::fabs(s.end.y - s.start.y));
  }
  const double width = static_cast<double>(grid.cols) * grid.cell_size;
  const double height = static_cast<double>(grid.rows) * grid.cell_size;
  double size = std::fmax(grid.cell_size, sum / static_cast<double>(large.size()) / 4.0);
  size = std::fmax(size, std::sqrt(width * height / (4.0 * static_cast<double>(large.size()))));
  if (!std::isfinite(size) || !(size > 0.0)) return out;
  out.frame = GridFrame{size, std::max<std::uint64_t>(1, to_index(std::ceil(width / size))),
                        std::max<std::uint64_t>(1, to_index(std::ceil(height / size))), grid.origin_x, grid.origin_y};
  const std::uint64_t cells = out.frame.cols * out.frame.rows;
  if (cells > 4 * large.size() + 4) return out;  // a frame the size bound could not shape: no index

  const std::vector<std::vector<std::uint64_t>> strips = utils::par_map_index(large.size(), [&](std::size_t k) {
    std::vector<std::uint64_t> strip;
    const bool walked = walk_segment_strip(out.frame, segments[large[k]], [&](std::uint64_t cx, std::uint64_t cy) {
      strip.push_back(cy * out.frame.cols + cx);
    });
    if (!walked) strip.clear();
    out.walked[k] = walked ? 1 : 0;
    return strip;
  });
  out.cell_offsets.assign(cells + 1, 0);
  for (const auto& strip : strips)
    for (const std::uint64_t c : strip) ++out.cell_offsets[c + 1];
  std::partial_sum(out.cell_offsets.begin(), out.cell_offsets.end(), out.cell_offsets.begin());
  out.cell_items.assign(out.cell_offsets.back(), 0);
  std::vector<std::uint64_t> cursor(out.cell_offsets.begin(), out.cell_offsets.end() - 1);
  for (std::size_t k = 0; k < large.size(); ++k)
    for (const std::uint64_t c : strips[k]) out.cell_items[cursor[c]++] = static_cast<std::uint32_t>(k);
  find_hubs(segments, large, out);
  utils::par_for_index(cells, [&](std::size_t c) {
    sort_by_hub(out, out.cell_items.begin() + static_cast<std::ptrdiff_t>(out.cell_offsets[c]),
                out.cell_items.begin() + static_cast<std::ptrdiff_t>(out.cell_offsets[c + 1]));
  });
  return out;
}

namespace {

// The ends of a large segment at which the pairs with the segments of that hub need no test but in
// this segment's own direction: a grid point (the records of such a pair would be that very end).
struct OwnHubs {
  Coord2D hub[2];
  Coord2D other[2];
  int count = 0;
};

OwnHubs own_hubs(const SnapNoder& noder, const Line3D& segment) {
  OwnHubs out;
  if (!hub_eligible(segment)) return out;
  const Coord2D start{segment.start.x, segment.start.y}, end{segment.end.x, segment.end.y};
  for (const auto& [p, other] : {std::pair{start, end}, std::pair{end, start}}) {
    const Coord2D snapped = noder.snap_point(p);
    if (snapped.x == p.x && snapped.y == p.y) {
      out.hub[out.count] = p;
      out.other[out.count++] = other;
    }
  }
  return out;
}

// The candidates of one large segment's search: the segments that share a cell with its strip, each
// once (a mark per segment, in the calling thread's list; entry 0 holds the mark of the current
// search, new for each one).
class LargeSearch {
 public:
  LargeSearch(const SnapNoder& noder, const UniformGrid& grid, const LargeSegmentCells& large_cells,
              const std::vector<Line3D>& segments, std::size_t k, std::vector<std::uint32_t>& candidates)
      : noder_(noder), grid_(grid), cells_(large_cells), k_(k), candidates_(candidates),
        own_group_(large_cells.group.empty() ? kNoGroup : large_cells.group[k]),
        hubs_(own_hubs(noder, segments[grid.large_segments[k]])) {
    candidates_.clear();
    if (marks_.size() < segments.size() + 1) marks_.resize(segments.size() + 1, 0);
    if (++marks_[0] == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      marks_[0] = 1;
    }
    mark_ = marks_[0];
  }

  // The items of the uniform grid's cell c. A grouped segment passes over its own group (the pass
  // accounts for the pairs within a group as a whole).
  void take_grid_cell(std::uint64_t c) {
    if (own_group_ == kNoGroup || cells_.grid_items_by_group.empty()) {
      for (std::uint64_t p = grid_.cell_offsets[c]; p < grid_.cell_offsets[c + 1]; ++p) take_one(grid_.cell_items[p]);
      return;
    }
    const std::uint32_t* first = cells_.grid_items_by_group.data() + grid_.cell_offsets[c];
    const std::uint32_t* last = cells_.grid_items_by_group.data() + grid_.cell_offsets[c + 1];
    const std::vector<std::uint32_t>& group_of = *noder_.group_of;
    const std::uint32_t* own_first =
        std::partition_point(first, last, [&](std::uint32_t q) { return group_of[q] < own_group_; });
    const std::uint32_t* own_last =
        std::partition_point(own_first, last, [&](std::uint32_t q) { return group_of[q] <= own_group_; });
    for (const std::uint32_t* p = first; p < own_first; ++p) take_one(*p);
    for (const std::uint32_t* p = own_last; p < last; ++p) take_one(*p);
  }

  // The large segments of higher index in large-segment cell c (those of lower index have tested
  // the pair already), passing over this segment's own group.
  void take_large_cell(std::uint64_t c) {
    const std::uint32_t* first = cells_.cell_items.data() + cells_.cell_offsets[c];
    const std::uint32_t* last = cells_.cell_items.data() + cells_.cell_offsets[c + 1];
    if (cells_.group.empty()) {
      take_large_group(first, last);
      return;
    }
    while (first < last) {
      const std::uint32_t group = cells_.group[*first];
      const std::uint32_t* end =
          std::partition_point(first, last, [&](std::uint32_t q) { return cells_.group[q] == group; });
      if (group == kNoGroup || group != own_group_) take_large_group(first, end);
      first = end;
    }
  }

 private:
  void take_one(std::uint32_t j) {
    if (marks_[j + 1] == mark_) return;
    marks_[j + 1] = mark_;
    candidates_.push_back(j);
  }

  void take_higher(const std::uint32_t* first, const std::uint32_t* last) {
    for (const std::uint32_t* p = first; p < last; ++p) {
      if (*p > k_) take_one(static_cast<std::uint32_t>(grid_.large_segments[*p]));
    }
  }

  // One group of a large-segment cell: each hub's group kept to this segment's direction,
  // the rest whole, in order.
  void take_large_group(const std::uint32_t* first, const std::uint32_t* last) {
    const std::uint32_t* next = first;
    const std::uint32_t* hubbed = std::partition_point(first, last, [&](std::uint32_t q) { return !cells_.has_hub[q]; });
    std::pair<const std::uint32_t*, const std::uint32_t*> groups[2];
    int group_count = 0;
    for (int h = 0; h < hubs_.count; ++h) {
      const Coord2D hub = hubs_.hub[h];
      const auto group = std::equal_range(hubbed, last, hub, [&](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Coord2D>) {
          return total_order_less(a, cells_.hubs[b].point);
        } else {
          return total_order_less(cells_.hubs[a].point, b);
        }
      });
      if (group.first == group.second) continue;
      groups[group_count++] = group;
    }
    if (group_count == 2 && groups[1].first < groups[0].first) std::swap(groups[0], groups[1]);
    for (int g = 0; g < group_count; ++g) {
      take_higher(next, groups[g].first);
      const int h = total_order_equal(hubs_.hub[0], cells_.hubs[*groups[g].first].point) ? 0 : 1;
      const Coord2D hub = hubs_.hub[h], other = hubs_.other[h];
      const auto same_direction = std::equal_range(groups[g].first, groups[g].second, other, [&](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Coord2D>) {
          return direction_before(hub, a, cells_.hubs[b].other);
        } else {
          return direction_before(hub, cells_.hubs[a].other, b);
        }
      });
      take_higher(same_direction.first, same_direction.second);
      next = groups[g].second;
    }
    take_higher(next, last);
  }

  const SnapNoder& noder_;
  const UniformGrid& grid_;
  const LargeSegmentCells& cells_;
  std::size_t k_;
  std::vector<std::uint32_t>& candidates_;
  std::uint32_t own_group_;
  OwnHubs hubs_;
  utils::ScratchLease<std::uint32_t, struct LargeSearchMarks> marks_lease_;
  std::vector<std::uint32_t>& marks_ = marks_lease_.list();
  std::uint32_t mark_ = 0;
};

}  // namespace

void indexed_large_segment_splits(const SnapNoder& noder, const UniformGrid& grid, const LargeSegmentCells& large_cells,
                                  const std::vector<Line3D>& segments, const utils::SoALines& lines, std::size_t k,
                                  std::vector<std::uint32_t>& candidates, std::vector<SplitPoint>& out) {
  const std::uint64_t large = grid.large_segments[k];
  const Line3D& segment = segments[large];
  LargeSearch search(noder, grid, large_cells, segments, k, candidates);
  const bool walked = walk_segment_strip(frame_of(grid), segment, [&](std::uint64_t cx, std::uint64_t cy) {
    search.take_grid_cell(cy * grid.cols + cx);
  });
  if (!walked) {
    large_segment_splits(noder, grid, segments, lines, large, out);
    return;
  }
  const bool walked_large = walk_segment_strip(large_cells.frame, segment, [&](std::uint64_t cx, std::uint64_t cy) {
    search.take_large_cell(cy * large_cells.frame.cols + cx);
  });
  check_invariant(walked_large, "uniform grid: a large segment's strip walked once but not twice");
  for (const std::uint32_t j : candidates) {
    if (j == large || noder.leaves_out(large, j)) continue;
    if (!(lines.max_x[large] >= lines.min_x[j] && lines.max_x[j] >= lines.min_x[large] &&
          lines.max_y[large] >= lines.min_y[j] && lines.max_y[j] >= lines.min_y[large])) {
      continue;
    }
    // Pairs that record nothing: certainly apart, or meeting only at a shared end on the grid.
    if (certainly_apart(segment, segments[j]) || meet_only_at_a_grid_end(noder, segment, segments[j])) continue;
    noder.record_intersection(large, j, segments, intersect_lines(segment, segments[j]), out);
  }
}

namespace {

bool every_box_finite(const utils::SoALines& lines, std::size_t n) {
  return utils::par_reduce(
      n, true,
      [&](std::size_t i) {
        return std::isfinite(lines.min_x[i]) && std::isfinite(lines.min_y[i]) && std::isfinite(lines.max_x[i]) &&
               std::isfinite(lines.max_y[i]);
      },
      [](bool a, bool b) { return a && b; });
}

std::vector<IndexedEnvelope> segment_boxes(const utils::SoALines& lines, std::size_t n) {
  return utils::par_map_index(n, [&](std::size_t i) {
    return IndexedEnvelope{lines.min_x[i], lines.min_y[i], lines.max_x[i], lines.max_y[i], i};
  });
}

}  // namespace

std::vector<SplitPoint> SnapNoder::find_splits_grid(const std::vector<Line3D>& segments) const {
  return *find_splits_grid_within(segments, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::vector<SplitPoint>> SnapNoder::find_splits_grid_within(const std::vector<Line3D>& segments,
                                                                           std::uint64_t most_records) const {
  const UniformGrid grid = UniformGrid::build(segments);
  const utils::SoALines lines = utils::SoALines::build(segments);
  // Every task adds what it records (after its own repeat filter, over a fixed range of cells or
  // large segments) to one count, in steps of kCountStep records and at its end, and stops once the
  // count passes the bound: the count passes it exactly when all the records would, whatever the
  // workers did. Unbounded, nothing is counted.
  const bool bounded = most_records != std::numeric_limits<std::uint64_t>::max();
  std::atomic<std::uint64_t> records{0};
  std::atomic<bool> over{false};
  constexpr std::size_t kCountStep = 4096;
  // Adds `found.size() - counted` when that is a step or `last` holds; false once past the bound.
  const auto count = [&](const std::vector<SplitPoint>& found, std::size_t& counted, bool last) {
    if (!bounded) return true;
    const std::size_t added = found.size() - counted;
    if (added >= kCountStep || (last && added != 0)) {
      counted = found.size();
      if (records.fetch_add(added, std::memory_order_relaxed) + added > most_records) over.store(true, std::memory_order_relaxed);
    }
    return !over.load(std::memory_order_relaxed);
  };

  const std::uint64_t cells = grid.cell_count();
  const std::size_t tasks = static_cast<std::size_t>((cells + kCellsPerTask - 1) / kCellsPerTask);
  std::vector<std::vector<SplitPoint>> by_cells = utils::par_map_index(tasks, [&](std::size_t t) {
    std::vector<SplitPoint> found;
    const std::uint64_t last = std::min<std::uint64_t>(cells, (t + 1) * kCellsPerTask);
    RepeatFilter repeats;
    std::size_t counted = 0;
    for (std::uint64_t c = t * kCellsPerTask; c < last; ++c) {
      grid_cell_splits(*this, grid, segments, lines, c, found, repeats);
      if (!count(found, counted, false)) return found;
    }
    count(found, counted, true);
    return found;
  });
  if (over) return std::nullopt;
  // Many large segments: each tests the segments along its own strip rather than scanning every box.
  // The index needs every large segment entered by its strip, else the pairs of the ones left out
  // could be missed; it is then left aside for the scan.
  const std::size_t large_count = grid.large_segments.size();
  LargeSegmentCells large_cells;
  if (large_count >= kIndexedLargeFrom) large_cells = build_large_segment_cells(grid, segments, group_of);
  const bool indexed = !large_cells.cell_offsets.empty() &&
                       std::all_of(large_cells.walked.begin(), large_cells.walked.end(), [](std::uint8_t w) { return w; });
  std::vector<std::vector<SplitPoint>> by_large;
  if (indexed) {
    const std::size_t per_task = std::max(kLargePerTask, (large_count + kLargeTasks - 1) / kLargeTasks);
    by_large = utils::par_map_index((large_count + per_task - 1) / per_task, [&](std::size_t t) {
      std::vector<SplitPoint> found;
      std::vector<std::uint32_t> candidates;
      RepeatFilter repeats;
      const std::size_t last = std::min(large_count, (t + 1) * per_task);
      std::size_t counted = 0;
      for (std::size_t k = t * per_task; k < last; ++k) {
        const std::size_t first_record = found.size();
        indexed_large_segment_splits(*this, grid, large_cells, segments, lines, k, candidates, found);
        if (found.size() - first_record > 64) repeats.filter(found, first_record);
        if (!count(found, counted, false)) return found;
      }
      count(found, counted, true);
      return found;
    });
  } else if (large_count >= kIndexedLargeFrom && every_box_finite(lines, segments.size())) {
    // No strips (a grid without cells, or cells below the coordinates' precision): the boxes that
    // meet each large segment's box come from a rectangle index instead of a scan of every box.
    const PackedBoxIndex boxes(segment_boxes(lines, segments.size()));
    by_large = utils::par_map_index(large_count, [&](std::size_t k) {
      std::vector<SplitPoint> found;
      std::vector<std::uint64_t> hits;
      const std::uint64_t large = grid.large_segments[k];
      boxes.locate_in_envelope_intersecting(lines.min_x[large], lines.min_y[large], lines.max_x[large],
                                            lines.max_y[large], hits);
      std::sort(hits.begin(), hits.end());
      for (const std::uint64_t j : hits) {
        if (j == large || leaves_out(large, j)) continue;
        // A pair of two large segments is tested by the one with the smaller index.
        if (j < large && std::binary_search(grid.large_segments.begin(), grid.large_segments.end(), j)) continue;
        record_intersection(large, j, segments, intersect_lines(segments[large], segments[j]), found);
      }
      std::size_t counted = 0;
      count(found, counted, true);
      return found;
    });
  } else {
    by_large = utils::par_map_index(large_count, [&](std::size_t k) {
      std::vector<SplitPoint> found;
      large_segment_splits(*this, grid, segments, lines, grid.large_segments[k], found);
      std::size_t counted = 0;
      count(found, counted, true);
      return found;
    });
  }

  if (over) return std::nullopt;

  // Joined in cell order, then large-segment order, whatever the workers did; each part is freed
  // once copied, so the parts and the joined list are not held twice over.
  std::size_t total = 0;
  for (const auto& part : by_cells) total += part.size();
  for (const auto& part : by_large) total += part.size();
  std::vector<SplitPoint> out;
  out.reserve(total);
  for (auto* parts : {&by_cells, &by_large}) {
    for (std::vector<SplitPoint>& part : *parts) {
      out.insert(out.end(), part.begin(), part.end());
      std::vector<SplitPoint>().swap(part);
    }
  }
  return out;
}

}  // namespace ringloom::noding
