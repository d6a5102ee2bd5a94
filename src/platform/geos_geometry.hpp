// The one module that talks to GEOS. Everything GEOS-specific (API, version differences, error
// handling) stays behind these functions.
#pragma once

#include <cstdint>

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

// The checks polygon_contains makes before it asks GEOS, computed once per polygon for callers that
// test one polygon against many: whether GEOS can build it, and the bounding box of its rings.
struct ContainsPrecheck {
  bool buildable = false;
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
};
ContainsPrecheck contains_precheck(const Polygon2D& polygon);

// False when polygon_contains(a, b) answers false on these checks alone; true means it has to ask.
bool prechecks_allow(const ContainsPrecheck& a, const ContainsPrecheck& b);

// What two closed segments of the plane have in common.
struct SegmentIntersection {
  enum class Kind : std::uint8_t { none, point, overlap };
  Kind kind = Kind::none;
  Coord2D first;        // the single point, or the start S of the overlap
  Coord2D second;       // the end E of the overlap; unused for a single point
  bool proper = false;  // a single point interior to both segments
};

// Intersects segment p1-p2 with segment q1-q2 (x and y only). `none` means no common point; a single
// point lies on both segments, and an endpoint of one segment lying on the other comes back bit for
// bit; a collinear overlap is reported from S to E, both on both segments, S the smaller of the two
// in the (x, y) IEEE total order, so the order does not depend on the segments' directions. Pure and
// thread-safe. Finite coordinates whose largest magnitude is above 2^100 or below 2^-100 (not all
// zero) go to exact_segment_intersection instead of GEOS, whose arithmetic overflows or misjudges
// sides there. Meant for finite coordinates; for others the result is whatever the arithmetic gives.
SegmentIntersection intersect_segments(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2);

}  // namespace ringloom::platform
