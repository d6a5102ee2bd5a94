// The IEEE 754 total order of 64-bit floats, used wherever a float is a sort key of a canonical order.
#pragma once

#include <bit>
#include <cstdint>

#include "types.hpp"

namespace ringloom {

// An integer that orders like `value` in the IEEE 754 total order: negative NaNs, -inf, negative
// numbers, -0.0, +0.0, positive numbers, +inf, positive NaNs. Distinct bit patterns give distinct keys,
// so -0.0 < +0.0 and NaNs of different payloads are ordered too. It is the bit pattern as a signed
// integer with every bit but the sign flipped when the sign bit is set.
inline std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  const auto flip = static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits ^ flip;
}

// a < b in the IEEE 754 total order (a strict weak order even with NaNs).
inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The vertex order: x, then y, then z, each in the IEEE 754 total order.
inline bool total_order_less(const Coord3D& a, const Coord3D& b) {
  const std::int64_t ax = total_order_key(a.x), bx = total_order_key(b.x);
  if (ax != bx) return ax < bx;
  const std::int64_t ay = total_order_key(a.y), by = total_order_key(b.y);
  if (ay != by) return ay < by;
  return total_order_key(a.z) < total_order_key(b.z);
}

// The point order: x, then y, each in the IEEE 754 total order.
inline bool total_order_less(const Coord2D& a, const Coord2D& b) {
  const std::int64_t ax = total_order_key(a.x), bx = total_order_key(b.x);
  if (ax != bx) return ax < bx;
  return total_order_key(a.y) < total_order_key(b.y);
}

// Whether two points are equal in that order: the same x and y bit patterns.
inline bool total_order_equal(const Coord2D& a, const Coord2D& b) {
  return total_order_key(a.x) == total_order_key(b.x) && total_order_key(a.y) == total_order_key(b.y);
}

// Whether two vertices are equal in the vertex order: the same x, y and z bit patterns.
inline bool total_order_equal(const Coord3D& a, const Coord3D& b) {
  return total_order_key(a.x) == total_order_key(b.x) && total_order_key(a.y) == total_order_key(b.y) &&
         total_order_key(a.z) == total_order_key(b.z);
}

}  // namespace ringloom
