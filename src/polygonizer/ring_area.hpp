// The shared signed ring area.
#pragma once

#include <cmath>
#include <vector>

#include "types.hpp"

namespace ringloom {

// 0.5 * sum over vertices i in ring order of (x_prev - x_i) * (y_prev + y_i), prev of vertex 0 being
// the last vertex; x and y only. Positive for counter-clockwise rings. The additions are strictly
// sequential in vertex order and nothing is fused (the project compiles with -ffp-contract=off), since
// the classification thresholds apply to exactly this floating-point value.
inline double signed_ring_area(const std::vector<Coord3D>& ring) {
  const std::size_t n = ring.size();
  double s = +0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Coord3D& p = ring[i == 0 ? n - 1 : i - 1];
    const Coord3D& c = ring[i];
    const double dx = p.x - c.x;
    const double sy = p.y + c.y;
    s = s + dx * sy;
  }
  return 0.5 * s;
}

// |signed_ring_area|, taking 0.0 for a ring of fewer than 3 vertices.
inline double absolute_ring_area(const std::vector<Coord3D>& ring) {
  return ring.size() < 3 ? 0.0 : std::fabs(signed_ring_area(ring));
}

}  // namespace ringloom
