// Preparation of the working segment list before the bulk load.
#pragma once

#include <vector>

#include "error.hpp"
#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// With node_input set: turns the working list into noded segments. Pre-snaps it to its reference
// vertices when pre_snap_tolerance > 0 (not NaN) and it is not empty, sorts it by start point and drops
// adjacent exact duplicates (all six coordinates; the first keeps its line id), reorders it by the
// Z-order key of the start points, then runs the backend's noder, also on an empty list: the sweep-line
// noder for Advanced, otherwise the snap noder (options' grid size and strategy, pass limit 10). The
// result depends only on the input, not on the workers. InvalidGeometry, before the noder runs, when a
// finite coordinate would snap beyond the float range (SnapNoder::check_snap_range) or, for the
// sweep-line noder, when the coordinates span too far (check_coordinate_span); and InvalidGeometry
// naming the tolerance when the pre-snap's pieces, or the first noding pass after them, would pass
// the pre-snap's bound (noding::pre_snap_within_bound): the noding goes on from the pre-snap's
// reference noding, so every one of its passes is held to that bound.
Result<std::vector<Line3D>> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options);

// The largest span (largest minus smallest finite value, in x and in y) of the coordinates the graph
// is built from. Every difference of two coordinates is then at most 2^511, so every product of two
// differences and every sum of two such products stays finite: the orientation tests of the edge order,
// the squared lengths of the interior probe and the crossing formula of the point-in-ring test cannot
// overflow. (Ring areas, which also involve sums of coordinates, have an overflow fallback of their own.)
inline constexpr double kMaxCoordinateSpan = 0x1p511;

// InvalidGeometry naming the axis and its finite range when the finite x or y values of `segments`
// span more than kMaxCoordinateSpan; NaN and infinite values take no part.
Status check_coordinate_span(const std::vector<Line3D>& segments);

}  // namespace ringloom
