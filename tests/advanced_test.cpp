#include "noding/advanced.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "noding/advanced_internal.hpp"
#include "noding_support.hpp"

namespace ringloom::noding {
namespace {

using testing::describe_lines;
using testing::line;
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
// only L and only that crossing is recorded in the first pass, though it also crosses M.
TEST(SweepPass, VerticalSegmentEntersAtItsLowerEnd) {
  const std::vector<Line3D> segments = {line(0, 0, 4, 0), line(0, 2, 4, 2), line(1, 3, 1, -1)};
  EXPECT_TRUE(same_splits(sweep_pass(segments), {split(2, 1, 0, 0), split(0, 1, 0, 0)}));
  const std::vector<Line3D> noded = AdvancedNoder::node(segments);
  EXPECT_TRUE(same_lines(noded, {line(0, 0, 1, 0), line(1, 0, 4, 0), line(0, 2, 1, 2), line(1, 2, 4, 2), line(1, 3, 1, 2),
                                 line(1, 2, 1, 0), line(1, 0, 1, -1)}))
      << describe_lines(noded);
}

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
        // An upright #: a vertical segment starts and ends at one x, so it only meets the entry just
        // above its lower end, and its upper piece never becomes a neighbour of the second
        // horizontal line. Those crossings stay unsplit; there are no crossing events.
        NodeCase{"UprightHashLeavesUpperCrossings",
                 {line(0, 1, 3, 1, 1), line(0, 2, 3, 2, 2), line(1, 0, 1, 3, 3), line(2, 0, 2, 3, 4)},
                 {line(0, 1, 1, 1, 1), line(1, 1, 2, 1, 1), line(2, 1, 3, 1, 1), line(0, 2, 3, 2, 2), line(1, 0, 1, 1, 3),
                  line(1, 1, 1, 3, 3), line(2, 0, 2, 1, 4), line(2, 1, 2, 3, 4)}},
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

}  // namespace
}  // namespace ringloom::noding
