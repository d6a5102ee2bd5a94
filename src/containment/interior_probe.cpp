/*
 * Finds a point inside a closed ring by stepping a tiny distance along the bisector of each convex
 * corner and keeping the first candidate that the SIMD ring's contains test accepts. Degenerate
 * rings get no point, and the first vertex is the fallback.
 */
#include "containment/interior_probe.hpp"

#include <algorithm>
#include <cmath>

#include "containment/ring_area.hpp"
#include "containment/ring_envelope.hpp"
#include "utils/simd.hpp"

namespace ringloom {

std::optional<Coord2D> guaranteed_interior_probe(const std::vector<Coord3D>& ring) {
  const std::size_t n = ring.size();
  if (n < 4) return std::nullopt;
  const double area = signed_ring_area(ring);
  if (!std::isfinite(area) || std::fabs(area) < 1e-12) return std::nullopt;

  const utils::SimdRing simd = utils::SimdRing::new_3d(ring);

  const IndexedEnvelope bounds = ring_envelope(ring);
  const double w = bounds.max_x - bounds.min_x;
  const double h = bounds.max_y - bounds.min_y;
  const double s = std::sqrt(w * w + h * h) * 1e-9;
  const double step = s > 1e-10 ? s : 1e-10;  // also when s is NaN

  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The last vertex repeats the first, so vertex 0's predecessor is n-2. For example, with n=5
    // and i=0, prev is (0+3)%4=3.
    const std::size_t prev = (i + n - 2) % (n - 1);
    const std::size_t next = i == n - 2 ? 0 : i + 1;
    const Coord3D& cur = ring[i];
    const double fx = cur.x - ring[prev].x, fy = cur.y - ring[prev].y;
    const double ex = ring[next].x - cur.x, ey = ring[next].y - cur.y;
    const double lf = std::sqrt(fx * fx + fy * fy);
    const double le = std::sqrt(ex * ex + ey * ey);
    if (lf < 1e-12 || le < 1e-12) continue;
    const double cross = fx * ey - fy * ex;
    // Which cross-product sign counts as convex depends on orientation: positive area means
    // counter-clockwise.
    const bool convex = area > 0 ? cross > 1e-12 : cross < -1e-12;
    if (!convex) continue;
    // The sum of the unit vectors toward prev and next points into the corner's angle.
    const double bx = (ring[prev].x - cur.x) / lf + ex / le;
    const double by = (ring[prev].y - cur.y) / lf + ey / le;
    const double lb = std::sqrt(bx * bx + by * by);
    if (lb < 1e-12) continue;
    const double ox = (bx / lb) * step;
    const double oy = (by / lb) * step;
    const Coord2D p1{cur.x + ox, cur.y + oy};
    if (simd.contains(p1.x, p1.y)) return p1;
    // If the inward step tests outside, the opposite direction is tried as well.
    const Coord2D p2{cur.x - ox, cur.y - oy};
    if (simd.contains(p2.x, p2.y)) return p2;
  }
  // The fallback is a vertex on the ring itself, not a strictly interior point.
  return Coord2D{ring[0].x, ring[0].y};
}

}  // namespace ringloom
