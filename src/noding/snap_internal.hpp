// Helpers shared by the snap noder's split-point finders (noding/snap.cpp, noding/grid.cpp).
#pragma once

#include "platform/geos_geometry.hpp"
#include "types.hpp"

namespace ringloom::noding {

// Intersection of two segments in x and y, `first` passed first.
inline platform::SegmentIntersection intersect_lines(const Line3D& first, const Line3D& second) {
  return platform::intersect_segments({first.start.x, first.start.y}, {first.end.x, first.end.y},
                                      {second.start.x, second.start.y}, {second.end.x, second.end.y});
}

}  // namespace ringloom::noding
