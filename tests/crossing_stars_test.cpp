#include "noding/crossing_stars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "noding/snap_internal.hpp"
#include "noding_support.hpp"

namespace ringloom::testing {
namespace {

using noding::SnapNoder;

// What to add to a star case's diameters.
enum class Extra {
  None,
  Crossings,       // long segments across the star, and segments ending at its centre
  SecondStar,      // a second star elsewhere, some of its diameters crossing the first one's
  NearlyParallel,  // one more diameter about 1e-14 radians off another: no star
  Collinear,       // one more diameter along another, half as long: no star
  SignedZeroEnd,   // one diameter ending at x = -0.0
};

struct StarCase {
  std::string name;
  std::uint64_t seed;
  double grid;
  Coord2D centre;
  double radius;
  Extra extra;
  std::size_t expected_stars;
  double scale = 1.0;  // every coordinate times this power of two
};

// `count` diameters through `centre` at angles pi (k + 1/2) / count, their offsets rounded to
// multiples of 2^-16 so that both ends are exact; z varies along each.
void add_diameters(std::vector<Line3D>& out, Coord2D centre, double radius, int count, std::uint32_t& id) {
  for (int k = 0; k < count; ++k) {
    const double a = std::numbers::pi * (k + 0.5) / count;
    const double dx = std::round(radius * std::cos(a) * 0x1p16) / 0x1p16;
    const double dy = std::round(radius * std::sin(a) * 0x1p16) / 0x1p16;
    out.push_back(line(centre.x + dx, centre.y + dy, centre.x - dx, centre.y - dy, id++, 0.5 * k, -1.0 * k));
  }
}

std::vector<Line3D> star_work(const StarCase& c) {
  std::mt19937_64 rng(c.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Line3D> out;
  std::uint32_t id = 1;
  const Coord2D C = c.centre;
  add_diameters(out, C, c.radius, 300, id);
  switch (c.extra) {
    case Extra::None:
      break;
    case Extra::Crossings:
      for (int k = 0; k < 40; ++k) {
        out.push_back(line(C.x + c.radius * unit(rng), C.y + c.radius * unit(rng), C.x + c.radius * unit(rng),
                           C.y + c.radius * unit(rng), id++));
      }
      for (int k = 0; k < 5; ++k) out.push_back(line(C.x, C.y, C.x + c.radius * unit(rng), C.y + c.radius * unit(rng), id++));
      break;
    case Extra::SecondStar:
      add_diameters(out, {C.x + c.radius, C.y + 0.5 * c.radius}, c.radius, 100, id);
      break;
    case Extra::NearlyParallel: {
      const double dx = out.front().start.x - C.x, dy = out.front().start.y - C.y + 0x1p-36;
      out.push_back(line(C.x + dx, C.y + dy, C.x - dx, C.y - dy, id++));
      break;
    }
    case Extra::Collinear: {
      const Line3D& first = out.front();
      out.push_back(line((first.start.x + C.x) / 2, (first.start.y + C.y) / 2, (first.end.x + C.x) / 2,
                         (first.end.y + C.y) / 2, id++));
      break;
    }
    case Extra::SignedZeroEnd:
      out.push_back(line(C.x + C.x, C.y + 3.0, -0.0, C.y - 3.0, id++));
      break;
  }
  for (int k = 0; k < 300; ++k) {
    const double x = C.x + 3.0 * c.radius + unit(rng) * c.radius, y = C.y + unit(rng) * c.radius;
    out.push_back(line(x, y, x + unit(rng), y + unit(rng), id++));
  }
  for (Line3D& s : out) {
    for (double* v : {&s.start.x, &s.start.y, &s.end.x, &s.end.y}) *v *= c.scale;
  }
  return out;
}

class CrossingStarNoding : public ::testing::TestWithParam<StarCase> {};

// Giving a star's members their centre without intersecting their pairs gives the bits
// intersecting every pair gives, pass after pass.
TEST_P(CrossingStarNoding, GivesThePairByPairResult) {
  const StarCase& c = GetParam();
  const SnapNoder noder{c.grid, 10, SnapStrategy::Grid};
  const std::vector<Line3D> input = star_work(c);
  EXPECT_TRUE(grouped_noding_gives_pairwise_result(noder, input));
  EXPECT_GT(noder.node(input).size(), input.size());
  EXPECT_EQ(noding::find_crossing_stars(first_pass_input(noder, input), noder).size(), c.expected_stars);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossingStarNoding,
    ::testing::Values(StarCase{"AtOrigin", 1, 1e-10, {0.0, 0.0}, 1000.0, Extra::None, 1},
                      // Snapped to a decimal grid, these ends are no longer exactly symmetric about one point.
                      StarCase{"SnappedOffCentre", 2, 1e-10, {517.25, -33.5}, 1000.0, Extra::None, 0},
                      StarCase{"NoSnap", 3, 0.0, {517.25, -33.5}, 1000.0, Extra::Crossings, 1},
                      StarCase{"Crossings", 4, 1e-10, {0.0, 12.0}, 1000.0, Extra::Crossings, 1},
                      StarCase{"CoarseGrid", 5, 0.5, {10.0, 20.0}, 1000.0, Extra::Crossings, 1},
                      StarCase{"TwoStars", 6, 0.0, {-40.0, 7.0}, 100.0, Extra::SecondStar, 2},
                      StarCase{"NearlyParallel", 7, 0.0, {3.0, 4.0}, 1000.0, Extra::NearlyParallel, 0},
                      StarCase{"Collinear", 8, 0.0, {3.0, 4.0}, 1000.0, Extra::Collinear, 0},
                      StarCase{"SignedZeroEnd", 9, 1e-10, {5.0, 0.0}, 4.0, Extra::SignedZeroEnd, 1},
                      StarCase{"Tiny", 10, 0.0, {1.0, -2.0}, 100.0, Extra::Crossings, 1, 0x1p-90},
                      StarCase{"Huge", 11, 0.0, {1.0, -2.0}, 100.0, Extra::Crossings, 1, 0x1p90}),
    [](const ::testing::TestParamInfo<StarCase>& info) { return info.param.name; });

TEST(CrossingStarNoding, ResultDoesNotDependOnTheWorkerCount) {
  const StarCase c{"", 12, 1e-10, {517.25, -33.5}, 1000.0, Extra::Crossings, 1};
  const std::vector<Line3D> input = star_work(c);
  EXPECT_TRUE(noding_ignores_worker_count(SnapNoder{c.grid, 10, SnapStrategy::Grid}, input));
}

// The star names its members ascending and its centre as the pairs report it: a zero coordinate
// as +0.0 whatever the signs of the ends' coordinates.
TEST(FindCrossingStars, NamesMembersAndTheCentreThePairsReport) {
  const SnapNoder noder{1e-10, 10, SnapStrategy::Grid};
  const StarCase c{"", 13, 1e-10, {0.0, 0.0}, 1000.0, Extra::None, 1};
  const std::vector<Line3D> segments = first_pass_input(noder, star_work(c));
  const std::vector<noding::CrossingStar> stars = noding::find_crossing_stars(segments, noder);
  ASSERT_EQ(stars.size(), 1u);
  EXPECT_EQ(stars[0].members.size(), 300u);
  EXPECT_TRUE(std::is_sorted(stars[0].members.begin(), stars[0].members.end()));
  EXPECT_TRUE(same_bits(stars[0].centre.x, 0.0) && same_bits(stars[0].centre.y, 0.0));
  const Line3D& a = segments[stars[0].members[0]];
  const Line3D& b = segments[stars[0].members[1]];
  const platform::SegmentIntersection hit = noding::intersect_lines(a, b);
  EXPECT_TRUE(same_bits(hit.first.x, stars[0].centre.x) && same_bits(hit.first.y, stars[0].centre.y));
}

}  // namespace
}  // namespace ringloom::testing
