// Pre-snap to reference vertices: closes small gaps and near-misses in line work before it is noded.
#pragma once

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

}  // namespace ringloom::noding
