// Helpers shared by the snap noder's split-point finders (noding/snap.cpp, noding/grid.cpp).
#pragma once

#include <vector>

#include "noding/projection.hpp"
#include "noding/snap.hpp"
#include "platform/geos_geometry.hpp"
#include "types.hpp"

namespace ringloom::noding {

// Intersection of two segments in x and y, `first` passed first.
inline platform::SegmentIntersection intersect_lines(const Line3D& first, const Line3D& second) {
  return platform::intersect_segments({first.start.x, first.start.y}, {first.end.x, first.end.y},
                                      {second.start.x, second.start.y}, {second.end.x, second.end.y});
}

// SnapNoder::node, with line bundles cut as whole lines or (false) every segment on its own, which
// gives the same result (the tests compare the two).
std::vector<Line3D> node_cutting_bundles(const SnapNoder& noder, std::vector<Line3D> segments, bool bundles_as_lines);

// z of `p` interpolated along `segment`: the start z when the squared length is below 1e-18, else
// at the projection parameter clamped to [0, 1] (NaN stays NaN).
inline double interpolate_z(const Line3D& segment, Coord2D p) {
  const double dx = segment.end.x - segment.start.x;
  const double dy = segment.end.y - segment.start.y;
  const double d = dx * dx + dy * dy;
  if (d < 1e-18) return segment.start.z;
  double t = projection_parameter({segment.start.x, segment.start.y}, {segment.end.x, segment.end.y}, p, dx, dy, d);
  // Clamp without touching NaN.
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  return segment.start.z + t * (segment.end.z - segment.start.z);
}

}  // namespace ringloom::noding
