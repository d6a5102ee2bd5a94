#include "platform/orient2d.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using ringloom::platform::orient2d;
using Exact = boost::multiprecision::cpp_int;

struct Point {
  double x;
  double y;
};

// A finite double as an integer multiple of 2^-1074 (the spacing of the subnormals), exactly.
Exact scaled(double v) {
  int exponent = 0;
  const double mantissa = std::frexp(v, &exponent);  // v = mantissa * 2^exponent, 0.5 <= |m| < 1
  Exact m = static_cast<std::int64_t>(std::ldexp(mantissa, 53));
  const int shift = exponent - 53 + 1074;
  return shift >= 0 ? Exact(m << shift) : Exact(m >> -shift);
}

// Sign of (a.x - c.x)(b.y - c.y) - (a.y - c.y)(b.x - c.x) in exact integer arithmetic.
int exact_sign(Point a, Point b, Point c) {
  const Exact det = (scaled(a.x) - scaled(c.x)) * (scaled(b.y) - scaled(c.y)) -
                    (scaled(a.y) - scaled(c.y)) * (scaled(b.x) - scaled(c.x));
  return det.sign();
}

int sign_of(double v) { return (v > 0.0) - (v < 0.0); }

double orient(Point a, Point b, Point c) { return orient2d(a.x, a.y, b.x, b.y, c.x, c.y); }

double plain_determinant(Point a, Point b, Point c) {
  return (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
}

// The exact sign, and the sign identities under rotation and swap of the arguments.
void expect_exact_and_symmetric(Point a, Point b, Point c) {
  const int expected = exact_sign(a, b, c);
  ASSERT_EQ(sign_of(orient(a, b, c)), expected) << a.x << ' ' << a.y << ' ' << b.x << ' ' << b.y << ' ' << c.x
                                                << ' ' << c.y;
  ASSERT_EQ(sign_of(orient(b, c, a)), expected);
  ASSERT_EQ(sign_of(orient(c, a, b)), expected);
  ASSERT_EQ(sign_of(orient(b, a, c)), -expected);
  ASSERT_EQ(sign_of(orient(a, c, b)), -expected);
}

// The classic picture: a 256 x 256 grid of points one ulp apart near (0.5, 0.5), tested against a line
// through two far points. The plain determinant gets many signs wrong here.
struct GridCase {
  Point b;
  Point c;
};

class Orient2dUlpGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(Orient2dUlpGrid, SignsAreExactWhereThePlainDeterminantFails) {
  const auto [b, c] = GetParam();
  int plain_wrong = 0;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      const Point a{0.5 + i * 0x1p-53, 0.5 + j * 0x1p-53};
      const int expected = exact_sign(a, b, c);
      ASSERT_EQ(sign_of(orient(a, b, c)), expected) << "i=" << i << " j=" << j;
      plain_wrong += sign_of(plain_determinant(a, b, c)) != expected;
    }
  }
  // The grid must reach the adaptive stages, or the test proves nothing.
  EXPECT_GT(plain_wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(FarLines, Orient2dUlpGrid,
                         ::testing::Values(GridCase{{12.0, 12.0}, {24.0, 24.0}}, GridCase{{24.0, 24.0}, {12.0, 12.0}},
                                           GridCase{{0.5, 0.5}, {17.300000000000001, 17.300000000000001}},
                                           GridCase{{7.3, 7.3}, {24.25, 24.25}}));

TEST(Orient2d, ExactlyCollinearPointsGiveZero) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-1e6, 1e6);
  for (int n = 0; n < 20000; ++n) {
    const double u = coord(rng);
    const double v = coord(rng);
    const double w = coord(rng);
    // Lines whose points are exactly representable for any x: y = x, y = -2x, y = x / 4.
    for (const double slope : {1.0, -2.0, 0.25}) {
      const Point a{u, u * slope};
      const Point b{v, v * slope};
      const Point c{w, w * slope};
      ASSERT_EQ(orient(a, b, c), 0.0);
      ASSERT_EQ(orient(b, a, c), 0.0);
    }
    const Point p{u, v};
    const Point q{w, u};
    EXPECT_EQ(orient(p, p, q), 0.0);
    EXPECT_EQ(orient(p, q, p), 0.0);
    EXPECT_EQ(orient(q, p, p), 0.0);
  }
}

// Random triples in boxes of many sizes and offsets, and triples whose middle point is the rounded
// interpolation between the outer two, nudged by a few ulps: near-collinear by construction.
TEST(Orient2d, RandomAndNearCollinearTriplesMatchExactArithmetic) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> scale_exp(-40, 40);
  std::uniform_int_distribution<int> nudge(-3, 3);
  std::uniform_real_distribution<double> along(-1.0, 2.0);
  const double offsets[] = {0.0, 1.0, 1e6, -3.7e9, 1e15};
  for (int n = 0; n < 40000; ++n) {
    const double scale = std::ldexp(1.0, scale_exp(rng));
    const double offset = offsets[n % 5];
    const auto random_point = [&] { return Point{offset + scale * unit(rng), offset + scale * unit(rng)}; };
    const Point a = random_point();
    const Point c = random_point();
    expect_exact_and_symmetric(a, random_point(), c);

    const double t = along(rng);
    Point b{a.x + t * (c.x - a.x), a.y + t * (c.y - a.y)};
    for (int k = nudge(rng); k != 0; k += (k < 0 ? 1 : -1)) {
      b.x = std::nextafter(b.x, k < 0 ? -INFINITY : INFINITY);
    }
    expect_exact_and_symmetric(a, b, c);
  }
}

TEST(Orient2d, WellConditionedTriplesReturnThePlainDeterminantBitForBit) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> coord(-100.0, 100.0);
  for (int n = 0; n < 10000; ++n) {
    const Point a{coord(rng), coord(rng)};
    const Point b{coord(rng), coord(rng)};
    const Point c{coord(rng), coord(rng)};
    const double plain = plain_determinant(a, b, c);
    if (std::fabs(plain) < 1e-6) continue;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(orient(a, b, c)), std::bit_cast<std::uint64_t>(plain));
  }
  // A fixed case whose plain determinant is inexact (0.1, 0.2, ... are not representable) and
  // nonetheless returned as computed.
  const Point a{0.1, 0.2};
  const Point b{0.7, 0.3};
  const Point c{0.4, 0.9};
  EXPECT_EQ(std::bit_cast<std::uint64_t>(orient(a, b, c)), std::bit_cast<std::uint64_t>(plain_determinant(a, b, c)));
  EXPECT_GT(orient(a, b, c), 0.0);
}

// detleft = 1 + 3 * 2^-52, detright = 1: |det| / detsum = 3 * 2^-53 * (1 - 2^-51), above the first
// bound 3.3306690621773724e-16 but below (3 + 16 * 2^-53) * 2^-53. The determinant is returned.
TEST(Orient2d, DeterminantBetweenTheTwoFirstBoundsIsReturned) {
  const double det = orient2d(1.0, 1.0, 1.0, 1.0 + 3 * 0x1p-52, 0.0, 0.0);
  EXPECT_EQ(det, 3 * 0x1p-52);
  EXPECT_EQ(orient2d(1.0, 1.0 + 3 * 0x1p-52, 1.0, 1.0, 0.0, 0.0), -3 * 0x1p-52);
}

class Orient2dNaN : public ::testing::TestWithParam<int> {};

TEST_P(Orient2dNaN, AnyNaNCoordinateGivesNaN) {
  // A near-collinear triple, so that a NaN in any position could otherwise reach the adaptive stages.
  double coords[6] = {0.5 + 0x1p-53, 0.5, 12.0, 12.0, 24.0, 24.0};
  coords[GetParam()] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(orient2d(coords[0], coords[1], coords[2], coords[3], coords[4], coords[5])));
}

INSTANTIATE_TEST_SUITE_P(EveryPosition, Orient2dNaN, ::testing::Range(0, 6));

}  // namespace
