// Bit-for-bit comparison of vertex lists for the tests: -0.0 and +0.0 differ, a NaN equals a NaN of the
// same bits, z counts.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <sstream>
#include <vector>

#include "types.hpp"

namespace ringloom::test_support {

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline ::testing::AssertionResult same_ring(const std::vector<Coord3D>& actual,
                                            const std::vector<Coord3D>& expected) {
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    same = same_bits(actual[i].x, expected[i].x) && same_bits(actual[i].y, expected[i].y) &&
           same_bits(actual[i].z, expected[i].z);
  }
  if (same) return ::testing::AssertionSuccess();
  std::ostringstream text;
  for (const Coord3D& c : actual) text << "(" << c.x << "," << c.y << "," << c.z << ")";
  return ::testing::AssertionFailure() << "ring is " << text.str();
}

}  // namespace ringloom::test_support
