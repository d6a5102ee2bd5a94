#include "polygonizer/invalid_rings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "platform/geos_geometry.hpp"
#include "ring_bits.hpp"

namespace {

using ringloom::Coord2D;
using ringloom::Coord3D;
using ringloom::Polygon3D;
using Ring = std::vector<Coord3D>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A closed counter-clockwise rectangle; z tags the ring so equal 2-D rings can be told apart.
Ring rect(double x, double y, double w, double h, double z = 0.0) {
  return {{x, y, z}, {x + w, y, z}, {x + w, y + h, z}, {x, y + h, z}, {x, y, z}};
}

Polygon3D ring_record(Ring exterior) {
  Polygon3D p;
  p.exterior_line_ids.assign(exterior.empty() ? 0 : exterior.size() - 1, 1);
  p.exterior = std::move(exterior);
  return p;
}

std::vector<Polygon3D> records(const std::vector<Ring>& rings) {
  std::vector<Polygon3D> out;
  for (const Ring& r : rings) out.push_back(ring_record(r));
  return out;
}

void expect_rings(const std::vector<Ring>& actual, const std::vector<Ring>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(ringloom::test_support::same_ring(actual[i], expected[i])) << "ring " << i;
  }
}

const std::vector<Polygon3D> kNoShells;

TEST(ProcessInvalidRings, NoInvalidRingsGiveNothing) {
  EXPECT_TRUE(ringloom::process_invalid_rings({}, records({rect(0, 0, 1, 1)})).empty());
}

TEST(ProcessInvalidRings, RingsWithEmptyInteriorsStayWhateverShellsExist) {
  const Ring back_and_forth{{0, 0, 0}, {50, 50, 0}, {0, 0, 0}};
  const Ring collinear{{-5, 1, 0}, {5, 1, 0}, {20, 1, 0}, {-5, 1, 0}};
  // One shell lies on the collinear ring's line, one under the bridge, one far off.
  const auto shells = records({rect(0, 0, 2, 2), rect(10, 10, 1, 1), rect(100, 100, 1, 1)});
  expect_rings(ringloom::process_invalid_rings({back_and_forth, collinear}, shells),
               {collinear, back_and_forth});  // bounding-box areas 0 and 2500
}

TEST(ProcessInvalidRings, NonFiniteRingsFollowUnchangedInArrivalOrder) {
  const Ring nan_ring{{0, 0, 1}, {kNaN, 0, 2}, {1, 1, 3}, {0, 0, 1}};
  const Ring inf_ring{{0, 0, 0}, {kInf, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  const Ring neg_nan_y{{0, -kNaN, 0}, {1, 0, 0}, {1, 1, 0}, {0, -kNaN, 0}};
  // A huge finite ring that contains the shell is dropped; a small finite one stays, first.
  const Ring small = rect(50, 50, 1e-5, 1e-5);
  const auto result = ringloom::process_invalid_rings({nan_ring, rect(-1e6, -1e6, 2e6, 2e6), inf_ring, small, neg_nan_y},
                                                      records({rect(0, 0, 1, 1)}));
  expect_rings(result, {small, nan_ring, inf_ring, neg_nan_y});
}

TEST(ProcessInvalidRings, NonFiniteZDoesNotMakeARingNonFinite) {
  // The ring with a NaN z is finite in x and y, so it is tested and dropped for containing the shell.
  const Ring nan_z{{-1, -1, kNaN}, {5, -1, 0}, {5, 5, 0}, {-1, 5, 0}, {-1, -1, kNaN}};
  EXPECT_TRUE(ringloom::process_invalid_rings({nan_z}, records({rect(0, 0, 1, 1)})).empty());
}

TEST(ProcessInvalidRings, OfTwoIdenticalRingsTheFirstStays) {
  // Area 5e-10; equal keys keep their input order, so the ring tagged z = 1 is tested first.
  const Ring first = rect(10, 10, 1e-5, 5e-5, 1.0);
  const Ring second = rect(10, 10, 1e-5, 5e-5, 2.0);
  expect_rings(ringloom::process_invalid_rings({first, second}, kNoShells), {first});
}

TEST(ProcessInvalidRings, TheSmallerOfTwoNestedRingsStays) {
  const Ring larger = rect(10, 10, 2e-5, 4e-5);       // area 8e-10
  const Ring smaller = rect(10.000005, 10.00001, 1e-5, 1e-5);  // area 1e-10, inside, boundaries apart
  expect_rings(ringloom::process_invalid_rings({larger, smaller}, kNoShells), {smaller});
}

TEST(ProcessInvalidRings, ARingContainingAShellIsDroppedOneInsideAShellStays) {
  const Ring around = rect(-1, -1, 12, 12);
  const Ring inside = rect(4, 4, 1e-5, 1e-5);
  const Ring elsewhere = rect(50, 50, 3, 3);
  const auto shells = records({rect(20, 20, 1, 1), rect(0, 0, 10, 10)});
  expect_rings(ringloom::process_invalid_rings({around, inside, elsewhere}, shells), {inside, elsewhere});
}

TEST(ProcessInvalidRings, KeptRingsComeInAscendingBoundingBoxArea) {
  const Ring big = rect(0, 0, 3, 3);
  const Ring mid = rect(10, 0, 2, 2);
  const Ring tiny = rect(20, 0, 1, 1);
  const Ring flat{{30, 0, 0}, {31, 0, 0}, {30, 0, 0}};  // bounding-box area 0
  expect_rings(ringloom::process_invalid_rings({big, mid, tiny, flat}, kNoShells), {flat, tiny, mid, big});
}

TEST(ProcessInvalidRings, ARingIsDroppedForContainingAKeptRingNotAKeptRingForBeingContained) {
  // inner is kept; middle contains it and goes; outer contains inner too and goes, though middle,
  // which it also contains, was dropped before it.
  const Ring inner = rect(4, 4, 1, 1);
  const Ring middle = rect(3, 3, 3, 3);
  const Ring outer = rect(0, 0, 10, 10);
  expect_rings(ringloom::process_invalid_rings({outer, middle, inner}, kNoShells), {inner});
}

TEST(ProcessInvalidRings, RingsWithEmptyInteriorsStayThoughGeosTakesThemForContainers) {
  // GEOS relates these collapsed polygons as if they had an interior: it answers that the triangle
  // walked both ways contains the triangle, and that the tree walked round contains its copy. Their
  // interiors are empty, so they contain nothing and stay.
  const Ring both_ways{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}, {0, 4, 0}, {4, 0, 0}, {0, 0, 0}};
  const Ring tree{{10, 0, 1}, {12, 0, 1}, {12, 2, 1}, {12, 0, 1}, {10, 0, 1}};
  const Ring tree_copy{{10, 0, 2}, {12, 0, 2}, {12, 2, 2}, {12, 0, 2}, {10, 0, 2}};
  const Ring triangle{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}};
  const auto shells = records({triangle});
  expect_rings(ringloom::process_invalid_rings({both_ways, tree, tree_copy}, shells),
               {tree, tree_copy, both_ways});  // bounding-box areas 4, 4 and 16
}

TEST(ProcessInvalidRings, RingsOfZeroOrTinyAreaThatBoundAreaAreStillTested) {
  // A bow-tie has signed area 0 but two lobes; the one on the left holds a shell.
  const Ring bow_tie{{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}};
  // A sliver of area 5e-13 around a kept tiny square.
  const Ring sliver{{20, 0, 0}, {21, 0, 0}, {21, 1e-12, 0}, {20, 1e-12, 0}, {20, 0, 0}};
  const Ring tiny{{20.25, 2.5e-13, 0}, {20.5, 2.5e-13, 0}, {20.5, 5e-13, 0}, {20.25, 5e-13, 0}, {20.25, 2.5e-13, 0}};
  const auto shells = records({rect(0.2, 1, 0.5, 1)});
  expect_rings(ringloom::process_invalid_rings({bow_tie, sliver, tiny}, shells), {tiny});
}

// ---- The empty-interior test ----

struct InteriorCase {
  const char* name;
  std::vector<Coord2D> ring;
  bool empty;
};

class RingInteriorIsEmpty : public ::testing::TestWithParam<InteriorCase> {};

TEST_P(RingInteriorIsEmpty, TellsRingsThatBoundNoArea) {
  EXPECT_EQ(ringloom::ring_interior_is_empty(GetParam().ring), GetParam().empty);
}

constexpr double kHuge = 0x1p200;
constexpr double kTiny = 0x1p-200;

INSTANTIATE_TEST_SUITE_P(
    Cases, RingInteriorIsEmpty,
    ::testing::Values(
        InteriorCase{"empty", {}, true},
        InteriorCase{"one_point", {{1, 1}}, true},
        InteriorCase{"bridge", {{0, 0}, {1, 2}, {0, 0}}, true},
        InteriorCase{"bridge_with_signed_zeros", {{0, -0.0}, {1, 2}, {-0.0, 0}}, true},
        InteriorCase{"tree_walked_round", {{0, 0}, {2, 0}, {2, 2}, {2, 0}, {4, 1}, {2, 0}, {0, 0}}, true},
        InteriorCase{"triangle_both_ways", {{0, 0}, {4, 0}, {0, 4}, {0, 0}, {0, 4}, {4, 0}, {0, 0}}, true},
        InteriorCase{"edge_twice_each_way", {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}}, true},
        InteriorCase{"repeated_points", {{0, 0}, {0, 0}, {3, 1}, {3, 1}, {0, 0}}, true},
        InteriorCase{"open_bridge_closed_by_its_last_edge", {{0, 0}, {1, 1}}, true},
        InteriorCase{"collinear_overlapping", {{0, 0}, {2, 2}, {5, 5}, {0, 0}}, true},
        InteriorCase{"collinear_zigzag", {{-1, 3}, {2, 0}, {0, 2}, {3, -1}, {-1, 3}}, true},
        InteriorCase{"collinear_huge_by_edges", {{0, 0}, {kHuge, kHuge}, {0, 0}}, true},
        InteriorCase{"collinear_huge_not_decided", {{0, 0}, {kHuge, kHuge}, {3 * kHuge, 3 * kHuge}, {0, 0}}, false},
        InteriorCase{"collinear_tiny_not_decided", {{0, 0}, {kTiny, kTiny}, {3 * kTiny, 3 * kTiny}, {0, 0}}, false},
        InteriorCase{"triangle_tiny_not_decided", {{0, 0}, {kTiny, 0}, {0, kTiny}, {0, 0}}, false},
        InteriorCase{"triangle", {{0, 0}, {4, 0}, {0, 4}, {0, 0}}, false},
        InteriorCase{"sliver_of_area_1e_minus_13", {{0, 0}, {1, 0}, {1, 1e-13}, {0, 1e-13}, {0, 0}}, false},
        InteriorCase{"nearly_collinear", {{0, 0}, {1, 1}, {2, 2.0000000000000004}, {0, 0}}, false},
        InteriorCase{"bow_tie_of_zero_signed_area", {{0, 0}, {4, 4}, {4, 0}, {0, 4}, {0, 0}}, false},
        InteriorCase{"triangle_twice_one_way", {{0, 0}, {4, 0}, {0, 4}, {0, 0}, {4, 0}, {0, 4}, {0, 0}}, false},
        InteriorCase{"edge_twice_one_way", {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {2, 1}, {0, 0}}, false}),
    [](const ::testing::TestParamInfo<InteriorCase>& info) { return info.param.name; });

// ---- The filter against a plain statement of its rule ----

// How a random ring was made, which is what the reference goes by.
struct MadeRing {
  Ring ring;
  bool empty_interior;
};

// The rule itself, pair by pair: by ascending bounding-box area (input order among equal areas), a
// ring that bounds area is dropped when GEOS finds that it contains a kept ring or a shell; a ring
// made to bound none is kept.
std::vector<Ring> reference_filter(const std::vector<MadeRing>& rings, const std::vector<Ring>& shells) {
  const auto polygon = [](const Ring& r) { return ring_record(r).to_polygon_2d(); };
  const auto box_area = [](const Ring& r) {
    double x0 = r[0].x, x1 = r[0].x, y0 = r[0].y, y1 = r[0].y;
    for (const Coord3D& c : r) x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
    return (x1 - x0) * (y1 - y0);
  };
  std::vector<std::size_t> order(rings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return box_area(rings[a].ring) < box_area(rings[b].ring); });
  std::vector<Ring> kept;
  for (const std::size_t i : order) {
    const MadeRing& r = rings[i];
    bool dropped = false;
    if (!r.empty_interior) {
      const auto p = polygon(r.ring);
      for (const Ring& k : kept) dropped = dropped || ringloom::platform::polygon_contains(p, polygon(k));
      for (const Ring& s : shells) dropped = dropped || ringloom::platform::polygon_contains(p, polygon(s));
    }
    if (!dropped) kept.push_back(r.ring);
  }
  return kept;
}

// Random rings on a small grid, so that rings and shells touch, overlap, coincide and nest: bridges,
// paths walked out and back, cycles walked both ways and collinear rings (no interior), and
// rectangles, triangles and bow-ties of every size (some of them copies of shells or of each other).
struct RandomRings {
  std::mt19937_64 rng;
  explicit RandomRings(std::uint64_t seed) : rng(seed) {}

  double coordinate() { return static_cast<double>(rng() % 9); }
  Coord3D point(double z) { return {coordinate(), coordinate(), z}; }
  Ring rectangle(double z) {
    const double x = coordinate(), y = coordinate();
    return rect(x, y, 1.0 + static_cast<double>(rng() % 5), 1.0 + static_cast<double>(rng() % 5), z);
  }

  MadeRing ring(const std::vector<Ring>& shells, const std::vector<MadeRing>& made, double z) {
    Ring r;
    switch (rng() % 9) {
      case 0:  // a bridge
        r = {point(z), point(z)};
        r.push_back(r[0]);
        return {r, true};
      case 1: {  // a path walked out and back
        const std::size_t n = 2 + rng() % 4;
        for (std::size_t i = 0; i < n; ++i) r.push_back(point(z));
        for (std::size_t i = n - 1; i-- > 0;) r.push_back(r[i]);
        return {r, true};
      }
      case 2: {  // a cycle walked one way, then back
        const std::size_t n = 3 + rng() % 3;
        for (std::size_t i = 0; i < n; ++i) r.push_back(point(z));
        r.push_back(r[0]);
        for (std::size_t i = n; i-- > 0;) r.push_back(r[i]);
        return {r, true};
      }
      case 3: {  // collinear points in any order
        const Coord3D o = point(z);
        const double dx = static_cast<double>(rng() % 3), dy = static_cast<double>(rng() % 3) - 1.0;
        for (int i = 0; i < 4; ++i) {
          const double t = static_cast<double>(rng() % 5);
          r.push_back({o.x + t * dx, o.y + t * dy, z});
        }
        r.push_back(r[0]);
        return {r, true};
      }
      case 4: {  // a bow-tie
        const double x = coordinate(), y = coordinate(), w = 1.0 + static_cast<double>(rng() % 4);
        return {{{x, y, z}, {x + w, y + w, z}, {x + w, y, z}, {x, y + w, z}, {x, y, z}}, false};
      }
      case 5: {  // a triangle, either way round
        const Coord3D a = point(z);
        const double w = 1.0 + static_cast<double>(rng() % 4), h = 1.0 + static_cast<double>(rng() % 4);
        const double shift = static_cast<double>(rng() % 5) - 2.0;
        r = {a, {a.x + w, a.y, z}, {a.x + shift, a.y + h, z}};
        if (rng() % 2 == 0) std::swap(r[1], r[2]);
        r.push_back(r[0]);
        return {r, false};
      }
      case 6:  // a copy of a shell or of an earlier ring
        if (!shells.empty() && rng() % 2 == 0) {
          r = shells[rng() % shells.size()];
          for (Coord3D& c : r) c.z = z;
          return {r, false};
        }
        if (!made.empty()) {
          MadeRing copy = made[rng() % made.size()];
          for (Coord3D& c : copy.ring) c.z = z;
          return copy;
        }
        [[fallthrough]];
      default: {  // a rectangle, either way round
        r = rectangle(z);
        if (rng() % 2 == 0) std::reverse(r.begin(), r.end());
        return {r, false};
      }
    }
  }
};

class InvalidRingFilter : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(InvalidRingFilter, KeepsWhatTheRuleKeepsInItsOrder) {
  RandomRings random(GetParam());
  std::vector<Ring> shells;
  const std::size_t shell_count = random.rng() % 6;
  for (std::size_t i = 0; i < shell_count; ++i) shells.push_back(random.rectangle(0.0));
  std::vector<MadeRing> made;
  const std::size_t ring_count = 1 + random.rng() % 40;
  for (std::size_t i = 0; i < ring_count; ++i) made.push_back(random.ring(shells, made, static_cast<double>(i)));

  std::vector<Ring> input;
  for (const MadeRing& m : made) input.push_back(m.ring);
  expect_rings(ringloom::process_invalid_rings(std::move(input), records(shells)), reference_filter(made, shells));
}

INSTANTIATE_TEST_SUITE_P(Seeds, InvalidRingFilter, ::testing::Range<std::uint64_t>(1, 301));

}  // namespace
