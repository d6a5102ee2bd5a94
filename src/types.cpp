/*
 * Builds the planar polygons handed to the geometry library: to_polygon_2d drops z from every ring
 * and passes the rings to make_polygon_2d, which closes each open ring by appending its first
 * point.
 */
#include "types.hpp"

#include <utility>

namespace ringloom {

namespace {

void close_ring(std::vector<Coord2D>& ring) {
  if (ring.empty()) return;
  const Coord2D first = ring.front();
  const Coord2D last = ring.back();
  // A ring with a NaN coordinate at either end never compares equal, so it always gets a copy
  // appended.
  if (!(first.x == last.x && first.y == last.y)) ring.push_back(first);
}

std::vector<Coord2D> to_2d(const std::vector<Coord3D>& ring) {
  std::vector<Coord2D> out;
  // The extra slot leaves room for the closing point close_ring may append, so that push_back does
  // not reallocate.
  out.reserve(ring.size() + 1);
  for (const Coord3D& c : ring) out.push_back({c.x, c.y});
  return out;
}

}  // namespace

Polygon2D make_polygon_2d(std::vector<Coord2D> exterior, std::vector<std::vector<Coord2D>> interiors) {
  close_ring(exterior);
  for (auto& ring : interiors) close_ring(ring);
  return Polygon2D{std::move(exterior), std::move(interiors)};
}

Polygon2D Polygon3D::to_polygon_2d() const {
  std::vector<std::vector<Coord2D>> holes;
  holes.reserve(interiors.size());
  for (const auto& ring : interiors) holes.push_back(to_2d(ring));
  return make_polygon_2d(to_2d(exterior), std::move(holes));
}

}  // namespace ringloom
