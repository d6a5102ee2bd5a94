// Pre-snap to reference vertices: closes small gaps and near-misses in line work before it is noded.
#pragma once

#include <cstdint>
#include <vector>

#include "types.hpp"

namespace ringloom::noding {

// The reference vertex nearest to `p` among those at a squared distance d2 (x and y only) with
// 0 < d2 <= squared_tolerance: the smallest (d2, x, y) in the IEEE total order, the first met in
// `references` on a full tie. It is returned whole (x, y and z). A reference at p's own position
// (d2 = 0) or with a NaN d2 is never a candidate; with no candidate p comes back unchanged, z included.
Coord3D nearest_reference_vertex(const Coord3D& p, const std::vector<Coord3D>& references,
                                 double squared_tolerance);

// Snaps `segments` to their reference vertices: the endpoints of the segments after a snap noding
// without a grid (grid 0, pass limit 10), which adds the points where they cross, sorted by (x, y, z)
// and reduced to one per (x, y), the smallest z kept. Each segment, in input order, has both ends
// moved to their nearest_reference_vertex within `tolerance` and is then cut at every reference vertex
// whose projection onto it lies within the segment (parameter 0 to 1) and within `tolerance` of it; the
// pieces run through those reference vertices in order along the segment (equal parameters: by y
// descending when the segment is more horizontal than vertical, else by x descending). Points closer
// than 1e-12 in both x and y to the previous one are merged into it. A segment whose moved ends
// coincide, or that merges into a single point, yields nothing. Pieces keep the segment's line id.
// A segment with a non-finite x or y takes no part in the reference noding and is never cut; its
// finite ends still move.
// A tolerance that is not > 0 (NaN included) returns the segments unchanged. Never fails; runs on the
// calling thread apart from the reference noding.
std::vector<Line3D> pre_snap(const std::vector<Line3D>& segments, double tolerance);

// The least bound of a pre-snap: line work whose pre-snap and noding stay within this many segments
// is never stopped, however many times the reference noding's segments they are (such work is
// small whatever it does).
inline constexpr std::uint64_t kLeastPreSnapBound = std::uint64_t{1} << 10;

// The outcome of a pre-snap held to a bound.
struct PreSnapped {
  std::vector<Line3D> segments;    // pre_snap's pieces; empty when `exceeded`
  std::uint64_t most_segments = 0;  // the bound: kMostGrowth times the segments the reference noding
                                    // left, at least kLeastPreSnapBound, plus the pieces with a
                                    // non-finite x or y (never split, so not bounded)
  bool exceeded = false;           // the pieces with finite x and y would have been more than the bound
};

// pre_snap, held to the larger of kMostGrowth times the segments its reference noding leaves and
// kLeastPreSnapBound: a tolerance wider than the line work bends every segment through every
// reference vertex within it, and the reference vertices include every crossing, so n segments can
// become about n^3 pieces that cross each other everywhere. Stops making pieces once they would pass
// that bound and says so; the bound is handed back too, for the noding that goes on from the
// pre-snap (SnapNoder::node_within, AdvancedNoder::node_within). A tolerance that is not > 0 returns
// the segments with no bound (0).
PreSnapped pre_snap_within_bound(const std::vector<Line3D>& segments, double tolerance);

}  // namespace ringloom::noding
