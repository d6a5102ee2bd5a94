/*
 * Tests polygon_contains and intersect_segments from the platform geometry layer. Containment
 * cases build Polygon2D values through make_polygon_2d from open squares and from degenerate
 * rings, such as back-and-forth, collinear, empty, NaN, infinite and self-crossing ones. Each case
 * must give its expected answer in either argument position. One test calls polygon_contains from
 * four threads at once. Segment cases check the kind of common part and its exact coordinates, and
 * overlaps must be ordered from their smaller end whatever the argument order.
 */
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

// Builds through make_polygon_2d, so open rings are closed and degenerate rings reach
// polygon_contains as given.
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
// A zero-area ring that runs along one line and back.
const Polygon2D kCollinear = poly({{0, 0}, {5, 0}, {10, 0}, {0, 0}});
const Polygon2D kBig = poly(square(0, 0, 10));

// Touching from inside counts as contained, while sharing an edge from outside does not. A hole
// removes its area, so a square wholly inside a hole, or one surrounding the hole, is not
// contained. Degenerate, empty, NaN and infinite rings give false in either role.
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
  // Each thread counts into its own hits slot, so the counters need no lock.
  for (std::size_t t = 0; t < hits.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // At i = 76 the square runs from 9.5 to 10.0, ending on the boundary, and still counts. At
        // i = 77 it ends at 10.125, outside.
        if (ringloom::platform::polygon_contains(outer, poly(square(i * 0.125, 1, 0.5)))) ++hits[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Squares starting at x = 0.0 .. 9.5 (i = 0 .. 76) lie inside.
  for (int h : hits) EXPECT_EQ(h, 77);
}

using ringloom::platform::SegmentIntersection;
using Kind = SegmentIntersection::Kind;

struct IntersectCase {
  const char* name;
  Coord2D p1, p2, q1, q2;
  Kind kind;
  // second is checked only for overlaps; for a point only first is compared.
  Coord2D first, second;
};

class IntersectSegments : public ::testing::TestWithParam<IntersectCase> {};

TEST_P(IntersectSegments, GivesTheCommonPart) {
  const IntersectCase& c = GetParam();
  const SegmentIntersection hit = ringloom::platform::intersect_segments(c.p1, c.p2, c.q1, c.q2);
  ASSERT_EQ(hit.kind, c.kind);
  // For none, the coordinates are left unchecked.
  if (c.kind == Kind::none) return;
  // Exact comparisons: a computed point must match bit for bit, not just within a tolerance.
  EXPECT_EQ(hit.first.x, c.first.x);
  EXPECT_EQ(hit.first.y, c.first.y);
  if (c.kind == Kind::overlap) {
    EXPECT_EQ(hit.second.x, c.second.x);
    EXPECT_EQ(hit.second.y, c.second.y);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntersectSegments,
    ::testing::Values(
        IntersectCase{"Disjoint", {0, 0}, {1, 0}, {0, 1}, {1, 1}, Kind::none, {}, {}},
        IntersectCase{"BoxesMeetSegmentsDoNot", {0, 0}, {2, 2}, {1.5, 0}, {2, 0.5}, Kind::none, {}, {}},
        IntersectCase{"Crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, Kind::point, {1, 1}, {}},
        // An endpoint on the other segment's interior comes back bit for bit.
        IntersectCase{"EndpointOnInterior", {0, 0}, {3, 1}, {0.1 * 3, 0.1}, {0.3, 5}, Kind::point, {0.1 * 3, 0.1}, {}},
        IntersectCase{"SharedEndpoint", {0, 0}, {1, 1}, {1, 1}, {2, 0}, Kind::point, {1, 1}, {}},
        // The overlap runs from its (x, y)-smaller end whatever the directions.
        IntersectCase{"OverlapSameDirection", {0, 0}, {2, 0}, {1, 0}, {3, 0}, Kind::overlap, {1, 0}, {2, 0}},
        IntersectCase{"OverlapOpposite", {2, 0}, {0, 0}, {3, 0}, {1, 0}, Kind::overlap, {1, 0}, {2, 0}},
        IntersectCase{"OverlapVertical", {0, 5}, {0, 1}, {0, 0}, {0, 3}, Kind::overlap, {0, 1}, {0, 3}},
        IntersectCase{"CollinearTouchAtOnePoint", {0, 0}, {1, 0}, {1, 0}, {2, 0}, Kind::point, {1, 0}, {}}),
    [](const ::testing::TestParamInfo<IntersectCase>& info) { return info.param.name; });

TEST(IntersectSegments, OverlapOrderDoesNotDependOnArgumentOrder) {
  // All four points lie on y = 0.5 + x / 2, and the expected overlap runs from c (2, 1.5) to b (4,
  // 2.5).
  const Coord2D a{0, 0.5}, b{4, 2.5}, c{2, 1.5}, d{6, 3.5};
  const SegmentIntersection one = ringloom::platform::intersect_segments(a, b, c, d);
  // Both segment order and direction are reversed, yet the overlap's ends must come back
  // identical.
  const SegmentIntersection two = ringloom::platform::intersect_segments(d, c, b, a);
  ASSERT_EQ(one.kind, Kind::overlap);
  ASSERT_EQ(two.kind, Kind::overlap);
  EXPECT_EQ(one.first.x, two.first.x);
  EXPECT_EQ(one.first.y, two.first.y);
  EXPECT_EQ(one.second.x, two.second.x);
  EXPECT_EQ(one.second.y, two.second.y);
  // This confirms the ends come from the smaller x first.
  EXPECT_LT(one.first.x, one.second.x);
}

}  // namespace
