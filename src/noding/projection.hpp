// The parameter of a point's projection onto a segment, for the noders' splitting and z interpolation.
#pragma once

#include <cmath>

#include "types.hpp"

namespace ringloom::noding {

// Coordinates are multiplied by this power of two when a segment's squared length overflows. A segment
// whose squared length overflows has an end beyond 2^510 in magnitude, so after the scaling the
// coordinates stay below 2^424, their products below 2^849, and the segment's squared length above
// 2^-178: nothing overflows or underflows that the quotient depends on. Scaling by a power of two
// changes no ratio; only coordinates below 2^-474 lose bits, which is far below the rounding of a
// quotient over a length beyond 2^510.
inline constexpr double kProjectionScale = 0x1p-600;

// t = ((p - s) . d) / length2 with d = (dx, dy) = e - s and length2 = dx * dx + dy * dy, as the callers
// compute them. While length2 is finite the quotient is evaluated exactly as written; when it has
// overflowed (s and e finite), the same quotient is evaluated on the coordinates times
// kProjectionScale, so a segment longer than about 1.3e154 still gets t = 0 at s, 1 at e and finite
// values in between.
inline double projection_parameter(Coord2D s, Coord2D e, Coord2D p, double dx, double dy, double length2) {
  if (!std::isinf(length2)) return ((p.x - s.x) * dx + (p.y - s.y) * dy) / length2;
  const double sx = s.x * kProjectionScale, sy = s.y * kProjectionScale;
  const double ex = e.x * kProjectionScale - sx, ey = e.y * kProjectionScale - sy;
  return ((p.x * kProjectionScale - sx) * ex + (p.y * kProjectionScale - sy) * ey) / (ex * ex + ey * ey);
}

}  // namespace ringloom::noding
