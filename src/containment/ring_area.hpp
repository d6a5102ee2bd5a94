// The shared signed ring area.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

#include "types.hpp"

namespace ringloom {

namespace ring_area_detail {

// The extended type must reach far beyond the double range: every product of two sums of doubles, and
// every sum of such products a ring can have, stays finite in it.
static_assert(std::numeric_limits<long double>::max_exponent >= 4 * std::numeric_limits<double>::max_exponent,
              "the ring area fallback needs a long double with a wider exponent range than double");

// The same sum as signed_ring_area with every y measured from the first vertex's (which leaves the sum
// of a closed ring unchanged, the x differences summing to zero) and evaluated in long double, where
// nothing a ring of finite doubles can hold overflows. Rounded to double at the end: infinite only when
// the area itself is beyond the double range.
template <typename Ring>
double extended_ring_area(const Ring& ring) {
  const std::size_t n = ring.size();
  const long double y0 = ring[0].y;
  long double s = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = ring[i == 0 ? n - 1 : i - 1];
    const auto& c = ring[i];
    const long double dx = static_cast<long double>(p.x) - static_cast<long double>(c.x);
    const long double sy = (static_cast<long double>(p.y) - y0) + (static_cast<long double>(c.y) - y0);
    s += dx * sy;
  }
  return static_cast<double>(0.5L * s);
}

template <typename Ring>
bool all_finite(const Ring& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (!std::isfinite(ring[i].x) || !std::isfinite(ring[i].y)) return false;
  }
  return true;
}

}  // namespace ring_area_detail

// 0.5 * sum over vertices i in ring order of (x_prev - x_i) * (y_prev + y_i), prev of vertex 0 being
// the last vertex; x and y only. Positive for counter-clockwise rings. The additions are strictly
// sequential in vertex order and nothing is fused (the project compiles with -ffp-contract=off), since
// the classification thresholds apply to exactly this floating-point value.
//
// Only when that value is not finite although every x and y is (a term or the sum overflowed: rings
// spanning about 1e154, or lying far out, near 1e308) is the area computed again in extended range
// (ring_area_detail::extended_ring_area): the true area when it is representable, else +-infinity. A
// ring with a NaN or infinite x or y keeps its non-finite value.
//
// Ring: a std::vector<Coord3D>, or any list with size() and an operator[] giving points with x and
// y (a view of a ring stored elsewhere), summed alike.
template <typename Ring>
double signed_ring_area(const Ring& ring) {
  const std::size_t n = ring.size();
  double s = +0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = ring[i == 0 ? n - 1 : i - 1];
    const auto& c = ring[i];
    const double dx = p.x - c.x;
    const double sy = p.y + c.y;
    s = s + dx * sy;
  }
  const double area = 0.5 * s;
  if (std::isfinite(area) || !ring_area_detail::all_finite(ring)) return area;
  return ring_area_detail::extended_ring_area(ring);
}

// |signed_ring_area|, taking 0.0 for a ring of fewer than 3 vertices.
inline double absolute_ring_area(const std::vector<Coord3D>& ring) {
  return ring.size() < 3 ? 0.0 : std::fabs(signed_ring_area(ring));
}

}  // namespace ringloom
