// Segment-segment intersection in exact rational arithmetic, for coordinates of any finite magnitude.
#pragma once

#include "platform/geos_geometry.hpp"
#include "types.hpp"

namespace ringloom::platform {

// Intersects segment p1-p2 with segment q1-q2 (x and y only), deciding every orientation exactly and
// computing a crossing point as the exact intersection of the two lines rounded to the nearest double
// in x and in y (ties to even), so it lies in both segments' boxes. The result has the kinds and the
// contract of intersect_segments: nothing when the segments share no point; an endpoint lying on the
// other segment comes back bit for bit (one shared by both segments first, then q1, q2, p1, p2 in that
// order); a collinear overlap runs from S to E, its two ends endpoints of the inputs, S the smaller in
// the (x, y) IEEE total order; `proper` is set for a crossing interior to both segments. A segment of
// zero length is a point. Requires finite coordinates. Costs far more than the floating-point test:
// intersect_segments uses it only where floating-point predicates cannot be trusted.
SegmentIntersection exact_segment_intersection(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2);

}  // namespace ringloom::platform
