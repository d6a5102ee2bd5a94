// Point-in-ring kernel over a ring in structure-of-arrays form, dispatched by CPU features.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "types.hpp"

namespace ringloom::utils {

// One ring's x and y in separate contiguous lists, padded to a multiple of 4 with the last vertex.
// Read-only once built; safe to read from many threads.
struct SimdRing {
  std::vector<double> xs;
  std::vector<double> ys;
  std::uint64_t len = 0;  // number of ring vertices, padding not counted

  // Copies x and y of `coords` (z dropped). The ring is expected closed; it is not closed here.
  static SimdRing new_3d(const std::vector<Coord3D>& coords);

  // Even-odd crossing test of (x, y) against the ring's edges 0..len-2 (the closing edge is not
  // tested). False for an empty ring. A point on the left or bottom edge of an axis-aligned box counts
  // as inside, on the right or top edge as outside; a NaN coordinate is outside.
  bool contains(double x, double y) const;
};

// The crossing-number test of SimdRing::contains on raw views; requires len >= 1 and both views at
// least len long (a shorter view is a Fault). Goes through the process-wide dispatch pointer.
bool contains_impl(std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px,
                   double py);

}  // namespace ringloom::utils
