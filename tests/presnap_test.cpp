#include "noding/presnap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "noding/presnap_internal.hpp"
#include "noding/snap.hpp"
#include "noding_support.hpp"

namespace ringloom::noding {
namespace {

using testing::describe_lines;
using testing::line;
using testing::same_bits;
using testing::same_lines;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();


// ---- nearest reference vertex ----

struct NearestCase {
  const char* name;
  Coord3D p;
  std::vector<Coord3D> references;
  double squared_tolerance;
  Coord3D expected;
};

class NearestReference : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestReference, PicksTheClosestOtherVertexWhole) {
  const NearestCase& c = GetParam();
  const Coord3D r = nearest_reference_vertex(c.p, c.references, c.squared_tolerance);
  EXPECT_TRUE(same_bits(r.x, c.expected.x) && same_bits(r.y, c.expected.y) && same_bits(r.z, c.expected.z))
      << r.x << " " << r.y << " " << r.z;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestReference,
    ::testing::Values(
        NearestCase{"OwnPositionIsNoCandidate", {1, 0, 5}, {{1, 0, 9}, {1.1, 0, 2}}, 0.0225, {1.1, 0, 2}},
        NearestCase{"NoCandidateKeepsThePointAndItsZ", {0, 0, 7}, {{0, 0, 1}, {5, 5, 0}}, 1.0, {0, 0, 7}},
        NearestCase{"Nearest", {0, 0, 0}, {{0.1, 0, 1}, {0.05, 0, 2}, {0.2, 0, 3}}, 1.0, {0.05, 0, 2}},
        NearestCase{"DistanceTieBySmallerX", {0, 0, 0}, {{0.1, 0, 1}, {-0.1, 0, 2}}, 1.0, {-0.1, 0, 2}},
        NearestCase{"DistanceAndXTieBySmallerY", {0, 0, 0}, {{0, 0.1, 1}, {0, -0.1, 2}}, 1.0, {0, -0.1, 2}},
        NearestCase{"FullTieFirstMet", {0, 0, 0}, {{0.1, 0, 1}, {0.1, 0, 2}}, 1.0, {0.1, 0, 1}},
        NearestCase{"ToleranceIncluded", {0, 0, 0}, {{0.5, 0, 1}}, 0.25, {0.5, 0, 1}},
        NearestCase{"JustOutside", {0, 0, 3}, {{0.5, 0, 1}}, 0.2499999, {0, 0, 3}},
        NearestCase{"NaNPointStays", {kNaN, 0, 3}, {{0, 0, 1}}, 1.0, {kNaN, 0, 3}},
        NearestCase{"NaNReferenceIsNoCandidate", {0, 0, 0}, {{kNaN, 0, 1}, {0.2, 0, 2}}, 1.0, {0.2, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- pre-snap ----

struct PreSnapCase {
  const char* name;
  std::vector<Line3D> input;
  double tolerance;
  std::vector<Line3D> expected;
};

class PreSnap : public ::testing::TestWithParam<PreSnapCase> {};

TEST_P(PreSnap, MovesEndsAndBendsThroughReferenceVertices) {
  const PreSnapCase& c = GetParam();
  for (const ReferenceSearch search : {ReferenceSearch::all_pairs, ReferenceSearch::x_window}) {
    const std::vector<Line3D> out = pre_snap_with(c.input, c.tolerance, search, false).segments;
    EXPECT_TRUE(same_lines(out, c.expected)) << static_cast<int>(search) << ": " << describe_lines(out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreSnap,
    ::testing::Values(
        // The gap is covered from both sides: each end moves onto the other's.
        PreSnapCase{"Gap",
                    {line(0, 0, 1, 0, 1), line(1.1, 0, 2, 0, 2)},
                    0.15,
                    {line(0, 0, 1, 0, 1), line(1, 0, 1.1, 0, 1), line(1, 0, 1.1, 0, 2), line(1.1, 0, 2, 0, 2)}},
        // (5, 0.1) and (5, -0.1) share t = 0.5 on a horizontal segment: the higher y comes first, in
        // either direction of the segment.
        PreSnapCase{"HorizontalTieByYDescending",
                    {line(0, 0, 10, 0, 1), line(5, 0.1, 5, 0.5, 2), line(5, -0.1, 5, -0.5, 3)},
                    0.15,
                    {line(0, 0, 5, 0.1, 1), line(5, 0.1, 5, -0.1, 1), line(5, -0.1, 10, 0, 1), line(5, 0.1, 5, 0.5, 2),
                     line(5, -0.1, 5, -0.5, 3)}},
        PreSnapCase{"HorizontalTieReversedSegment",
                    {line(10, 0, 0, 0, 1), line(5, 0.1, 5, 0.5, 2), line(5, -0.1, 5, -0.5, 3)},
                    0.15,
                    {line(10, 0, 5, 0.1, 1), line(5, 0.1, 5, -0.1, 1), line(5, -0.1, 0, 0, 1), line(5, 0.1, 5, 0.5, 2),
                     line(5, -0.1, 5, -0.5, 3)}},
        // On a vertical segment the same tie goes by x descending.
        PreSnapCase{"VerticalTieByXDescending",
                    {line(0, 0, 0, 10, 1), line(0.1, 5, 0.5, 5, 2), line(-0.1, 5, -0.5, 5, 3)},
                    0.15,
                    {line(0, 0, 0.1, 5, 1), line(0.1, 5, -0.1, 5, 1), line(-0.1, 5, 0, 10, 1), line(0.1, 5, 0.5, 5, 2),
                     line(-0.1, 5, -0.5, 5, 3)}},
        // The crossing point is a reference vertex: both segments bend through it.
        PreSnapCase{"CrossingIsAReferenceVertex",
                    {line(0, 0, 2, 2, 1), line(0, 2, 2, 0, 2)},
                    0.01,
                    {line(0, 0, 1, 1, 1), line(1, 1, 2, 2, 1), line(0, 2, 1, 1, 2), line(1, 1, 2, 0, 2)}},
        // Both ends of the short segment move onto (0.05, 0.02), so it yields nothing; the other
        // segment's start ties between (0, 0) and (0.1, 0) and takes the smaller x.
        PreSnapCase{"EndsOnOneVertexYieldNothing",
                    {line(0, 0, 0.1, 0, 1), line(0.05, 0.02, 0.05, 10, 2)},
                    0.06,
                    {line(0, 0, 0.05, 0.02, 2), line(0.05, 0.02, 0.05, 10, 2)}},
        // A reference vertex's z comes along; an unmoved end keeps its own z although a reference at
        // its place carries a smaller one.
        PreSnapCase{"ZOfReferencesAndOfUnmovedEnds",
                    {line(0, 0, 1, 0, 1, 7, 8), line(1, 0, 2, 0, 2, 3, 4), line(0.5, 0.1, 0.5, 4, 3, 9, 9)},
                    0.15,
                    {line(0, 0, 0.5, 0.1, 1, 7, 9), line(0.5, 0.1, 1, 0, 1, 9, 8), line(1, 0, 2, 0, 2, 3, 4),
                     line(0.5, 0.1, 0.5, 4, 3, 9, 9)}},
        // Points closer than 1e-12 in x and y merge into the earlier one.
        PreSnapCase{"NearlyEqualPointsMerge",
                    {line(0, 0, 1, 0, 1), line(0.5, 1e-13, 0.5, 5, 2), line(0.5 + 5e-13, -1e-13, 0.5 + 5e-13, -5, 3)},
                    1e-6,
                    {line(0, 0, 0.5, 1e-13, 1), line(0.5, 1e-13, 1, 0, 1), line(0.5 + 5e-13, -1e-13, 0.5, 5, 2),
                     line(0.5, 1e-13, 0.5 + 5e-13, -5, 3)}},
        // Nothing to take references from: zero-length segments go, the others stay as they are.
        PreSnapCase{"NoReferenceVertices",
                    {line(kNaN, 0, 1, 0, 1), line(2, 2, 2, 2, 2), line(kInf, 0, 3, 3, 3)},
                    0.5,
                    {line(kNaN, 0, 1, 0, 1), line(kInf, 0, 3, 3, 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreSnap, ToleranceNotAboveZeroLeavesTheSegments) {
  const std::vector<Line3D> input = {line(0, 0, 1, 0, 1), line(1.1, 0, 2, 0, 2), line(3, 3, 3, 3, 3)};
  for (const double tolerance : {0.0, -0.15, kNaN}) EXPECT_TRUE(same_lines(pre_snap(input, tolerance), input));
}

// Jittered near-misses on a coarse lattice, so ends move and segments bend: the x-window search finds
// exactly what testing every reference vertex finds.
TEST(PreSnap, WindowSearchMatchesAllPairs) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> cell(0, 12);
    std::uniform_real_distribution<double> jitter(-0.08, 0.08);
    std::vector<Line3D> input;
    for (int i = 0; i < 300; ++i) {
      const double x = cell(rng), y = cell(rng);
      input.push_back(line(x + jitter(rng), y + jitter(rng), x + cell(rng) % 3 - 1 + jitter(rng),
                          y + cell(rng) % 3 - 1 + jitter(rng), static_cast<std::uint32_t>(i), jitter(rng), jitter(rng)));
    }
    for (const double tolerance : {0.05, 0.2, 1.5}) {
      const std::vector<Line3D> window = pre_snap_with(input, tolerance, ReferenceSearch::x_window, false).segments;
      EXPECT_TRUE(same_lines(window, pre_snap_with(input, tolerance, ReferenceSearch::all_pairs, false).segments))
          << seed << " " << tolerance;
      EXPECT_FALSE(same_lines(window, input));
    }
  }
}

// The bounded pre-snap makes pre_snap's pieces while they stay within the larger of kMostGrowth times
// the reference noding's segments and kLeastPreSnapBound, and says when they would not: a tolerance
// far wider than the line work bends every segment through every crossing.
TEST(PreSnap, BoundedByTheReferenceNoding) {
  struct Case {
    const char* name;
    std::vector<Line3D> input;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"tolerance below the spacing", testing::random_segments_in_a_box(300, 100.0, 9), 1e-3},
      {"tolerance far wider than the line work", testing::random_segments_in_a_box(60, 1e-9, 5), 1e-6},
  };
  for (const Case& c : cases) {
    const std::vector<Line3D> unbounded = pre_snap(c.input, c.tolerance);
    const std::uint64_t reference = SnapNoder{0.0, 10, SnapStrategy::Grid}.node(c.input).size();
    const PreSnapped bounded = pre_snap_within_bound(c.input, c.tolerance);
    EXPECT_EQ(bounded.most_segments, std::max(kMostGrowth * reference, kLeastPreSnapBound)) << c.name;
    EXPECT_EQ(bounded.exceeded, unbounded.size() > bounded.most_segments) << c.name;
    EXPECT_TRUE(same_lines(bounded.segments, bounded.exceeded ? std::vector<Line3D>{} : unbounded)) << c.name;
  }
  EXPECT_TRUE(pre_snap_within_bound(cases[1].input, 1e-6).exceeded);
  EXPECT_FALSE(pre_snap_within_bound(cases[0].input, 1e-3).exceeded);
}

}  // namespace
}  // namespace ringloom::noding
