#include "noding/snap.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "noding/presnap.hpp"
#include "noding/snap_internal.hpp"
#include "float_order.hpp"
#include "noding_support.hpp"

namespace ringloom::noding {
namespace {

using testing::same_bits;
using testing::same_line;
using testing::same_lines;
using testing::same_splits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
const double kSnapped1e299 = std::ldexp((std::ldexp(1e299, -64) / 1e-10) * 1e-10, 64);

Line3D seg(double x0, double y0, double x1, double y1, std::uint32_t id = 0, double z0 = 0.0, double z1 = 0.0) {
  return testing::seg_z(x0, y0, x1, y1, id, z0, z1);
}

std::string describe(const std::vector<Line3D>& lines) {
  std::ostringstream out;
  for (const Line3D& l : lines)
    out << "(" << l.start.x << "," << l.start.y << ")-(" << l.end.x << "," << l.end.y << ")#" << l.line_id << " ";
  return out.str();
}

SnapNoder noder(double g, std::uint64_t passes = 10, SnapStrategy strategy = SnapStrategy::Grid) {
  return SnapNoder{g, passes, strategy};
}

// ---- snapping formulas ----

struct SnapCase {
  const char* name;
  double v, g;
  double grid, geos_compat;
};

class SnapFormula : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapFormula, BothStrategies) {
  const SnapCase& c = GetParam();
  const double grid = snap_coordinate(c.v, c.g, SnapStrategy::Grid);
  const double geos = snap_coordinate(c.v, c.g, SnapStrategy::GeosCompat);
  if (std::isnan(c.grid)) {
    EXPECT_TRUE(std::isnan(grid));
    EXPECT_TRUE(std::isnan(geos));
  } else {
    EXPECT_TRUE(same_bits(grid, c.grid)) << grid;
    EXPECT_TRUE(same_bits(geos, c.geos_compat)) << geos;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapFormula,
    ::testing::Values(SnapCase{"HalfUp", 2.5, 1.0, 3.0, 3.0}, SnapCase{"HalfDownAwayFromZero", -2.5, 1.0, -3.0, -3.0},
                      SnapCase{"SmallNegativeToNegativeZero", -0.3, 1.0, -0.0, -0.0},
                      // q + 0.5 rounds up to 1.0 in floating point under GeosCompat only.
                      SnapCase{"JustBelowHalf", 0.49999999999999994, 1.0, 0.0, 1.0},
                      SnapCase{"NegativeGridAsAbsolute", 2.6, -0.5, 2.5, 2.5},
                      SnapCase{"FineGrid", 0.123456789, 1e-3, 123.0 * 1e-3, 123.0 * 1e-3},
                      SnapCase{"NaNGrid", 1.0, kNaN, kNaN, kNaN}, SnapCase{"InfiniteGrid", 1.0, kInf, kNaN, kNaN},
                      // v / g overflows: the value the formula has without the overflow (computed here
                      // with v scaled instead of g). Every double is a multiple of 2^-1074.
                      SnapCase{"DenormalGridKeepsTheValue", 0.7, kDenormMin, 0.7, 0.7},
                      SnapCase{"QuotientBeyondTheFloatRange", 1e299, 1e-10, kSnapped1e299, kSnapped1e299},
                      SnapCase{"NegativeQuotientBeyondTheFloatRange", -1e299, 1e-10, -kSnapped1e299, -kSnapped1e299},
                      // The grid point 2e308 nearest to the largest double is beyond the float range.
                      SnapCase{"GridPointBeyondTheFloatRange", kMax, 1e308, kInf, kInf}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- normalisation ----

TEST(NormalizeAndDedup, OrientsByXThenByYWhenXIsNearlyEqual) {
  std::vector<Line3D> segs = {seg(0, 0, 0, -1, 1), seg(5e-13, 3, 0, 1, 2), seg(0, 3, 5e-13, 1, 3), seg(4, 0, 2, 9, 4),
                              seg(1, 5, 2, 0, 5)};
  SnapNoder::normalize_and_dedup(segs);
  const std::vector<Line3D> expected = {seg(0, -1, 0, 0, 1), seg(0, 1, 5e-13, 3, 2), seg(5e-13, 1, 0, 3, 3),
                                        seg(1, 5, 2, 0, 5), seg(2, 9, 4, 0, 4)};
  EXPECT_TRUE(same_lines(segs, expected)) << describe(segs);
}

TEST(NormalizeAndDedup, DropsNonFiniteAndKeepsTheFirstOfEqualSegments) {
  std::vector<Line3D> segs = {seg(1, 1, 0, 0, 7),      seg(0, 0, 1, 1, 8),         seg(kNaN, 0, 1, 1, 9),
                              seg(0, 0, 1, kInf, 10),  seg(0, 0, 1, 1, 11, 0, 5),  seg(0, 0, 1, 1, 12, kNaN),
                              seg(0, 0, 1, 1, 13, kNaN), seg(-0.0, 0, 1, 1, 14)};
  SnapNoder::normalize_and_dedup(segs);
  // -0.0 sorts before +0.0, so 14 comes first and absorbs 7 (reversed) and 8, which equal it
  // numerically; z = 5 differs; a NaN z never matches.
  ASSERT_EQ(segs.size(), 4u) << describe(segs);
  EXPECT_EQ(segs[0].line_id, 14u);
  EXPECT_EQ(segs[1].line_id, 11u);
  EXPECT_EQ(segs[2].line_id, 12u);
  EXPECT_EQ(segs[3].line_id, 13u);
}

// ---- the record rule ----

struct RecordCase {
  const char* name;
  double g;
  std::vector<Line3D> pair;  // segment 0 is intersected first
  std::vector<SplitPoint> expected;
};

class RecordRule : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRule, RecordsEachPointForEachSegmentUnlessItIsItsOwnEnd) {
  const RecordCase& c = GetParam();
  std::vector<SplitPoint> out;
  noder(c.g).record_intersection(0, 1, c.pair, intersect_lines(c.pair[0], c.pair[1]), out);
  EXPECT_TRUE(same_splits(out, c.expected)) << out.size();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRule,
    ::testing::Values(
        // The touching segment's endpoint is its own: only the touched one records it.
        RecordCase{"TJunction", 0.0, {seg(0, 0, 4, 0, 0, 10, 30), seg(1, -1, 1, 0, 0, 5, 5)}, {{0, {1, 0, 15}}}},
        RecordCase{"Crossing", 0.0, {seg(0, 0, 4, 0, 0, 10, 30), seg(2, -2, 2, 2, 0, 0, 8)},
                   {{0, {2, 0, 20}}, {1, {2, 0, 4}}}},
        // (0.5, 0.4) snaps to (1, 0), off both segments: segment 0 takes the z at t = 1; for segment 1
        // the point projects before its start, so t clamps to 0.
        RecordCase{"SnappedOffBoth", 1.0, {seg(0, 0.4, 1, 0.4, 0, 1, 3), seg(0.5, 0.2, 0.5, 1, 0, 2, 6)},
                   {{0, {1, 0, 3}}, {1, {1, 0, 2}}}},
        // S = (1, 0) is segment 1's own end, E = (2, 0) segment 0's own end.
        RecordCase{"Overlap", 0.0, {seg(0, 0, 2, 0), seg(3, 0, 1, 0)}, {{0, {1, 0, 0}}, {1, {2, 0, 0}}}},
        // A degenerate segment (squared length below 1e-18) takes its start z.
        RecordCase{"TinySegmentTakesItsStartZ", 0.0, {seg(0, 0, 4e-10, 0, 0, 1, 9), seg(2e-10, -1, 2e-10, 0)},
                   {{0, {2e-10, 0, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the all-pairs finder against a plain double loop ----

std::vector<Line3D> random_segments(std::uint32_t seed, std::size_t n, double extent, double max_len) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(0.0, extent);
  std::uniform_real_distribution<double> step(-max_len, max_len);
  std::vector<Line3D> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pos(rng), y = pos(rng);
    out.push_back(seg(x, y, x + step(rng), y + step(rng), static_cast<std::uint32_t>(i), pos(rng), pos(rng)));
  }
  return out;
}

class AllPairs : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AllPairs, FindsWhatEveryPairGivesInPairOrder) {
  const std::vector<Line3D> segs = random_segments(static_cast<std::uint32_t>(GetParam()), GetParam(), 10.0, 4.0);
  const SnapNoder n = noder(1e-3);
  std::vector<SplitPoint> expected;
  for (std::size_t i = 0; i < segs.size(); ++i)
    for (std::size_t j = i + 1; j < segs.size(); ++j) n.record_intersection(i, j, segs, intersect_lines(segs[i], segs[j]), expected);
  const std::vector<SplitPoint> found = n.find_splits_simd(segs);
  EXPECT_TRUE(same_splits(found, expected)) << found.size() << " vs " << expected.size();
  if (GetParam() >= 20) {
    EXPECT_FALSE(found.empty());
  }
}

// Sizes around the scalar head and the padded tail of the blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, AllPairs, ::testing::Values(0, 1, 2, 5, 6, 7, 8, 9, 13, 64, 255));

// ---- node ----

TEST(SnapNode, DropsEverythingThatIsNotFiniteOrHasNoLength) {
  EXPECT_TRUE(noder(1.0).node({}).empty());
  EXPECT_TRUE(noder(0.0).node({seg(kNaN, 0, 1, 1), seg(0, kInf, 1, 1), seg(2, 2, 2, 2)}).empty());
  // Both ends snap onto the same grid point.
  EXPECT_TRUE(noder(1.0).node({seg(0.1, 0.1, 0.2, -0.2), seg(5.4, 5, 4.6, 5)}).empty());
  // A NaN or infinite grid turns every coordinate into NaN.
  EXPECT_TRUE(noder(kNaN).node({seg(0, 0, 1, 1)}).empty());
  EXPECT_TRUE(noder(kInf).node({seg(0, 0, 1, 1)}).empty());
  EXPECT_TRUE(noder(-kInf).node({seg(0, 0, 1, 1)}).empty());
}

TEST(SnapNode, SnappedDuplicatesCollapseAndTheFirstKeepsItsId) {
  const auto out = noder(1.0).node({seg(0.1, 0, 2, 1.2, 4), seg(2.3, 0.9, 0.2, 0.1, 5), seg(0, 0, 2, 1, 6, 0, 1)});
  ASSERT_EQ(out.size(), 2u) << describe(out);
  EXPECT_EQ(out[0].line_id, 4u);
  EXPECT_EQ(out[1].line_id, 6u);
}

TEST(SnapNode, ZeroPassesReturnTheSnappedNormalisedList) {
  const auto out = noder(1.0, 0).node({seg(2.2, 0, 0.1, 0), seg(1, -1.4, 1, 1)});
  const std::vector<Line3D> expected = {seg(0, 0, 2, 0), seg(1, -1, 1, 1)};
  EXPECT_TRUE(same_lines(out, expected)) << describe(out);
}

struct NodeCase {
  const char* name;
  double g;
  std::vector<Line3D> input;
  std::vector<Line3D> expected;
};

class SnapNodeCases : public ::testing::TestWithParam<NodeCase> {};

TEST_P(SnapNodeCases, GivesTheNodedList) {
  const NodeCase& c = GetParam();
  const auto out = noder(c.g).node(c.input);
  EXPECT_TRUE(same_lines(out, c.expected)) << describe(out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapNodeCases,
    ::testing::Values(
        NodeCase{"Crossing", 0.0, {seg(0, 0, 2, 2, 1), seg(0, 2, 2, 0, 2)},
                 {seg(0, 0, 1, 1, 1), seg(0, 2, 1, 1, 2), seg(1, 1, 2, 0, 2), seg(1, 1, 2, 2, 1)}},
        // Only the touched segment is split.
        NodeCase{"TJunction", 0.0, {seg(0, 0, 4, 0, 1), seg(1, 0, 1, 3, 2)},
                 {seg(0, 0, 1, 0, 1), seg(1, 0, 1, 3, 2), seg(1, 0, 4, 0, 1)}},
        // Each split at the overlap ends that are not its own; the shared middle keeps A's id.
        NodeCase{"CollinearOverlap", 0.0, {seg(0, 0, 2, 0, 1), seg(1, 0, 3, 0, 2)},
                 {seg(0, 0, 1, 0, 1), seg(1, 0, 2, 0, 1), seg(2, 0, 3, 0, 2)}},
        NodeCase{"Containment", 0.0, {seg(3, 0, 0, 0, 1), seg(1, 0, 2, 0, 2)},
                 {seg(0, 0, 1, 0, 1), seg(1, 0, 2, 0, 1), seg(2, 0, 3, 0, 1)}},
        // Three pairwise crossings at integer points: 6 split points, so a second pass runs and finds
        // nothing more.
        NodeCase{"ThreeCrossings", 1.0, {seg(-1, 0, 5, 0, 1), seg(0, -1, 3, 2, 2), seg(4, -1, 1, 2, 3)},
                 {seg(-1, 0, 1, 0, 1), seg(0, -1, 1, 0, 2), seg(1, 0, 2, 1, 2), seg(1, 0, 3, 0, 1), seg(1, 2, 2, 1, 3),
                  seg(2, 1, 3, 0, 3), seg(2, 1, 3, 2, 2), seg(3, 0, 4, -1, 3), seg(3, 0, 5, 0, 1)}},
        // The crossing (5, 0.5) snaps to (5, 1).
        NodeCase{"SnappedCrossing", 1.0, {seg(0, 0, 10, 1, 1), seg(0, 1, 10, 0, 2)},
                 {seg(0, 0, 5, 1, 1), seg(0, 1, 5, 1, 2), seg(5, 1, 10, 0, 2), seg(5, 1, 10, 1, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnapNode, SplitPointsCarryInterpolatedZ) {
  const auto out = noder(0.0).node({seg(0, 0, 4, 0, 1, 0, 8), seg(1, -1, 1, 1, 2, 3, 3)});
  ASSERT_EQ(out.size(), 4u) << describe(out);
  EXPECT_EQ(out[0].end.z, 2.0);    // (0,0)-(1,0) of segment 1
  EXPECT_EQ(out[1].end.z, 3.0);    // (1,-1)-(1,0) of segment 2
  EXPECT_EQ(out[3].start.z, 2.0);  // (1,0)-(4,0)
}

// After the snapped crossing above, the piece (5,1)-(10,1) passes through (7,1), the end of a third
// segment. Only a second pass sees it, and a second pass runs only when the first found 3 or more
// split points: here 2, unless another crossing far away adds 2 more.
TEST(SnapNode, ASecondPassRunsOnlyAfterThreeOrMoreSplitPoints) {
  std::vector<Line3D> input = {seg(0, 0, 10, 1, 1), seg(0, 1, 10, 0, 2), seg(7, 1, 7, 3, 3)};
  const auto has = [](const std::vector<Line3D>& out, const Line3D& piece) {
    return std::any_of(out.begin(), out.end(), [&](const Line3D& l) { return same_line(l, piece); });
  };
  auto out = noder(1.0).node(input);
  EXPECT_TRUE(has(out, seg(5, 1, 10, 1, 1))) << describe(out);

  input.push_back(seg(100, 100, 102, 102, 4));
  input.push_back(seg(100, 102, 102, 100, 5));
  out = noder(1.0).node(input);
  EXPECT_TRUE(has(out, seg(5, 1, 7, 1, 1))) << describe(out);
  EXPECT_TRUE(has(out, seg(7, 1, 10, 1, 1))) << describe(out);
  // With a pass limit of 1 the second pass does not run.
  out = noder(1.0, 1).node(input);
  EXPECT_TRUE(has(out, seg(5, 1, 10, 1, 1))) << describe(out);
}

TEST(SnapNode, OutputIsSortedOrientedAndFreeOfAdjacentDuplicates) {
  const auto out = noder(1e-6).node(random_segments(11, 400, 50.0, 10.0));
  ASSERT_GT(out.size(), 400u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Line3D& s = out[i];
    EXPECT_TRUE(std::isfinite(s.start.x) && std::isfinite(s.start.y) && std::isfinite(s.end.x) && std::isfinite(s.end.y));
    EXPECT_FALSE(s.start.x == s.end.x && s.start.y == s.end.y);
    EXPECT_FALSE(s.start.x > s.end.x && std::fabs(s.start.x - s.end.x) >= 1e-12);
    if (i > 0) {
      const Line3D& p = out[i - 1];
      const double kp[4] = {p.start.x, p.start.y, p.end.x, p.end.y}, ks[4] = {s.start.x, s.start.y, s.end.x, s.end.y};
      EXPECT_FALSE(std::lexicographical_compare(ks, ks + 4, kp, kp + 4, [](double a, double b) { return total_order_less(a, b); }));
    }
  }
}

// Random crossing line work above the grid threshold: the same bits with one worker and with all.
TEST(SnapNode, ResultDoesNotDependOnTheWorkerCount) {
  const std::vector<Line3D> input = random_segments(2024, 2000, 100.0, 15.0);
  std::vector<Line3D> one, all;
  tbb::task_arena(1).execute([&] { one = noder(1e-9).node(input); });
  tbb::task_arena(tbb::task_arena::automatic).execute([&] { all = noder(1e-9).node(input); });
  ASSERT_GT(one.size(), input.size() * 3);
  EXPECT_TRUE(same_lines(one, all));
}

// Overlapping segments along y = x - 99.7 with many-bit ends, so not exactly on one line: their
// crossings, snapped off the nearly common line, give pieces that cross their neighbours anew, and
// the list grows about tenfold pass after pass. Noding stops before a pass that would outgrow
// kMostGrowth times the first pass's list, keeping the list the pass before left; the same with
// the grouped shortcuts and without, on one worker and on all.
TEST(SnapNode, StopsBeforeAPassThatWouldOutgrowTheFirstManyTimes) {
  for (const int count : {80, 300}) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(count));
    std::uniform_int_distribution<int> at(0, 60);
    std::vector<Line3D> input;
    for (std::uint32_t id = 1; input.size() < static_cast<std::size_t>(count); ++id) {
      const double a = at(rng), b = at(rng);
      if (a != b) input.push_back(seg(a + 100.0, a + 0.3, b + 100.0, b + 0.3, id));
    }
    const std::vector<Line3D> first = noder(1e-10, 1).node(input);
    const std::vector<Line3D> out = noder(1e-10).node(input);
    EXPECT_LE(out.size(), kMostGrowth * first.size());
    // Not noded through: one more pass still splits.
    EXPECT_GT(noder(0.0, 1).node(out).size(), out.size());
    EXPECT_TRUE(testing::grouped_noding_gives_pairwise_result(noder(1e-10), input));
    EXPECT_TRUE(testing::noding_ignores_worker_count(noder(1e-10), input));
  }
}

// ---- extreme magnitudes ----

TEST(SnapRange, NamesTheFirstCoordinateWhoseGridPointLeavesTheFloatRange) {
  const std::vector<Line3D> input = {seg(0, 0, 1, 1), seg(2, -kMax, kMax, 1)};
  const Status status = noder(1e308).check_snap_range(input);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, ErrorKind::InvalidGeometry);
  EXPECT_EQ(status.error().text,
            "coordinate -1.7976931348623157e+308 cannot be snapped to the grid of size 1e+308: the nearest grid point "
            "lies beyond the float range");
  EXPECT_FALSE(noder(1e308, 10, SnapStrategy::GeosCompat).check_snap_range(input).ok());
}

TEST(SnapRange, AcceptsEveryCoordinateThatSnapsToAFiniteValue) {
  const std::vector<Line3D> huge = {seg(-kMax, kMax, 1e299, -1e299), seg(kInf, kNaN, 0, 0)};
  EXPECT_TRUE(noder(1e-10).check_snap_range(huge).ok());
  EXPECT_TRUE(noder(kDenormMin).check_snap_range(huge).ok());
  // No grid, or a NaN or infinite one (which drops every segment, as documented), is never reported.
  for (const double g : {0.0, kNaN, kInf}) EXPECT_TRUE(noder(g).check_snap_range({seg(kMax, 0, 1, 1)}).ok());
}

// Two diagonals crossing at the origin, so long that their squared lengths overflow: each is split
// there, the pieces end exactly at the corners and the crossing, and z is interpolated, not NaN.
class LongDiagonals : public ::testing::TestWithParam<double> {};

TEST_P(LongDiagonals, SplitAtTheirCrossingWithInterpolatedZ) {
  const double h = GetParam();
  const auto out = noder(0.0).node({seg(-h, -h, h, h, 1, 0, 10), seg(-h, h, h, -h, 2, 0, 10)});
  const std::vector<Line3D> expected = {seg(-h, -h, 0, 0, 1, 0, 5), seg(-h, h, 0, 0, 2, 0, 5), seg(0, 0, h, -h, 2, 5, 10),
                                        seg(0, 0, h, h, 1, 5, 10)};
  EXPECT_TRUE(same_lines(out, expected)) << testing::describe_lines(out);
}

INSTANTIATE_TEST_SUITE_P(HalfDiagonals, LongDiagonals, ::testing::Values(1e154, 1e155, 1e300, kMax));

// A line set scaled by powers of two is noded into the same pieces scaled alike, up to the end of the
// float range: split points lie on their segments at every magnitude, so nothing multiplies from pass
// to pass, even for segments near +-1e308. 260 segments take the grid.
class NodingAtEveryMagnitude : public ::testing::TestWithParam<int> {};

TEST_P(NodingAtEveryMagnitude, ScalesWithTheInput) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam()));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Line3D> input;
  for (int i = 0; i < GetParam(); ++i) {
    input.push_back(seg(unit(rng), unit(rng), unit(rng), unit(rng), static_cast<std::uint32_t>(i), 0.0, 1.0));
  }
  const auto scaled = [](std::vector<Line3D> lines, int exponent) {
    for (Line3D& l : lines) {
      for (Coord3D* c : {&l.start, &l.end}) {
        c->x = std::ldexp(c->x, exponent);
        c->y = std::ldexp(c->y, exponent);
      }
    }
    return lines;
  };
  const auto reference = noder(0.0).node(scaled(input, 120));
  const std::size_t n = input.size();
  ASSERT_GT(reference.size(), n);
  ASSERT_LE(reference.size(), n * n);  // at most every pair crossing once
  for (const int exponent : {500, 900, 1023}) {
    const auto out = noder(0.0).node(scaled(input, exponent));
    EXPECT_TRUE(same_lines(out, scaled(reference, exponent - 120))) << "scale 2^" << exponent;
  }
}

INSTANTIATE_TEST_SUITE_P(SegmentCounts, NodingAtEveryMagnitude, ::testing::Values(9, 260));

// Line work a pre-snap wider than it bent into zigzags (found by fuzzing): from the third pass on,
// segments whose x differ by less than 1e-12 are turned round by every normalisation, so the passes
// alternate between two lists up to the pass limit. The noder ends as soon as a list comes back, with
// the list the pass limit leaves, for either parity of the passes left; and a list that comes back
// unchanged ends it too.
TEST(SnapNode, PassesThatComeBackEndWithTheListThePassLimitLeaves) {
  const auto l = [](double x0, double y0, double x1, double y1) { return testing::line(x0, y0, x1, y1); };
  const std::vector<Line3D> raw = {
      l(-0x1.80d43de9cc604p-31, 0x1.49da7e361ce4cp-32, -0x1.49da7e361ce4cp-32, -0x1.12e0be826d695p-31),
      l(-0x1.49da7e361ce4cp-32, -0x1.12e0be826d695p-31, 0x1.80d43de9cc604p-31, -0x1.80d43de9cc604p-31),
      l(0x1.80d43de9cc604p-31, -0x1.80d43de9cc604p-31, -0x1.49da7e361ce4cp-32, -0x1.b7cdfd9d7bdbbp-33),
      l(-0x1.49da7e361ce4cp-32, -0x1.b7cdfd9d7bdbbp-33, -0x1.b7cdfd9d7bdbbp-34, -0x1.49da7e361ce4cp-32),
      l(-0x1.b7cdfd9d7bdbbp-34, -0x1.49da7e361ce4cp-32, 0x1.b7cdfd9d7bdbbp-32, -0x1.b7cdfd9d7bdbbp-32),
      l(-0x1.12e0be826d695p-31, 0x1.49da7e361ce4cp-31, -0x1.49da7e361ce4cp-31, -0x1.80d43de9cc604p-31),
      l(-0x1.49da7e361ce4cp-31, -0x1.80d43de9cc604p-31, -0x1.b7cdfd9d7bdbbp-34, -0x1.b7cdfd9d7bdbbp-33),
      l(-0x1.b7cdfd9d7bdbbp-34, -0x1.b7cdfd9d7bdbbp-33, 0x1.b7cdfd9d7bdbbp-32, 0x1.49da7e361ce4cp-32),
      l(0x1.b7cdfd9d7bdbbp-32, 0x1.49da7e361ce4cp-32, -0x1.49da7e361ce4cp-32, -0x1.b7cdfd9d7bdbbp-32),
      l(-0x1.49da7e361ce4cp-32, -0x1.b7cdfd9d7bdbbp-32, -0x1.49da7e361ce4cp-32, 0x0p+0),
      l(-0x1.49da7e361ce4cp-32, 0x0p+0, 0x1.b7cdfd9d7bdbbp-34, -0x1.80d43de9cc604p-31),
      l(0x1.b7cdfd9d7bdbbp-34, -0x1.80d43de9cc604p-31, 0x1.12e0be826d695p-31, -0x1.49da7e361ce4cp-31),
      l(0x1.12e0be826d695p-31, -0x1.49da7e361ce4cp-31, 0x0p+0, -0x1.b7cdfd9d7bdbbp-31),
      l(0x0p+0, -0x1.b7cdfd9d7bdbbp-31, -0x1.49da7e361ce4cp-31, 0x1.49da7e361ce4cp-31),
      l(-0x1.49da7e361ce4cp-31, 0x1.49da7e361ce4cp-31, -0x1.b7cdfd9d7bdbbp-31, 0x1.49da7e361ce4cp-32),
      l(-0x1.b7cdfd9d7bdbbp-31, 0x1.49da7e361ce4cp-32, 0x1.49da7e361ce4cp-31, -0x1.b7cdfd9d7bdbbp-33),
      l(0x1.b7cdfd9d7bdbbp-32, -0x1.b7cdfd9d7bdbbp-33, 0x1.80d43de9cc604p-31, -0x1.b7cdfd9d7bdbbp-32)};
  const std::vector<Line3D> zigzags = pre_snap(raw, 0x1.0c6f7a0b5ed8dp-20);
  constexpr std::uint64_t kBound = 4096;
  std::vector<std::vector<Line3D>> plain;
  for (const std::uint64_t limit : {9u, 10u}) {
    const SnapNoder noder{std::numeric_limits<double>::denorm_min(), limit, SnapStrategy::Grid};
    const auto every_pass = node_passes(noder, zigzags, true, kBound, false);
    const auto cut_short = node_passes(noder, zigzags, true, kBound, true);
    ASSERT_TRUE(every_pass.has_value() && cut_short.has_value());
    EXPECT_TRUE(same_lines(*cut_short, *every_pass)) << limit;
    plain.push_back(*every_pass);
  }
  // The two lists the passes alternate between.
  EXPECT_FALSE(same_lines(plain[0], plain[1]));
  EXPECT_EQ(plain[0].size(), plain[1].size());

  // A list that comes back unchanged: the noded list, split again at points that give nothing new.
  const SnapNoder noder{0.0, 10, SnapStrategy::Grid};
  const std::vector<Line3D> noded = noder.node(testing::random_segments_in_a_box(300, 100.0, 4));
  EXPECT_TRUE(same_lines(*node_passes(noder, noded, true, 0, true), *node_passes(noder, noded, true, 0, false)));
}

}  // namespace
}  // namespace ringloom::noding
