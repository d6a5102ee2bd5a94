#include "noding/advanced.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "noding/advanced_internal.hpp"
#include "noding_support.hpp"
#include "platform/orient2d.hpp"

namespace ringloom::noding {
namespace {

using testing::describe_lines;
using testing::line;
using testing::same_line;
using testing::same_lines;
using testing::same_splits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SplitPoint split(std::uint64_t index, double x, double y, double z) { return SplitPoint{index, Coord3D{x, y, z}}; }

// ---- event queue ----

std::vector<std::uint64_t> pop_all(EventQueue& queue) {
  std::vector<std::uint64_t> order;
  while (!queue.empty()) order.push_back(queue.pop().segment_index);
  return order;
}

// Events that neither comes before the other leave the heap in the order its discipline gives,
// worked out by hand: each pop moves the hole down through right children to the bottom.
TEST(EventQueue, EqualEventsFollowTheHeapDiscipline) {
  for (const auto& [count, expected] : std::vector<std::pair<int, std::vector<std::uint64_t>>>{
           {4, {0, 2, 1, 3}}, {5, {0, 2, 4, 1, 3}}}) {
    EventQueue queue;
    for (int i = 0; i < count; ++i) queue.push(SweepEvent{1.0, static_cast<std::uint64_t>(i), true});
    EXPECT_EQ(pop_all(queue), expected) << count;
  }
}

TEST(EventQueue, SmallerXFirstThenStartsBeforeEnds) {
  EventQueue queue;
  queue.push(SweepEvent{2.0, 0, false});
  queue.push(SweepEvent{2.0, 1, true});
  queue.push(SweepEvent{-1.0, 2, false});
  queue.push(SweepEvent{5.0, 3, true});
  queue.push(SweepEvent{2.0, 4, true});
  const std::vector<std::uint64_t> order = pop_all(queue);
  EXPECT_EQ(order.front(), 2u);
  // At x = 2 both starts come before the end.
  const auto at = [&](std::uint64_t i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
  EXPECT_LT(at(1), at(0));
  EXPECT_LT(at(4), at(0));
  EXPECT_EQ(order.back(), 3u);
  EXPECT_EQ(order.size(), 5u);
}

TEST(SweepEvent, StartIsTheLeftEndOrTheLowerEndOfAVerticalSegment) {
  struct Case {
    Line3D s;
    double start_x, end_x;
  };
  for (const Case& c : {Case{line(0, 0, 3, 1), 0, 3}, Case{line(3, 1, 0, 0), 0, 3}, Case{line(2, 5, 2, 1), 2, 2},
                        Case{line(kNaN, 0, 4, 0), 4, kNaN}}) {
    const SweepEvent start = start_event(c.s, 7), end = end_event(c.s, 7);
    EXPECT_TRUE(start.is_start);
    EXPECT_FALSE(end.is_start);
    EXPECT_TRUE(testing::same_bits(start.x, c.start_x)) << start.x;
    EXPECT_TRUE(testing::same_bits(end.x, c.end_x)) << end.x;
  }
}

// ---- active list ----

TEST(SweepHeight, VerticalSegmentsSitAtTheirLowerEnd) {
  EXPECT_EQ(sweep_height(line(1, 5, 1, -2), 1.0), -2.0);
  EXPECT_EQ(sweep_height(line(1, 5, 1, -2), 9.0), -2.0);
  EXPECT_EQ(sweep_height(line(1, kNaN, 1, 3), 1.0), 3.0);
  EXPECT_EQ(sweep_height(line(0, 0, 4, 2), 1.0), 0.5);
  EXPECT_EQ(sweep_height(line(4, 2, 0, 0), 1.0), 0.5);
}

struct InsertCase {
  const char* name;
  std::vector<double> heights;  // heights of the active entries, in list order
  double h;
  std::size_t position;
};

class InsertionPosition : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertionPosition, BinarySearchByHeight) {
  const InsertCase& c = GetParam();
  // Horizontal segments, so each entry's height is its y at any x.
  std::vector<Line3D> segments;
  std::vector<std::uint64_t> active;
  for (const double y : c.heights) {
    active.push_back(segments.size());
    segments.push_back(line(0, y, 10, y));
  }
  EXPECT_EQ(insertion_position(active, segments, 5.0, c.h), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertionPosition,
    ::testing::Values(InsertCase{"Empty", {}, 1.0, 0}, InsertCase{"Below", {0, 1, 2}, -1.0, 0},
                      InsertCase{"Above", {0, 1, 2}, 3.0, 3}, InsertCase{"Between", {0, 1, 2, 3}, 1.5, 2},
                      // Equal heights: just before the last equal entry.
                      InsertCase{"BeforeLastOfEqualRun", {0, 1, 1, 1, 2}, 1.0, 3},
                      InsertCase{"EqualToOnlyEntry", {1}, 1.0, 0},
                      // A list out of height order is searched as if it were in order.
                      InsertCase{"OutOfOrderList", {5, 0, 3}, 1.0, 2},
                      // A NaN height compares equal.
                      InsertCase{"NaNEntryCountsAsEqual", {0, kNaN, 2}, 5.0, 3},
                      InsertCase{"NaNHeightEqualToAll", {0, 1, 2}, kNaN, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- pair test ----

struct PairCase {
  const char* name;
  Line3D a, b;
  std::vector<SplitPoint> splits;  // what the test of (0, 1) records
};

class PairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairTest, RecordsOnlyProperCrossings) {
  const PairCase& c = GetParam();
  const std::vector<Line3D> segments = {c.a, c.b};
  TestedPairSet tested;
  std::vector<SplitPoint> splits;
  EXPECT_EQ(AdvancedNoder::check_and_record_intersection(segments, 0, 1, tested, splits), !c.splits.empty());
  EXPECT_TRUE(same_splits(splits, c.splits));
  // The pair is now tested, in either order: a second test records nothing.
  EXPECT_FALSE(AdvancedNoder::check_and_record_intersection(segments, 1, 0, tested, splits));
  EXPECT_EQ(splits.size(), c.splits.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairTest,
    ::testing::Values(
        // z interpolated along the first segment (0 to 4 over x 0 to 4) for both.
        PairCase{"Crossing", line(0, 0, 4, 0, 1, 0, 4), line(1, -1, 1, 3, 2, 100, 100),
                 {split(0, 1, 0, 1), split(1, 1, 0, 1)}},
        // Along the first segment by distance from its start, unclamped ratio of lengths.
        PairCase{"CrossingReversedFirst", line(4, 0, 0, 0, 1, 4, 0), line(1, -1, 1, 3, 2, 100, 100),
                 {split(0, 1, 0, 1), split(1, 1, 0, 1)}},
        PairCase{"TJunction", line(0, 0, 2, 0), line(1, 0, 1, 2), {}},
        PairCase{"SharedEndpoint", line(0, 0, 2, 0), line(2, 0, 3, 5), {}},
        PairCase{"CollinearOverlap", line(0, 0, 2, 0), line(1, 0, 3, 0), {}},
        // Equal orientation values: both ends of b at the same height above a.
        PairCase{"Parallel", line(0, 0, 2, 0), line(0, 1, 2, 1), {}},
        PairCase{"OneSideOfTheOther", line(0, 0, 2, 0), line(0, 1, 3, 2), {}},
        PairCase{"Disjoint", line(0, 0, 1, 1), line(2, 0, 3, -1), {}},
        // The crossing at (1e-5, 0) is within a squared distance of 1e-9 of a's start.
        PairCase{"CrossingNearAnEndpoint", line(0, 0, 2, 0), line(1e-5, -1, 1e-5, 1), {}},
        PairCase{"NaN", line(0, 0, 2, kNaN), line(1, -1, 1, 1), {}},
        PairCase{"Infinite", line(-kInf, 0, 2, 0), line(1, -1, 1, 1), {}},
        PairCase{"ZeroLength", line(1, 0, 1, 0), line(1, -1, 1, 1), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one sweep ----

// A vertical segment enters the active list at its lower end: below L, so at its insertion it meets
// only L. That neighbour test comes first, as (new segment, entry), z along the vertical; the crossing
// with M comes from the box-overlap pairs after the sweep, as (smaller index, larger index), z along M.
TEST(SweepPass, NeighbourTestsFirstThenOverlappingBoxes) {
  const std::vector<Line3D> segments = {line(0, 0, 4, 0), line(0, 2, 4, 2, 0, 0, 4), line(1, 3, 1, -1, 0, 30, 70)};
  EXPECT_TRUE(same_splits(sweep_pass(segments),
                          {split(2, 1, 0, 60), split(0, 1, 0, 60), split(1, 1, 2, 1), split(2, 1, 2, 1)}));
  const std::vector<Line3D> noded = AdvancedNoder::node(segments);
  EXPECT_TRUE(same_lines(noded, {line(0, 0, 1, 0, 0, 0, 60), line(1, 0, 4, 0, 0, 60, 0), line(0, 2, 1, 2, 0, 0, 1),
                                 line(1, 2, 4, 2, 0, 1, 4), line(1, 3, 1, 2, 0, 30, 1), line(1, 2, 1, 0, 0, 1, 60),
                                 line(1, 0, 1, -1, 0, 60, 70)}))
      << describe_lines(noded);
}

// ---- overlapping boxes ----

struct BoxPairCase {
  const char* name;
  std::uint64_t seed;
  double cell;  // coordinates are multiples of it, so that boxes often share a side or a corner
};

class BoxOverlapPairs : public ::testing::TestWithParam<BoxPairCase> {};

// Every pair of eligible segments whose closed boxes overlap, once, in the documented order; the
// same as testing all pairs. Non-finite and zero-length segments take no part.
TEST_P(BoxOverlapPairs, MatchesAllPairs) {
  const BoxPairCase& c = GetParam();
  std::mt19937_64 rng(c.seed);
  std::uniform_int_distribution<int> cell(0, 40), span(-12, 12), kind(0, 19);
  std::vector<Line3D> segments;
  for (int i = 0; i < 400; ++i) {
    const double x = c.cell * cell(rng), y = c.cell * cell(rng);
    const int k = kind(rng);
    double dx = c.cell * span(rng), dy = c.cell * span(rng);
    if (k == 0) dx = 0;  // vertical
    if (k == 1) dy = 0;  // horizontal
    if (k == 2) dx = dy = 0;
    segments.push_back(line(x, y, x + dx, y + dy));
    if (k == 3) segments.back().start.y = kNaN;
    if (k == 4) segments.back().end.x = kInf;
  }
  const auto eligible = [](const Line3D& s) {
    return std::isfinite(s.start.x + s.start.y + s.end.x + s.end.y) && (s.start.x != s.end.x || s.start.y != s.end.y);
  };
  const auto overlap = [](const Line3D& a, const Line3D& b) {
    return std::max(a.start.x, a.end.x) >= std::min(b.start.x, b.end.x) &&
           std::max(b.start.x, b.end.x) >= std::min(a.start.x, a.end.x) &&
           std::max(a.start.y, a.end.y) >= std::min(b.start.y, b.end.y) &&
           std::max(b.start.y, b.end.y) >= std::min(a.start.y, a.end.y);
  };
  using PairSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;
  PairSet expected;
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    for (std::uint64_t j = i + 1; j < segments.size(); ++j) {
      if (eligible(segments[i]) && eligible(segments[j]) && overlap(segments[i], segments[j])) expected.emplace(i, j);
    }
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> visited;
  for_each_box_overlap_pair(segments, [&](std::uint64_t i, std::uint64_t j) {
    visited.emplace_back(i, j);
    return true;
  });
  EXPECT_EQ(PairSet(visited.begin(), visited.end()), expected);
  EXPECT_EQ(visited.size(), expected.size());  // each pair once

  // Ordered by the later segment by (smallest x, index), then by the other index.
  const auto left_key = [&](std::uint64_t i) {
    return std::make_pair(std::min(segments[i].start.x, segments[i].end.x), i);
  };
  const auto order_key = [&](const std::pair<std::uint64_t, std::uint64_t>& p) {
    const bool first_later = left_key(p.first) > left_key(p.second);
    return std::make_pair(left_key(first_later ? p.first : p.second), first_later ? p.second : p.first);
  };
  for (std::size_t k = 0; k + 1 < visited.size(); ++k) {
    EXPECT_LT(visited[k].first, visited[k].second);
    EXPECT_LT(order_key(visited[k]), order_key(visited[k + 1])) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxOverlapPairs,
                         ::testing::Values(BoxPairCase{"OnAGridWithSharedSides", 3, 1.0},
                                           BoxPairCase{"OnAFineGrid", 11, 0.37}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- noding ----

struct NodeCase {
  const char* name;
  std::vector<Line3D> input;
  std::vector<Line3D> expected;
};

class AdvancedNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(AdvancedNode, SplitsProperCrossingsInPlace) {
  const NodeCase& c = GetParam();
  const std::vector<Line3D> noded = AdvancedNoder::node(c.input);
  EXPECT_TRUE(same_lines(noded, c.expected)) << describe_lines(noded);
  // The result is noded: another run leaves it as it is.
  EXPECT_TRUE(same_lines(AdvancedNoder::node(noded), noded));
}

std::vector<Line3D> turned_hash() {
  return {line(0, 1, 3, 4, 1), line(1, 0, 4, 3, 2), line(0, 3, 3, 0, 3), line(1, 4, 4, 1, 4)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvancedNode,
    ::testing::Values(
        NodeCase{"Empty", {}, {}},
        // Both segments start at x = 0; b is inserted second, above a, so the pair is tested as (b, a)
        // and both sides of the crossing take the z interpolated along b (0 to 8), a's own z
        // notwithstanding. Each keeps its stored direction.
        NodeCase{"Crossing",
                 {line(0, 0, 4, 4, 1, 100, 100), line(0, 4, 4, 0, 2, 0, 8)},
                 {line(0, 0, 2, 2, 1, 100, 4), line(2, 2, 4, 4, 1, 4, 100), line(0, 4, 2, 2, 2, 0, 4),
                  line(2, 2, 4, 0, 2, 4, 8)}},
        NodeCase{"CrossingStoredRightToLeft",
                 {line(4, 4, 0, 0, 1), line(4, 0, 0, 4, 2)},
                 {line(4, 4, 2, 2, 1), line(2, 2, 0, 0, 1), line(4, 0, 2, 2, 2), line(2, 2, 0, 4, 2)}},
        // A # of four lines turned by 45 degrees: every segment is cut at both of its crossings.
        NodeCase{"TurnedHash",
                 turned_hash(),
                 {line(0, 1, 1, 2, 1), line(1, 2, 2, 3, 1), line(2, 3, 3, 4, 1), line(1, 0, 2, 1, 2), line(2, 1, 3, 2, 2),
                  line(3, 2, 4, 3, 2), line(0, 3, 1, 2, 3), line(1, 2, 2, 1, 3), line(2, 1, 3, 0, 3), line(1, 4, 2, 3, 4),
                  line(2, 3, 3, 2, 4), line(3, 2, 4, 1, 4)}},
        // An upright #: the vertical segments start and end at one x, so the sweep's neighbour tests
        // miss their upper crossings; the overlapping boxes supply them, and every segment is cut at
        // both of its crossings in one pass.
        NodeCase{"UprightHash",
                 {line(0, 1, 3, 1, 1), line(0, 2, 3, 2, 2), line(1, 0, 1, 3, 3), line(2, 0, 2, 3, 4)},
                 {line(0, 1, 1, 1, 1), line(1, 1, 2, 1, 1), line(2, 1, 3, 1, 1), line(0, 2, 1, 2, 2), line(1, 2, 2, 2, 2),
                  line(2, 2, 3, 2, 2), line(1, 0, 1, 1, 3), line(1, 1, 1, 2, 3), line(1, 2, 1, 3, 3), line(2, 0, 2, 1, 4),
                  line(2, 1, 2, 2, 4), line(2, 2, 2, 3, 4)}},
        // Three segments through (2, 0): c-a and b-c are recorded, c twice. c is cut once, at the
        // copy recorded first, whose z (50, along c) is also a's; b takes its own z (20).
        NodeCase{"ThreeThroughOnePoint",
                 {line(0, 0, 4, 0, 1), line(2, -2, 2, 2, 2, 10, 30), line(1, -2, 3, 2, 3, 0, 100)},
                 {line(0, 0, 2, 0, 1, 0, 50), line(2, 0, 4, 0, 1, 50, 0), line(2, -2, 2, 0, 2, 10, 20),
                  line(2, 0, 2, 2, 2, 20, 30), line(1, -2, 2, 0, 3, 0, 50), line(2, 0, 3, 2, 3, 50, 100)}},
        NodeCase{"TJunctionAndTouchingStayWhole",
                 {line(0, 0, 2, 0, 1), line(1, 0, 1, 2, 2), line(2, 0, 3, 3, 3)},
                 {line(0, 0, 2, 0, 1), line(1, 0, 1, 2, 2), line(2, 0, 3, 3, 3)}},
        NodeCase{"CollinearOverlapStaysWhole", {line(0, 0, 2, 0, 1), line(1, 0, 3, 0, 2)},
                 {line(0, 0, 2, 0, 1), line(1, 0, 3, 0, 2)}},
        // No crossing: same segments, same order, zero-length and non-finite ones included.
        NodeCase{"NothingToSplitComesBackUnchanged",
                 {line(3, 0, 0, 0, 1), line(5, 5, 5, 5, 2), line(kNaN, -1, 2, 3, 3), line(0, 1, 1, 1, 4),
                  line(-kInf, 0.5, 9, 0.5, 5), line(2, -4, 2, -4, 6)},
                 {line(3, 0, 0, 0, 1), line(5, 5, 5, 5, 2), line(kNaN, -1, 2, 3, 3), line(0, 1, 1, 1, 4),
                  line(-kInf, 0.5, 9, 0.5, 5), line(2, -4, 2, -4, 6)}},
        NodeCase{"NearEndpointCrossingStaysWhole", {line(0, 0, 2, 0, 1), line(1e-5, -1, 1e-5, 1, 2)},
                 {line(0, 0, 2, 0, 1), line(1e-5, -1, 1e-5, 1, 2)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- random arrangements ----

// True when a and b cross at one point interior to both, by exact orientations.
bool cross_properly(const Line3D& a, const Line3D& b) {
  const auto side = [](const Coord3D& p, const Coord3D& q, const Coord3D& r) {
    const double o = platform::orient2d(p.x, p.y, q.x, q.y, r.x, r.y);
    return o > 0 ? 1 : o < 0 ? -1 : 0;
  };
  return side(a.start, a.end, b.start) * side(a.start, a.end, b.end) < 0 &&
         side(b.start, b.end, a.start) * side(b.start, b.end, a.end) < 0;
}

enum class Arrangement { Scattered, AxisParallel, Spanning };

struct ArrangementCase {
  const char* name;
  Arrangement arrangement;
  std::uint64_t seed;
  int count;
};

std::vector<Line3D> arrangement(const ArrangementCase& c) {
  std::mt19937_64 rng(c.seed);
  std::uniform_real_distribution<double> pos(0.0, 100.0), step(-30.0, 30.0), z(-5.0, 5.0);
  std::vector<Line3D> segments;
  for (int i = 0; i < c.count; ++i) {
    const auto id = static_cast<std::uint32_t>(i + 1);
    const double x = pos(rng), y = pos(rng), d = step(rng), e = step(rng);
    switch (c.arrangement) {
      case Arrangement::Scattered:
        segments.push_back(line(x, y, x + d, y + e, id, z(rng), z(rng)));
        break;
      case Arrangement::AxisParallel:
        segments.push_back(i % 2 == 0 ? line(x, y, x + d, y, id) : line(x, y, x, y + e, id));
        break;
      case Arrangement::Spanning:  // from the left side to the right side, or bottom to top
        segments.push_back(i % 2 == 0 ? line(0, x, 100, y, id, z(rng), z(rng)) : line(x, 0, y, 100, id));
        break;
    }
  }
  // Segments that can never be split ride along.
  segments.push_back(line(kNaN, 50, 60, 50, 9001));
  segments.push_back(line(-kInf, 40, kInf, 40, 9002));
  segments.push_back(line(50, 50, 50, 50, 9003));
  return segments;
}

class AdvancedArrangement : public ::testing::TestWithParam<ArrangementCase> {};

// After noding no two finite segments cross properly (the seeded arrangements have no crossing
// close enough to an end to be left), the segments that cannot be split come through unchanged (the
// infinite line keeps its crossings), and noding again changes nothing.
TEST_P(AdvancedArrangement, LeavesNoProperCrossing) {
  const std::vector<Line3D> input = arrangement(GetParam());
  const std::vector<Line3D> noded = AdvancedNoder::node(input);
  EXPECT_GT(noded.size(), 2 * input.size());
  std::vector<Line3D> finite;
  std::copy_if(noded.begin(), noded.end(), std::back_inserter(finite), [](const Line3D& s) {
    return std::isfinite(s.start.x + s.start.y + s.end.x + s.end.y);
  });
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < finite.size(); ++i) {
    for (std::size_t j = i + 1; j < finite.size(); ++j) {
      if (cross_properly(finite[i], finite[j])) ++crossings;
    }
  }
  EXPECT_EQ(crossings, 0u);
  for (std::size_t k = input.size() - 3; k < input.size(); ++k) {
    EXPECT_EQ(std::count_if(noded.begin(), noded.end(), [&](const Line3D& s) { return same_line(s, input[k]); }), 1)
        << k;
  }
  EXPECT_TRUE(same_lines(AdvancedNoder::node(noded), noded));
}

INSTANTIATE_TEST_SUITE_P(Cases, AdvancedArrangement,
                         ::testing::Values(ArrangementCase{"Scattered", Arrangement::Scattered, 21, 300},
                                           ArrangementCase{"AxisParallel", Arrangement::AxisParallel, 22, 300},
                                           ArrangementCase{"Spanning", Arrangement::Spanning, 23, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// Beyond a span of 2^511 the splitting's squared distances overflow and the passes need not end:
// such a list is a broken precondition (the engine refuses it first), never an endless loop.
TEST(AdvancedNoder, RefusesLineWorkSpanningMoreThanItComputesWith) {
  const std::vector<Line3D> wide = {line(-1e154, -1e154, 1e154, 1e154), line(-1e154, 1e154, 1e154, -1e154)};
  EXPECT_THROW(AdvancedNoder::node(wide), Fault);
  const std::vector<Line3D> narrow = {line(-1e153, -1e153, 1e153, 1e153), line(-1e153, 1e153, 1e153, -1e153)};
  EXPECT_EQ(AdvancedNoder::node(narrow).size(), 4u);
}

// The passes after the first are held to kMostGrowth times the first pass's list and to
// kMostPairTestsPerSegment times that many pair tests: the noding stops before the first pass that
// would pass either, with the list as the pass before left it. Replayed here pass by pass.
TEST(AdvancedNoder, StopsBeforeAPassThatOutgrowsTheFirst) {
  const std::vector<Line3D> input = testing::nearly_collinear_decimals();
  std::vector<Line3D> expected = split_at(input, sweep_pass(input));
  const std::uint64_t most_segments = kMostGrowth * expected.size();
  std::size_t later_passes = 0;
  while (true) {
    const auto splits = sweep_pass_within(expected, kMostPairTestsPerSegment * most_segments);
    if (!splits || splits->empty()) break;
    std::vector<Line3D> next = split_at(expected, *splits);
    if (next.size() > most_segments) break;
    expected = std::move(next);
    ++later_passes;
  }
  const std::vector<Line3D> noded = AdvancedNoder::node(input);
  EXPECT_TRUE(same_lines(noded, expected)) << noded.size() << " vs " << expected.size();
  EXPECT_GT(later_passes, 0u);
  // Stopped, not converged: another pass would still split.
  EXPECT_FALSE(sweep_pass(noded).empty());

  // A bound from the start holds the first pass too: none when it would pass it.
  EXPECT_FALSE(AdvancedNoder::node_within(input, split_at(input, sweep_pass(input)).size() - 1).has_value());
  const auto within = AdvancedNoder::node_within(input, most_segments);
  ASSERT_TRUE(within.has_value());
  EXPECT_LE(within->size(), most_segments);
}

// A list the sweep nodes without reaching the bounds comes out as without them, and a bound from the
// start that is never reached changes nothing either.
TEST(AdvancedNoder, ConvergingListsAreUnchangedByTheBounds) {
  std::vector<Line3D> input = testing::random_segments_in_a_box(300, 100.0, 3);
  std::vector<Line3D> expected = input;
  while (true) {
    const std::vector<SplitPoint> splits = sweep_pass(expected);
    if (splits.empty()) break;
    expected = split_at(expected, splits);
  }
  EXPECT_GT(expected.size(), input.size());
  EXPECT_TRUE(same_lines(AdvancedNoder::node(input), expected));
  const auto within = AdvancedNoder::node_within(input, expected.size());
  ASSERT_TRUE(within.has_value());
  EXPECT_TRUE(same_lines(*within, expected));
}

}  // namespace
}  // namespace ringloom::noding
