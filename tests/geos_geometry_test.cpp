#include "platform/geos_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using ringloom::Coord2D;
using ringloom::Polygon2D;
using Ring2 = std::vector<Coord2D>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A counter-clockwise axis-aligned square, left open: make_polygon_2d closes it.
Ring2 square(double x, double y, double s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

Polygon2D poly(Ring2 exterior, std::vector<Ring2> holes = {}) {
  return ringloom::make_polygon_2d(std::move(exterior), std::move(holes));
}

struct ContainsCase {
  std::string name;
  Polygon2D a;
  Polygon2D b;
  bool contains;
};

class PolygonContains : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(PolygonContains, FollowsTheContainsPattern) {
  EXPECT_EQ(ringloom::platform::polygon_contains(GetParam().a, GetParam().b), GetParam().contains);
}

// Already-closed rings go through make_polygon_2d unchanged; a 3-point ring stays 3 points.
const Polygon2D kBackAndForth = poly({{0, 0}, {5, 5}, {0, 0}});
const Polygon2D kCollinear = poly({{0, 0}, {5, 0}, {10, 0}, {0, 0}});
const Polygon2D kBig = poly(square(0, 0, 10));

INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonContains,
    ::testing::Values(
        ContainsCase{"LargerContainsInner", kBig, poly(square(2, 2, 1)), true},
        ContainsCase{"InnerDoesNotContainLarger", poly(square(2, 2, 1)), kBig, false},
        ContainsCase{"EqualPolygonsContainEachOther", kBig, poly(square(0, 0, 10)), true},
        ContainsCase{"InnerTouchingTheBoundaryIsContained", kBig, poly(square(0, 0, 1)), true},
        ContainsCase{"OverlapIsNotContainment", kBig, poly(square(9, 9, 2)), false},
        ContainsCase{"DisjointIsNotContainment", kBig, poly(square(20, 0, 1)), false},
        ContainsCase{"SharedEdgeOutsideIsNotContainment", kBig, poly(square(10, 0, 1)), false},
        ContainsCase{"InsideAHoleIsNotContained", poly(square(0, 0, 10), {square(2, 2, 4)}), poly(square(3, 3, 1)),
                     false},
        ContainsCase{"BesideAHoleIsContained", poly(square(0, 0, 10), {square(2, 2, 4)}), poly(square(7, 7, 1)),
                     true},
        ContainsCase{"AroundAHoleIsNotContained", poly(square(0, 0, 10), {square(2, 2, 4)}),
                     poly(square(1, 1, 6)), false},
        ContainsCase{"BackAndForthContainsNothing", kBackAndForth, poly(square(1, 1, 0.5)), false},
        ContainsCase{"BackAndForthIsNotContained", kBig, kBackAndForth, false},
        ContainsCase{"CollinearContainsNothing", kCollinear, poly({{0, 0}, {5, 0}, {0, 0}, {0, 0}}), false},
        ContainsCase{"CollinearContainsNoSquare", kCollinear, poly(square(1, 0, 1)), false},
        ContainsCase{"CollinearIsNotContained", kBig, kCollinear, false},
        ContainsCase{"EmptyExteriorContainsNothing", poly({}), kBig, false},
        ContainsCase{"EmptyExteriorIsNotContained", kBig, poly({}), false},
        ContainsCase{"NaNIsNotContained", kBig, poly({{1, 1}, {2, 1}, {kNaN, 2}, {1, 1}}), false},
        ContainsCase{"InfiniteContainsNothing", poly({{-kInf, -kInf}, {kInf, -kInf}, {kInf, kInf}, {-kInf, -kInf}}),
                     poly(square(1, 1, 1)), false},
        // A self-crossing bow tie: whatever GEOS makes of it, it must not claim a disjoint square.
        ContainsCase{"BowTieDoesNotContainADisjointSquare", poly({{0, 0}, {10, 10}, {10, 0}, {0, 10}}),
                     poly(square(20, 20, 1)), false}),
    [](const ::testing::TestParamInfo<ContainsCase>& info) { return info.param.name; });

TEST(PolygonContains, WorksOnManyThreadsAtOnce) {
  const Polygon2D outer = poly(square(0, 0, 10));
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (std::size_t t = 0; t < hits.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (ringloom::platform::polygon_contains(outer, poly(square(i * 0.125, 1, 0.5)))) ++hits[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Squares starting at x = 0.0 .. 9.5 (i = 0 .. 76) lie inside.
  for (int h : hits) EXPECT_EQ(h, 77);
}

}  // namespace
