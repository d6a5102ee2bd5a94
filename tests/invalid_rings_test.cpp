#include "polygonizer/invalid_rings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ring_bits.hpp"

namespace {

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
  expect_rings(ringloom::process_invalid_rings(records({back_and_forth, collinear}), shells),
               {collinear, back_and_forth});  // bounding-box areas 0 and 2500
}

TEST(ProcessInvalidRings, NonFiniteRingsFollowUnchangedInArrivalOrder) {
  const Ring nan_ring{{0, 0, 1}, {kNaN, 0, 2}, {1, 1, 3}, {0, 0, 1}};
  const Ring inf_ring{{0, 0, 0}, {kInf, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  const Ring neg_nan_y{{0, -kNaN, 0}, {1, 0, 0}, {1, 1, 0}, {0, -kNaN, 0}};
  // A huge finite ring that contains the shell is dropped; a small finite one stays, first.
  const Ring small = rect(50, 50, 1e-5, 1e-5);
  const auto result = ringloom::process_invalid_rings(
      records({nan_ring, rect(-1e6, -1e6, 2e6, 2e6), inf_ring, small, neg_nan_y}), records({rect(0, 0, 1, 1)}));
  expect_rings(result, {small, nan_ring, inf_ring, neg_nan_y});
}

TEST(ProcessInvalidRings, NonFiniteZDoesNotMakeARingNonFinite) {
  // The ring with a NaN z is finite in x and y, so it is tested and dropped for containing the shell.
  const Ring nan_z{{-1, -1, kNaN}, {5, -1, 0}, {5, 5, 0}, {-1, 5, 0}, {-1, -1, kNaN}};
  EXPECT_TRUE(ringloom::process_invalid_rings(records({nan_z}), records({rect(0, 0, 1, 1)})).empty());
}

TEST(ProcessInvalidRings, OfTwoIdenticalRingsTheFirstStays) {
  // Area 5e-10; equal keys keep their input order, so the ring tagged z = 1 is tested first.
  const Ring first = rect(10, 10, 1e-5, 5e-5, 1.0);
  const Ring second = rect(10, 10, 1e-5, 5e-5, 2.0);
  expect_rings(ringloom::process_invalid_rings(records({first, second}), kNoShells), {first});
}

TEST(ProcessInvalidRings, TheSmallerOfTwoNestedRingsStays) {
  const Ring larger = rect(10, 10, 2e-5, 4e-5);       // area 8e-10
  const Ring smaller = rect(10.000005, 10.00001, 1e-5, 1e-5);  // area 1e-10, inside, boundaries apart
  expect_rings(ringloom::process_invalid_rings(records({larger, smaller}), kNoShells), {smaller});
}

TEST(ProcessInvalidRings, ARingContainingAShellIsDroppedOneInsideAShellStays) {
  const Ring around = rect(-1, -1, 12, 12);
  const Ring inside = rect(4, 4, 1e-5, 1e-5);
  const Ring elsewhere = rect(50, 50, 3, 3);
  const auto shells = records({rect(20, 20, 1, 1), rect(0, 0, 10, 10)});
  expect_rings(ringloom::process_invalid_rings(records({around, inside, elsewhere}), shells), {inside, elsewhere});
}

TEST(ProcessInvalidRings, KeptRingsComeInAscendingBoundingBoxArea) {
  const Ring big = rect(0, 0, 3, 3);
  const Ring mid = rect(10, 0, 2, 2);
  const Ring tiny = rect(20, 0, 1, 1);
  const Ring flat{{30, 0, 0}, {31, 0, 0}, {30, 0, 0}};  // bounding-box area 0
  expect_rings(ringloom::process_invalid_rings(records({big, mid, tiny, flat}), kNoShells), {flat, tiny, mid, big});
}

TEST(ProcessInvalidRings, ARingIsDroppedForContainingAKeptRingNotAKeptRingForBeingContained) {
  // inner is kept; middle contains it and goes; outer contains inner too and goes, though middle,
  // which it also contains, was dropped before it.
  const Ring inner = rect(4, 4, 1, 1);
  const Ring middle = rect(3, 3, 3, 3);
  const Ring outer = rect(0, 0, 10, 10);
  expect_rings(ringloom::process_invalid_rings(records({outer, middle, inner}), kNoShells), {inner});
}

}  // namespace
