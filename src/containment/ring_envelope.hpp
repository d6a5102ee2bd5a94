// The bounding box of a ring's x and y.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index.hpp"
#include "types.hpp"

namespace ringloom {

// The smallest and largest x and y of a non-empty ring, from its first vertex on with std::min and
// std::max (a NaN after the first vertex is passed over; a NaN first vertex stays), as the rectangle
// of item `index`.
inline IndexedEnvelope ring_envelope(const std::vector<Coord3D>& ring, std::uint64_t index = 0) {
  IndexedEnvelope e{ring[0].x, ring[0].y, ring[0].x, ring[0].y, index};
  for (const Coord3D& c : ring) {
    e.min_x = std::min(e.min_x, c.x);
    e.min_y = std::min(e.min_y, c.y);
    e.max_x = std::max(e.max_x, c.x);
    e.max_y = std::max(e.max_y, c.y);
  }
  return e;
}

}  // namespace ringloom
