#include "containment/ring_area.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ringloom {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The closed counter-clockwise square with lower left corner (x, y) and side s, or clockwise.
std::vector<Coord3D> square_ring(double x, double y, double s, bool clockwise = false) {
  std::vector<Coord3D> ring = {{x, y, 0}, {x + s, y, 0}, {x + s, y + s, 0}, {x, y + s, 0}, {x, y, 0}};
  if (clockwise) std::reverse(ring.begin(), ring.end());
  return ring;
}

struct AreaCase {
  const char* name;
  std::vector<Coord3D> ring;
  double area;  // compared to 1e-15 relative; NaN: the area is NaN
};

class RingArea : public ::testing::TestWithParam<AreaCase> {};

TEST_P(RingArea, IsTheTrueAreaWhenItIsRepresentable) {
  const AreaCase& c = GetParam();
  const double area = signed_ring_area(c.ring);
  if (std::isnan(c.area)) {
    EXPECT_TRUE(std::isnan(area)) << area;
  } else if (std::isinf(c.area)) {
    EXPECT_EQ(area, c.area);
  } else {
    EXPECT_NEAR(area, c.area, 1e-15 * std::fabs(c.area));
  }
  if (!std::isnan(area)) {
    EXPECT_EQ(absolute_ring_area(c.ring), std::fabs(area));
  }
}

// A side of 1e150 at 1e160 as the doubles hold it.
const double kFarSide = (1e160 + 1e150) - 1e160;

INSTANTIATE_TEST_SUITE_P(
    Cases, RingArea,
    ::testing::Values(
        AreaCase{"UnitSquare", square_ring(0, 0, 1), 1.0},
        AreaCase{"ClockwiseUnitSquare", square_ring(0, 0, 1, true), -1.0},
        // The sum of the terms, 2e308, overflows although the area, 1e308, does not.
        AreaCase{"SideOf1e154", square_ring(0, 0, 1e154), 1e308},
        AreaCase{"ClockwiseSideOf1e154", square_ring(0, 0, 1e154, true), -1e308},
        // Each term holds a sum of two y values near 1e160 times a side of 1e150.
        AreaCase{"SideOf1e150Near1e160", square_ring(1e160, 1e160, 1e150), kFarSide * kFarSide},
        AreaCase{"SideOf1e150NearMinus1e160", square_ring(-1e160, -1e160, 1e150), kFarSide * kFarSide},
        AreaCase{"AreaBeyondTheFloatRange", square_ring(0, 0, 2e154), kInf},
        AreaCase{"ClockwiseAreaBeyondTheFloatRange", square_ring(0, 0, 2e154, true), -kInf},
        // Non-finite coordinates keep their non-finite area.
        AreaCase{"InfiniteCoordinate", {{0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, {0, 0, 0}}, kNaN},
        AreaCase{"NaNCoordinate", {{0, 0, 0}, {1, kNaN, 0}, {0, 1, 0}, {0, 0, 0}}, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ringloom
