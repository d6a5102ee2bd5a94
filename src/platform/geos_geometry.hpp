// The one module that talks to GEOS. Everything GEOS-specific (API, version differences, error
// handling) stays behind these functions.
#pragma once

#include "types.hpp"

namespace ringloom::platform {

// True when `a` contains `b` in the DE-9IM sense: the relate matrix of a against b matches T*****FF*
// (interiors meet; b's interior and boundary do not meet a's exterior). Pure and thread-safe (one GEOS
// context per thread); GEOS writes no log.
//
// Answers false without asking GEOS when either polygon holds a ring GEOS cannot build as a linear
// ring: 1 to 3 points (a back-and-forth [A, B, A] included: its polygon has an empty interior and so
// contains nothing and is contained by nothing) or first and last points that differ (make_polygon_2d
// closes rings, so only a NaN leaves one open); likewise for an empty exterior (empty interior) and
// for a non-finite x or y anywhere (no defined point set). It also answers false when the bounding box
// of b's rings is not inside that of a's, which containment implies. A GEOS exception (an invalid
// polygon GEOS cannot relate) is reported as "does not contain", never as containment.
bool polygon_contains(const Polygon2D& a, const Polygon2D& b);

}  // namespace ringloom::platform
