/*
 * Checks the canonical ordering helpers: total_order_less on doubles and vertices,
 * canonicalize_ring rotating a ring and its per-edge id list to the smallest vertex, order_holes
 * sorting holes together with their id lists, and apply_determinism sorting polygons, dangles, cut
 * edges and invalid rings under the DeterminismOptions switches. Most suites are parameterized
 * with named cases, so a failure names the case. Id lists are filled with values that identify
 * their ring, so each test can prove the ids moved with the geometry. same_ring compares rings as
 * given, including signed zeros and NaNs.
 */
#include "polygonizer/canonical.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "error.hpp"
#include "float_order.hpp"
#include "ring_bits.hpp"

namespace {

using ringloom::Coord3D;
using Ring = std::vector<Coord3D>;
using Ids = std::vector<std::uint32_t>;

// Negating kNaN flips its sign bit, giving the NaN that sorts before every other value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using ringloom::test_support::same_ring;

// ---- the total order ----

struct FloatOrderCase {
  double smaller;
  double larger;
};

class TotalOrder : public ::testing::TestWithParam<FloatOrderCase> {};

// Testing both directions proves the order strict: -NaN < -inf < negatives < -0.0 < +0.0 <
// positives < inf < NaN.
TEST_P(TotalOrder, OrdersStrictly) {
  EXPECT_TRUE(ringloom::total_order_less(GetParam().smaller, GetParam().larger));
  EXPECT_FALSE(ringloom::total_order_less(GetParam().larger, GetParam().smaller));
}

INSTANTIATE_TEST_SUITE_P(Pairs, TotalOrder,
                         ::testing::Values(FloatOrderCase{-kNaN, -kInf}, FloatOrderCase{-kInf, -1e308},
                                           FloatOrderCase{-2.0, -1.0}, FloatOrderCase{-5e-324, -0.0},
                                           FloatOrderCase{-0.0, 0.0}, FloatOrderCase{0.0, 5e-324},
                                           FloatOrderCase{1.0, 2.0}, FloatOrderCase{1e308, kInf},
                                           FloatOrderCase{kInf, kNaN}, FloatOrderCase{-kNaN, kNaN}));

// Vertices compare lexicographically by x, y, then z with the same float order, so -0.0 precedes
// 0.0, an equal vertex is not less, and a NaN y is larger than any finite y.
TEST(TotalOrder, VerticesCompareByXThenYThenZ) {
  EXPECT_TRUE(ringloom::total_order_less(Coord3D{0, 9, 9}, Coord3D{1, 0, 0}));
  EXPECT_TRUE(ringloom::total_order_less(Coord3D{1, 0, 9}, Coord3D{1, 1, 0}));
  EXPECT_TRUE(ringloom::total_order_less(Coord3D{1, 1, -0.0}, Coord3D{1, 1, 0.0}));
  EXPECT_FALSE(ringloom::total_order_less(Coord3D{1, 1, 1}, Coord3D{1, 1, 1}));
  EXPECT_TRUE(ringloom::total_order_less(Coord3D{1, 1, 1}, Coord3D{1, kNaN, 0}));
}

// ---- canonicalize_ring ----

struct RotationCase {
  std::string name;
  Ring ring;
  std::optional<Ids> ids;
  Ring expected_ring;
  Ids expected_ids;
};

class CanonicalizeRing : public ::testing::TestWithParam<RotationCase> {};

TEST_P(CanonicalizeRing, RotatesToTheSmallestVertex) {
  const RotationCase& c = GetParam();
  Ring ring = c.ring;
  std::optional<Ids> ids = c.ids;
  // A case without an id list passes nullptr, so only the vertices are rotated.
  ringloom::canonicalize_ring(ring, ids ? &*ids : nullptr);
  EXPECT_TRUE(same_ring(ring, c.expected_ring));
  if (ids) {
    EXPECT_EQ(*ids, c.expected_ids);
  }
}

// A closed square starting at (1,0); its smallest vertex (0,0) sits at position 3, so rotating it
// moves each of the four edge ids by three.
const Ring kSquareFromCorner{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}};

// Ids belong to edges, so a closed ring of n+1 positions carries n ids: in
// ClosedIdsStayWithTheirEdges, shifting by 3 turns {10,11,12,13} into {13,10,11,12}, and in
// ShortIdListRotatesModuloItsLength the shift is 3 mod 2 = 1, turning {5,6} into {6,5}. An open
// ring whose first vertex is not the smallest comes back closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalizeRing,
    ::testing::Values(
        RotationCase{"Empty", {}, Ids{}, {}, {}},
        RotationCase{"OneVertex", {{3, 3, 0}}, Ids{}, {{3, 3, 0}}, {}},
        RotationCase{"ClosedTwoVertices", {{1, 0, 0}, {1, 0, 0}}, Ids{4}, {{1, 0, 0}, {1, 0, 0}}, {4}},
        RotationCase{"OpenTwoVerticesGetsClosed",
                     {{1, 0, 0}, {0, 0, 0}},
                     Ids{4},
                     {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
                     {4}},
        RotationCase{"ClosedAlreadyCanonical",
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}},
                     Ids{1, 2, 3},
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}},
                     {1, 2, 3}},
        RotationCase{"OpenAlreadyCanonicalStaysOpen",
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
                     Ids{1, 2},
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
                     {1, 2}},
        RotationCase{"ClosedIdsStayWithTheirEdges",
                     kSquareFromCorner,
                     Ids{10, 11, 12, 13},
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}},
                     {13, 10, 11, 12}},
        RotationCase{"NoIdList", kSquareFromCorner, std::nullopt,
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {}},
        RotationCase{"EmptyIdListStaysEmpty", kSquareFromCorner, Ids{},
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {}},
        // An id list shorter than the shift is rotated modulo its length, never read past its end.
        RotationCase{"ShortIdListRotatesModuloItsLength", kSquareFromCorner, Ids{5, 6},
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {6, 5}},
        RotationCase{"EqualXYOrderedByZ",
                     {{0, 0, 2}, {1, 0, 0}, {0, 0, 1}, {0, 0, 2}},
                     Ids{1, 2, 3},
                     {{0, 0, 1}, {0, 0, 2}, {1, 0, 0}, {0, 0, 1}},
                     {3, 1, 2}},
        RotationCase{"NegativeZeroBeforePositiveZero",
                     {{0.0, 0, 0}, {1, 0, 0}, {-0.0, 1, 0}, {0.0, 0, 0}},
                     Ids{1, 2, 3},
                     {{-0.0, 1, 0}, {0.0, 0, 0}, {1, 0, 0}, {-0.0, 1, 0}},
                     {3, 1, 2}},
        // -0.0 == +0.0, so the ring is closed and its last vertex is not one of its positions.
        RotationCase{"SignedZeroEndsCountAsClosed",
                     {{0.0, 1, 0}, {1, 0, 0}, {-0.0, 1, 0}},
                     Ids{1, 2},
                     {{0.0, 1, 0}, {1, 0, 0}, {-0.0, 1, 0}},
                     {1, 2}},
        RotationCase{"RepeatedSmallestStartsAtFirstOccurrence",
                     {{1, 0, 0}, {0, 0, 0}, {2, 2, 0}, {0, 0, 0}, {1, 0, 0}},
                     Ids{1, 2, 3, 4},
                     {{0, 0, 0}, {2, 2, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
                     {2, 3, 4, 1}},
        RotationCase{"OpenRingGetsClosedAndIdsOfLengthEUnchanged",
                     {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}},
                     Ids{7, 8},
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}},
                     {7, 8}},
        // Ends with the same bits close the ring although NaN != NaN: it is rotated as a closed
        // ring, with no vertex repeated and each id still on its edge.
        RotationCase{"NaNEndsWithTheSameBitsClose",
                     {{kNaN, 0, 0}, {1, 0, 0}, {0, 0, 0}, {kNaN, 0, 0}},
                     Ids{1, 2, 3},
                     {{0, 0, 0}, {kNaN, 0, 0}, {1, 0, 0}, {0, 0, 0}},
                     {3, 1, 2}},
        RotationCase{"NaNZInEveryVertexStaysClosed",
                     {{1, 1, kNaN}, {0, 1, kNaN}, {0, 0, kNaN}, {1, 0, kNaN}, {1, 1, kNaN}},
                     Ids{1, 2, 3, 4},
                     {{0, 0, kNaN}, {1, 0, kNaN}, {1, 1, kNaN}, {0, 1, kNaN}, {0, 0, kNaN}},
                     {3, 4, 1, 2}},
        RotationCase{"NegativeNaNIsSmallest",
                     {{-kNaN, 0, 0}, {0, 0, 0}, {1, 0, 0}, {-kNaN, 0, 0}},
                     Ids{1, 2, 3},
                     {{-kNaN, 0, 0}, {0, 0, 0}, {1, 0, 0}, {-kNaN, 0, 0}},
                     {1, 2, 3}}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

// ---- order_holes ----

// A clockwise axis-aligned square hole with lower corner (x, y) and side s; `extra` inserts a collinear
// vertex, which changes the vertex count but not the area or the corner.
Ring square(double x, double y, double s, bool extra = false) {
  // Clockwise: up the left side, across the top, down the right side; the extra vertex lands at
  // the midpoint of the bottom edge, before the closing vertex.
  Ring r{{x, y, 0}, {x, y + s, 0}, {x + s, y + s, 0}, {x + s, y, 0}, {x, y, 0}};
  if (extra) r.insert(r.begin() + 4, Coord3D{x + s / 2, y, 0});
  return r;
}

struct HoleOrderCase {
  std::string name;
  std::vector<Ring> holes;
  bool tie_breaks;
  std::vector<std::size_t> expected_order;  // input positions in output order
};

class OrderHoles : public ::testing::TestWithParam<HoleOrderCase> {};

TEST_P(OrderHoles, SortsHolesAndKeepsEachIdListWithItsRing) {
  const HoleOrderCase& c = GetParam();
  std::vector<Ring> holes = c.holes;
  std::vector<Ids> ids;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    // Each hole gets one id per edge, all equal to its input position, so the ids show where a
    // ring came from after sorting.
    ids.push_back(Ids(holes[i].size() - 1, static_cast<std::uint32_t>(i)));
  }
  ringloom::order_holes(holes, ids, c.tie_breaks);
  ASSERT_EQ(holes.size(), c.expected_order.size());
  for (std::size_t k = 0; k < holes.size(); ++k) {
    const std::size_t from = c.expected_order[k];
    EXPECT_TRUE(same_ring(holes[k], c.holes[from])) << "position " << k;
    EXPECT_EQ(ids[k], Ids(c.holes[from].size() - 1, static_cast<std::uint32_t>(from))) << "position " << k;
  }
}

// The NaN vertex makes this hole's area NaN; the two-vertex hole encloses no area.
const Ring kNaNHole{{0, 0, 0}, {0, kNaN, 0}, {1, 1, 0}, {0, 0, 0}};
const Ring kTwoVertexHole{{5, 5, 0}, {5, 5, 0}};

// Holes sort by descending area: sides 1, 2 and 1.5 give areas 1, 4 and 2.25, hence {1,2,0}. A NaN
// area sorts first and the two-vertex hole last. Without tie breaks, equal areas keep input order;
// with them, the lower corner's x, then its y, then the smaller vertex count decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderHoles,
    ::testing::Values(
        HoleOrderCase{"AreaDescending", {square(0, 0, 1), square(5, 5, 2), square(9, 9, 1.5)}, false, {1, 2, 0}},
        HoleOrderCase{"NaNAreaFirstTwoVerticesLast", {kTwoVertexHole, square(0, 0, 1), kNaNHole}, false, {2, 1, 0}},
        HoleOrderCase{"EqualAreaKeepsInputOrderWithoutTieBreaks", {square(5, 0, 1), square(0, 0, 1)}, false, {0, 1}},
        HoleOrderCase{"EqualAreaByLowerX", {square(5, 0, 1), square(0, 3, 1)}, true, {1, 0}},
        HoleOrderCase{"EqualAreaAndXByLowerY", {square(0, 3, 1), square(0, -2, 1)}, true, {1, 0}},
        HoleOrderCase{"EqualAreaAndCornerByVertexCount", {square(0, 0, 1, true), square(0, 0, 1)}, true, {1, 0}},
        HoleOrderCase{"AreaDecidesBeforeCorner", {square(0, 0, 1), square(9, 9, 2)}, true, {1, 0}}),
    [](const ::testing::TestParamInfo<HoleOrderCase>& info) { return info.param.name; });

TEST(OrderHoles, MismatchedIdListsAreABrokenInvariant) {
  std::vector<Ring> holes{square(0, 0, 1), square(2, 2, 2)};
  std::vector<Ids> ids{{1, 1, 1, 1}};
  // One id list for two holes throws Fault, and the holes stay in input order, so the mismatch is
  // found before anything moves.
  EXPECT_THROW(ringloom::order_holes(holes, ids, true), ringloom::Fault);
  EXPECT_EQ(holes.size(), 2u);
  EXPECT_TRUE(same_ring(holes[1], square(2, 2, 2)));
}

// ---- apply_determinism ----

ringloom::DeterminismOptions options(bool rotation, bool tie_breaks) {
  ringloom::DeterminismOptions o;
  // Every test here turns canonical_sort on and varies only the other two switches.
  o.canonical_sort = true;
  o.canonical_ring_rotation = rotation;
  o.stable_tie_breaks = tie_breaks;
  return o;
}

ringloom::Polygon3D polygon(Ring exterior, std::size_t hole_count) {
  ringloom::Polygon3D p;
  // The exterior ids all equal the hole count, so a polygon can be recognized after sorting; each
  // hole is a tiny square with four ids.
  p.exterior_line_ids = Ids(exterior.size() - 1, static_cast<std::uint32_t>(hole_count));
  p.exterior = std::move(exterior);
  for (std::size_t i = 0; i < hole_count; ++i) {
    p.interiors.push_back(square(0.1, 0.1, 0.01));
    p.interior_line_ids.push_back(Ids(4, 0));
  }
  return p;
}

TEST(ApplyDeterminism, PolygonsByExteriorAreaThenCornerThenInteriorCount) {
  std::vector<ringloom::Polygon3D> polygons;
  polygons.push_back(polygon(square(0, 0, 1), 2));
  polygons.push_back(polygon(square(0, 0, 1), 0));
  polygons.push_back(polygon(square(-1, 0, 1), 5));
  polygons.push_back(polygon(square(0, 0, 3), 1));  // largest exterior; its holes do not count
  std::vector<Ring> none;
  std::vector<Ring> none2;
  std::vector<Ring> none3;
  ringloom::apply_determinism(polygons, none, none2, none3, options(false, true));
  ASSERT_EQ(polygons.size(), 4u);
  // The side-3 square comes first; among the equal unit squares the lower corner x = -1 wins, and
  // the two at (0,0) fall back to interior count, fewer first.
  EXPECT_EQ(polygons[0].interiors.size(), 1u);
  EXPECT_EQ(polygons[1].interiors.size(), 5u);
  EXPECT_EQ(polygons[2].interiors.size(), 0u);
  EXPECT_EQ(polygons[3].interiors.size(), 2u);
  // Everything a polygon owns moves with it.
  EXPECT_EQ(polygons[1].exterior_line_ids, Ids(4, 5));
  EXPECT_EQ(polygons[1].interior_line_ids.size(), 5u);
}

TEST(ApplyDeterminism, PolygonsWithEqualAreaKeepTheirOrderWithoutTieBreaks) {
  std::vector<ringloom::Polygon3D> polygons;
  polygons.push_back(polygon(square(7, 0, 1), 2));
  polygons.push_back(polygon(square(0, 0, 1), 0));
  std::vector<Ring> none, none2, none3;
  // Tie breaks are off, so the equal squares keep input order although the second has the lower x.
  ringloom::apply_determinism(polygons, none, none2, none3, options(true, false));
  EXPECT_EQ(polygons[0].interiors.size(), 2u);
  EXPECT_EQ(polygons[1].interiors.size(), 0u);
}

TEST(ApplyDeterminism, AShuffledListComesOutSortedWithEveryPolygonOnce) {
  // Squares of distinct sizes, shuffled within windows of random length (cycles short and long,
  // fixed points among them): the result is by descending area, each polygon with its own ids.
  constexpr std::size_t kCount = 3000;
  std::vector<std::size_t> sizes(kCount);
  std::iota(sizes.begin(), sizes.end(), 1);
  std::mt19937 shuffle(5);
  // Windows start 1 to 9 positions apart and span 1 to 400 entries, clipped to kCount; the fixed
  // seed makes the shuffle repeatable.
  for (std::size_t i = 0; i + 1 < kCount; i += 1 + shuffle() % 9) {
    std::shuffle(sizes.begin() + i, sizes.begin() + std::min(kCount, i + 1 + shuffle() % 400), shuffle);
  }
  std::vector<ringloom::Polygon3D> polygons;
  for (const std::size_t size : sizes) {
    ringloom::Polygon3D p = polygon(square(0, 0, static_cast<double>(size)), 0);
    p.exterior_line_ids.assign(4, static_cast<std::uint32_t>(size));
    polygons.push_back(std::move(p));
  }
  std::vector<Ring> none, none2, none3;
  ringloom::apply_determinism(polygons, none, none2, none3, options(false, true));
  ASSERT_EQ(polygons.size(), kCount);
  for (std::size_t k = 0; k < kCount; ++k) {
    ASSERT_EQ(polygons[k].exterior_line_ids, Ids(4, static_cast<std::uint32_t>(kCount - k))) << k;
    // exterior[2] is (x + s, y + s), so with x = 0 its x equals the side, which after sorting is
    // kCount - k.
    ASSERT_EQ(polygons[k].exterior[2].x, static_cast<double>(kCount - k)) << k;
  }
}

struct LineCase {
  std::string name;
  bool rotation;
  bool tie_breaks;
  std::vector<Ring> lines;
  std::vector<Ring> expected;
};

class DanglesAndCutEdges : public ::testing::TestWithParam<LineCase> {};

// Dangles and cut edges follow the same rules; both lists are checked with the same case.
TEST_P(DanglesAndCutEdges, AreOrientedAndSortedByTheirSwitches) {
  const LineCase& c = GetParam();
  std::vector<ringloom::Polygon3D> polygons;
  std::vector<Ring> dangles = c.lines;
  std::vector<Ring> cut_edges = c.lines;
  std::vector<Ring> invalid;
  // Both lists get the same input lines and must match the same expected result.
  ringloom::apply_determinism(polygons, dangles, cut_edges, invalid, options(c.rotation, c.tie_breaks));
  for (const auto* list : {&dangles, &cut_edges}) {
    ASSERT_EQ(list->size(), c.expected.size());
    for (std::size_t i = 0; i < list->size(); ++i) EXPECT_TRUE(same_ring((*list)[i], c.expected[i])) << i;
  }
}

// With rotation, a line is reversed when its last vertex is smaller than its first, and kept when
// the ends are equal; -0.0 is smaller than 1 in z, so ReversedByZ flips. With tie breaks, lines
// sort by lower corner x, then y, then vertex count. In ReversedBeforeSorting, {9,8} becomes {8,9}
// first, so the lower x of 7 goes ahead of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, DanglesAndCutEdges,
    ::testing::Values(
        LineCase{"ReversedWhenEndIsSmaller", true, false, {{{1, 0, 0}, {0, 0, 0}}}, {{{0, 0, 0}, {1, 0, 0}}}},
        LineCase{"NotReversedWithoutRotation", false, false, {{{1, 0, 0}, {0, 0, 0}}}, {{{1, 0, 0}, {0, 0, 0}}}},
        LineCase{"EqualEndsStay", true, false, {{{1, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
                 {{{1, 0, 0}, {0, 0, 0}, {1, 0, 0}}}},
        LineCase{"ReversedByZ", true, false, {{{0, 0, 1}, {0, 0, -0.0}}}, {{{0, 0, -0.0}, {0, 0, 1}}}},
        LineCase{"OneVertexStays", true, true, {{{1, 0, 0}}}, {{{1, 0, 0}}}},
        LineCase{"NotSortedWithoutTieBreaks", false, false, {{{5, 0, 0}, {6, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}},
                 {{{5, 0, 0}, {6, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}}},
        LineCase{"SortedByLowerXThenYThenCount",
                 false,
                 true,
                 {{{5, 0, 0}, {6, 0, 0}},
                  {{0, 2, 0}, {1, 2, 0}},
                  {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                  {{0, 1, 0}, {2, 1, 0}}},
                 {{{0, 1, 0}, {2, 1, 0}},
                  {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                  {{0, 2, 0}, {1, 2, 0}},
                  {{5, 0, 0}, {6, 0, 0}}}},
        // The lower corner starts at the first vertex and takes only strictly smaller values: a later
        // NaN is passed over, a first NaN stays (and sorts last), and of two zeros the first one stays.
        LineCase{"LowerCornerRule",
                 false,
                 true,
                 {{{kNaN, 5, 0}, {-1, 5, 0}},
                  {{3, 0, 0}, {kNaN, 0, 0}},
                  {{0.0, 0, 0}, {-0.0, 0, 0}},
                  {{-0.0, 1, 0}, {5, 1, 0}}},
                 {{{-0.0, 1, 0}, {5, 1, 0}},
                  {{0.0, 0, 0}, {-0.0, 0, 0}},
                  {{3, 0, 0}, {kNaN, 0, 0}},
                  {{kNaN, 5, 0}, {-1, 5, 0}}}},
        LineCase{"ReversedBeforeSorting", true, true, {{{9, 0, 0}, {8, 0, 0}}, {{7, 0, 0}, {10, 0, 0}}},
                 {{{7, 0, 0}, {10, 0, 0}}, {{8, 0, 0}, {9, 0, 0}}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// A clockwise triangle with an area of 0.5 * s * s, starting at its top vertex.
Ring triangle_from_top(double s) { return {{0, s, 0}, {s, 0, 0}, {0, 0, 0}, {0, s, 0}}; }

TEST(ApplyDeterminism, InvalidRingsNaNFirstThenInfiniteThenDescendingArea) {
  std::vector<ringloom::Polygon3D> polygons;
  std::vector<Ring> dangles, cut_edges;
  const Ring nan_ring{{0, 0, 0}, {kNaN, 1, 0}, {1, 1, 0}, {0, 0, 0}};
  // Finite coordinates whose area overflows to infinity.
  const Ring inf_ring{{0, 0, 0}, {1e308, 0, 0}, {0, 1e308, 0}, {0, 0, 0}};
  std::vector<Ring> invalid{triangle_from_top(1), {{3, 3, 0}, {4, 4, 0}}, inf_ring, triangle_from_top(2), nan_ring};
  // With both switches off the rings are still sorted: the NaN area first, then the area
  // overflowed to infinity, then areas 2 and 0.5, and the two-vertex line with no area last.
  ringloom::apply_determinism(polygons, dangles, cut_edges, invalid, options(false, false));
  ASSERT_EQ(invalid.size(), 5u);
  EXPECT_TRUE(same_ring(invalid[0], nan_ring));
  EXPECT_TRUE(same_ring(invalid[1], inf_ring));
  EXPECT_TRUE(same_ring(invalid[2], triangle_from_top(2)));
  EXPECT_TRUE(same_ring(invalid[3], triangle_from_top(1)));
  EXPECT_TRUE(same_ring(invalid[4], Ring{{3, 3, 0}, {4, 4, 0}}));
}

TEST(ApplyDeterminism, InvalidRingsAreRotatedOnlyWithRingRotation) {
  std::vector<ringloom::Polygon3D> polygons;
  std::vector<Ring> dangles, cut_edges;
  std::vector<Ring> invalid{triangle_from_top(1)};
  // Without ring rotation the triangle keeps its top vertex first; the second call starts it at
  // (0,0), the smallest vertex.
  ringloom::apply_determinism(polygons, dangles, cut_edges, invalid, options(false, true));
  EXPECT_TRUE(same_ring(invalid[0], triangle_from_top(1)));
  ringloom::apply_determinism(polygons, dangles, cut_edges, invalid, options(true, true));
  EXPECT_TRUE(same_ring(invalid[0], Ring{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}));
}

TEST(ApplyDeterminism, InvalidRingTieBreaksUseTheRotatedRing) {
  std::vector<ringloom::Polygon3D> polygons;
  std::vector<Ring> dangles, cut_edges;
  // Equal areas; by lower corner x the second ring comes first.
  const Ring right{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 0}};
  // Both triangles have area 0.5 and already start at their smallest vertex, so the lower corner
  // x, 0 against 5, decides the order.
  const Ring left{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  std::vector<Ring> invalid{right, left};
  ringloom::apply_determinism(polygons, dangles, cut_edges, invalid, options(true, true));
  EXPECT_TRUE(same_ring(invalid[0], left));
  EXPECT_TRUE(same_ring(invalid[1], right));
}

}  // namespace
