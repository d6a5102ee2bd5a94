// The snap noder: snaps segment endpoints to a square grid and splits segments where they cross,
// touch or overlap, pass after pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "error.hpp"
#include "options.hpp"
#include "platform/geos_geometry.hpp"
#include "types.hpp"
#include "utils/soa.hpp"

namespace ringloom::noding {

// One place where a segment must be split: the index of the segment in the list of the current pass
// and the snapped point, with a z interpolated along that segment.
struct SplitPoint {
  std::uint64_t segment_index = 0;
  Coord3D point;
};

// Snaps one coordinate to the grid of cell size g (g != 0; a negative g snaps as |g| does):
//   Grid:       round(v / g) * g, halves away from zero;
//   GeosCompat: (floor(|v / g| + 0.5) * signum(v / g)) * g, signum being NaN for NaN and +-1 after
//               the sign bit otherwise (so -0.0 gives -1).
// NaN or infinite v or g give NaN or infinity; g = NaN or +-inf turn every v into NaN. When v and g
// are finite but v / g overflows (a tiny g such as 2^-1074, or v near the float range's end), both
// formulas are evaluated as if the quotient had not overflowed, by scaling g by a power of two: the
// quotient is then an integer far beyond 2^53, so the result is about v (exactly v for g = 2^-1074).
// The result is infinite only when the grid point nearest to v lies beyond the float range.
double snap_coordinate(double v, double g, SnapStrategy strategy);

// Passes that start with this many segments or more search through the uniform grid (and only they
// have line bundles and crossing stars, whose pairs the grid search leaves out); smaller ones test
// every pair.
inline constexpr std::size_t kGridSearchFrom = 256;

// A segment in no line bundle (noding/line_bundles) and no crossing star (noding/crossing_stars).
inline constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();

// A pass after the first makes at most this many times the segments the first pass left; one without
// line bundles and crossing stars stops its grid search once it has made kMostRecordsPerSegment
// times that many records.
inline constexpr std::uint64_t kMostGrowth = 16;
inline constexpr std::uint64_t kMostRecordsPerSegment = 4;

// The configuration of one noding run. Holds no state between calls.
struct SnapNoder {
  double grid_size = 0.0;            // exactly +-0.0 means no snapping; anything else (NaN too) snaps
  std::uint64_t max_iterations = 10;  // pass limit; 0 runs no split pass
  SnapStrategy strategy = SnapStrategy::Grid;
  // Within one pass only, borrowed: each segment's group (a line bundle or a crossing star, each
  // with its own number) or kNoGroup. The grid search leaves out the pairs within one group, which
  // the pass accounts for as a whole. Null: every pair is searched.
  const std::vector<std::uint32_t>* group_of = nullptr;

  // Whether the grid search leaves the pair (a, b) out.
  bool leaves_out(std::size_t a, std::size_t b) const {
    return group_of != nullptr && (*group_of)[a] != kNoGroup && (*group_of)[a] == (*group_of)[b];
  }

  // Nodes `segments`: snaps every endpoint's x and y (z and line ids untouched), drops segments with
  // a non-finite x or y or with equal start and end, normalises (normalize_and_dedup), then splits
  // pass after pass at the points the segments share until a pass finds no split point, finds fewer
  // than 3 distinct ones (its splits still apply), the pass limit is reached, or a pass after the
  // first would leave more than kMostGrowth times the segments the first left, or (without line
  // bundles and crossing stars) its grid search would make kMostRecordsPerSegment times that many
  // records (the noding diverges: near-collinear pieces whose crossings, snapped off their lines,
  // cross again pass after pass can multiply tenfold each pass; the list then stays as the pass
  // before left it). A pass with fewer than 256 segments uses find_splits_simd, a larger one
  // find_splits_grid; a larger one's line bundles (find_line_bundles) are cut as whole lines, with
  // the same pieces as segment by segment, and its crossing stars (find_crossing_stars) give their
  // members their centre without the pairs being intersected. Every piece keeps its segment's line
  // id. The result has finite x and y only, no zero-length segment, every segment oriented and the
  // list sorted as normalize_and_dedup leaves it, and no two consecutive segments equal in all six
  // coordinates. It need not be fully noded: pieces ending at a snapped point may cross others anew,
  // and only a later pass splits them. Never fails; the result does not depend on the number of
  // workers.
  std::vector<Line3D> node(std::vector<Line3D> segments) const;

  // node, with every pass, the first included, held to `most_segments` pieces when that is not 0 (a
  // noding that goes on from an earlier one, the pre-snap's), and a pass without line bundles and
  // crossing stars to kMostRecordsPerSegment times that many records. None when the first pass would
  // pass them; a later pass that would ends the noding as in node.
  std::optional<std::vector<Line3D>> node_within(std::vector<Line3D> segments, std::uint64_t most_segments) const;

  // In place: drops segments with a non-finite x or y (z not tested); orients each segment (ends
  // swapped when start x > end x, or when the x differ by less than 1e-12 and start y > end y);
  // sorts stably by (start x, start y, end x, end y) in the IEEE total order; removes each segment
  // equal to the one before it in all six coordinates (==, so a NaN z never matches). Line ids take
  // no part: the first of a run of equal segments keeps its id.
  static void normalize_and_dedup(std::vector<Line3D>& segments);

  // InvalidGeometry naming the first finite x or y of `segments` (start x, start y, end x, end y,
  // segment by segment) that snapping with this run's grid size and strategy turns into a non-finite
  // value, because the grid point nearest to it lies beyond the float range: node would drop its
  // segment. Success when there is none, and always for a grid size of 0, NaN or infinity (a NaN or
  // infinite size turns every coordinate into NaN: node drops every segment, as documented).
  Status check_snap_range(const std::vector<Line3D>& segments) const;

  // Split points of every pair of segments (the all-pairs finder): check_intersection_simd for each i
  // in order, concatenated.
  std::vector<SplitPoint> find_splits_simd(const std::vector<Line3D>& segments) const;

  // Split points of the pairs (i, j), j > i, whose boxes overlap (closed intervals): candidates
  // j < the next multiple of 4 above i are box-tested one by one, the rest four at a time through
  // intersects_bbox_batch_splatted_impl. Records in ascending j, each pair by record_intersection
  // with i passed first. `lines` must be the SoALines of `segments`.
  std::vector<SplitPoint> check_intersection_simd(std::size_t i, const std::vector<Line3D>& segments,
                                                  const utils::SoALines& lines) const;

  // Split points by the uniform grid (defined in noding/grid.cpp): the records of every cell in
  // ascending cell order, then those of the large segments in ascending index. Built on the worker
  // pool; the result does not depend on the number of workers. Requires at most 2^32 segments.
  // Leaves out the pairs leaves_out names.
  std::vector<SplitPoint> find_splits_grid(const std::vector<Line3D>& segments) const;

  // find_splits_grid, or none once it has made more than `most_records` records (counted after each
  // cell's or large segment's repeats are dropped, so the same whatever the workers did): it stops
  // early then instead of making them all.
  std::optional<std::vector<SplitPoint>> find_splits_grid_within(const std::vector<Line3D>& segments,
                                                                 std::uint64_t most_records) const;

  // Snaps the x and y of `p` with this run's strategy and grid size; unchanged when the size is 0.
  Coord2D snap_point(Coord2D p) const;

  // The record rule for segment i (intersected first) and segment j. Each point of `hit` (a single
  // point P: P for i, then P for j; an overlap S-E: S for i, S for j, E for i, E for j) is snapped,
  // and appended as SplitPoint (segment index, snapped point) unless it equals that segment's start or
  // end in x and y (==). Its z is interpolated along the segment: the start z when the segment's
  // squared length is below 1e-18, else at the projection parameter clamped to [0, 1] (NaN stays NaN).
  void record_intersection(std::size_t i, std::size_t j, const std::vector<Line3D>& segments,
                           const platform::SegmentIntersection& hit, std::vector<SplitPoint>& out) const;
};

}  // namespace ringloom::noding
