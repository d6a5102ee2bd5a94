// The exact segment intersection, against GEOS where GEOS is exact, and at every magnitude.
#include "platform/exact_intersection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/geos_geometry.hpp"

namespace {

using ringloom::Coord2D;
using ringloom::platform::exact_segment_intersection;
using ringloom::platform::intersect_segments;
using ringloom::platform::SegmentIntersection;
using Kind = SegmentIntersection::Kind;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

bool same_bits(double a, double b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); }

bool same_result(const SegmentIntersection& a, const SegmentIntersection& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Kind::none) return true;
  if (a.proper != b.proper || !same_bits(a.first.x, b.first.x) || !same_bits(a.first.y, b.first.y)) return false;
  return a.kind == Kind::point || (same_bits(a.second.x, b.second.x) && same_bits(a.second.y, b.second.y));
}

std::string describe(const SegmentIntersection& r) {
  return "kind " + std::to_string(static_cast<int>(r.kind)) + " (" + std::to_string(r.first.x) + ", " +
         std::to_string(r.first.y) + ") (" + std::to_string(r.second.x) + ", " + std::to_string(r.second.y) +
         ") proper " + std::to_string(r.proper);
}

Coord2D scaled(Coord2D p, int exponent) { return {std::ldexp(p.x, exponent), std::ldexp(p.y, exponent)}; }

SegmentIntersection scaled(SegmentIntersection r, int exponent) {
  r.first = scaled(r.first, exponent);
  r.second = scaled(r.second, exponent);
  return r;
}

// On small integer coordinates GEOS decides every side exactly; its crossing points agree to rounding.
TEST(ExactIntersection, AgreesWithGeosOnSmallIntegerSegments) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> coordinate(0, 5);
  const auto point = [&] { return Coord2D{double(coordinate(rng)), double(coordinate(rng))}; };
  for (int k = 0; k < 100000; ++k) {
    const Coord2D p1 = point(), p2 = point(), q1 = point(), q2 = point();
    // The noders never pass a segment of zero length, and GEOS reports one's overlaps its own way.
    if ((p1.x == p2.x && p1.y == p2.y) || (q1.x == q2.x && q1.y == q2.y)) continue;
    const SegmentIntersection geos = intersect_segments(p1, p2, q1, q2);
    const SegmentIntersection exact = exact_segment_intersection(p1, p2, q1, q2);
    ASSERT_EQ(geos.kind, exact.kind) << k;
    if (exact.kind == Kind::none) continue;
    ASSERT_EQ(geos.proper, exact.proper) << k;
    if (exact.proper) {
      EXPECT_NEAR(geos.first.x, exact.first.x, 1e-15 * 8) << k;
      EXPECT_NEAR(geos.first.y, exact.first.y, 1e-15 * 8) << k;
    } else {
      ASSERT_TRUE(same_result(geos, exact)) << k << ": " << describe(geos) << " vs " << describe(exact);
    }
  }
}

// Exact arithmetic has no magnitude: scaling the input by a power of two scales the answer by it,
// as long as nothing becomes subnormal. intersect_segments takes the exact path at these scales.
TEST(ExactIntersection, ScalesExactlyWithPowersOfTwo) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto point = [&] { return Coord2D{unit(rng), unit(rng)}; };
  for (int k = 0; k < 20000; ++k) {
    // Every fourth case shares an endpoint or puts one on the other segment's line.
    const Coord2D p1 = point(), p2 = point(), q1 = k % 4 == 0 ? p2 : point(), q2 = point();
    const SegmentIntersection reference = exact_segment_intersection(p1, p2, q1, q2);
    for (int exponent : {-800, -200, 200, 600, 1022}) {
      const SegmentIntersection got =
          intersect_segments(scaled(p1, exponent), scaled(p2, exponent), scaled(q1, exponent), scaled(q2, exponent));
      ASSERT_TRUE(same_result(got, scaled(reference, exponent)))
          << "case " << k << " scale 2^" << exponent << ": " << describe(got);
    }
  }
}

struct ExtremeCase {
  const char* name;
  Coord2D p1, p2, q1, q2;
  Kind kind;
  Coord2D first, second;
  bool proper;
};

class ExtremeIntersection : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeIntersection, GivesTheExactCommonPart) {
  const ExtremeCase& c = GetParam();
  SegmentIntersection expected;
  expected.kind = c.kind;
  expected.first = c.first;
  expected.second = c.second;
  expected.proper = c.proper;
  const SegmentIntersection got = intersect_segments(c.p1, c.p2, c.q1, c.q2);
  EXPECT_TRUE(same_result(got, expected)) << describe(got);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeIntersection,
    ::testing::Values(
        // GEOS's double-double side test takes (0.5, 0) to lie on this diagonal and returns it.
        ExtremeCase{"UnitSegmentCrossesA1e50Diagonal", {-1e50, -1e50}, {1e50, 1e50}, {0.5, 0}, {0.5, 2}, Kind::point,
                    {0.5, 0.5}, {}, true},
        ExtremeCase{"DiagonalsNearTheFloatLimitCross", {-kMax, -kMax}, {kMax, kMax}, {-kMax, kMax}, {kMax, -kMax},
                    Kind::point, {0, 0}, {}, true},
        ExtremeCase{"CrossingAt1e300", {0, 0}, {4e300, 4e300}, {0, 4e300}, {4e300, 0}, Kind::point, {2e300, 2e300}, {},
                    true},
        ExtremeCase{"EndpointOnInteriorAt1e300", {0, 0}, {3e300, 3e300}, {1e300, 1e300}, {1e300, 5e300}, Kind::point,
                    {1e300, 1e300}, {}, false},
        ExtremeCase{"SharedEndpointAt1e300", {0, 0}, {1e300, 1e300}, {1e300, 1e300}, {2e300, 0}, Kind::point,
                    {1e300, 1e300}, {}, false},
        ExtremeCase{"OverlapAt1e300", {3e300, 0}, {0, 0}, {1e300, 0}, {5e300, 0}, Kind::overlap, {1e300, 0},
                    {3e300, 0}, false},
        ExtremeCase{"BoxesMeetSegmentsDoNotAt1e300", {0, 0}, {2e300, 2e300}, {1.5e300, 0}, {2e300, 0.5e300}, Kind::none,
                    {}, {}, false},
        // A point 1e-300 off a 1e300 diagonal is not on it.
        ExtremeCase{"NearMissOfALongDiagonal", {-1e300, -1e300}, {1e300, 1e300}, {1, 1 + 0x1p-52}, {1, 5}, Kind::none,
                    {}, {}, false},
        ExtremeCase{"SubnormalCrossing", {0, 0}, {4 * kTiny, 4 * kTiny}, {0, 4 * kTiny}, {4 * kTiny, 0}, Kind::point,
                    {2 * kTiny, 2 * kTiny}, {}, true},
        // The exact crossing (8/3, 4/3) * 2^-1074 rounds to the nearest subnormals, 3 and 1 times 2^-1074.
        ExtremeCase{"SubnormalCrossingRounds", {0, 0}, {6 * kTiny, 3 * kTiny}, {0, 4 * kTiny}, {4 * kTiny, 0},
                    Kind::point, {3 * kTiny, kTiny}, {}, true},
        ExtremeCase{"TinyAndHugeSegmentsCross", {-1e300, 0}, {1e300, 0}, {1e-300, -1e-300}, {1e-300, 1e-300},
                    Kind::point, {1e-300, 0}, {}, true}),
    [](const ::testing::TestParamInfo<ExtremeCase>& info) { return info.param.name; });

}  // namespace
