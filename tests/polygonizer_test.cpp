/*
 * Tests for the polygonizer engine, which turns 3D line segments into polygons with holes,
 * dangles, cut edges and invalid rings. Small inputs are built from the square, ring, seg and
 * append helpers, passed with a set of options through run_engine or a Polygonizer, and then the
 * output lists, ring orientation, line ids, provenance and diagnostic counters are checked.
 * Further tests cover the touch policy, the nesting filter, keeping the mirror members in step
 * with the options, reruns on one engine, sameness across worker counts and input orders, and line
 * work given twice without noding.
 */
#include "polygonizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "float_order.hpp"
#include "test_support.hpp"

namespace ringloom {
namespace {

using testing::append;
using testing::ring_segments;
using testing::run_engine;
using testing::seg;
using testing::square;

// Default options with only diagnostics switched on, so the result carries the diagnostics the
// count checks read.
PolygonizerOptions with_diagnostics() {
  PolygonizerOptions o;
  o.diagnostics.enabled = true;
  return o;
}

// The tests rely on the sign: exteriors they accept have positive area and holes negative, as the
// orientation checks below show.
double area_of(const std::vector<Coord3D>& ring) { return signed_ring_area(ring); }

// Even with no segments, an enabled diagnostics block must be present, with every counter at zero.
TEST(Polygonizer, EmptyInputGivesEmptyListsAndZeroCounts) {
  const auto r = run_engine({}, with_diagnostics());
  EXPECT_TRUE(r.polygons.empty() && r.dangles.empty() && r.cut_edges.empty() && r.invalid_rings.empty());
  ASSERT_TRUE(r.diagnostics);
  EXPECT_EQ(r.diagnostics->input_segment_count, 0u);
  EXPECT_EQ(r.diagnostics->ring_count, 0u);
  EXPECT_EQ(r.diagnostics->unassigned_hole_area, 0.0);
}

// Counts of a run, as a compact row for the table below.
struct Counts {
  // The first four fields are compared with output list sizes and the rest with diagnostic
  // counters, in the order the table's braces list them.
  std::size_t polygons, holes_total, dangles, invalid;
  std::uint64_t rings, shells, holes, unassigned, invalid_count;
  double unassigned_area;
};

struct EngineCase {
  const char* name;
  std::vector<Line3D> segments;
  Counts expected;
};

// A 10 x 10 square with a 2 x 2 square inside it, apart from its border.
std::vector<Line3D> square_in_square() {
  auto s = square(0, 0, 10);
  append(s, square(3, 3, 2));
  return s;
}

std::vector<Line3D> holes_filling_the_shell() {
  // A 1 x 1e-3 strip shell nearly filled by two disjoint rectangles.
  auto s = ring_segments({{0, 0}, {1, 0}, {1, 1e-3}, {0, 1e-3}});
  // Gaps of 1e-7 keep both rectangles inside the strip and apart from it and from each other.
  append(s, ring_segments({{1e-7, 1e-7}, {0.5 - 1e-7, 1e-7}, {0.5 - 1e-7, 1e-3 - 1e-7}, {1e-7, 1e-3 - 1e-7}}));
  append(s, ring_segments({{0.5 + 1e-7, 1e-7}, {1 - 1e-7, 1e-7}, {1 - 1e-7, 1e-3 - 1e-7}, {0.5 + 1e-7, 1e-3 - 1e-7}}));
  return s;
}

std::vector<Line3D> hole_sharing_an_edge() {
  // The small square's left edge lies on the large square's left edge without being noded into it.
  auto s = square(0, 0, 10);
  append(s, ring_segments({{0, 1}, {2, 1}, {2, 3}, {0, 3}}));
  return s;
}

// Each case runs with diagnostics on, and holes are summed over all output polygons.
class EngineCounts : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineCounts, MatchesTheExpectedOutcome) {
  const auto r = run_engine(GetParam().segments, with_diagnostics());
  const Counts& e = GetParam().expected;
  std::size_t holes_total = 0;
  for (const auto& p : r.polygons) holes_total += p.interiors.size();
  EXPECT_EQ(r.polygons.size(), e.polygons);
  EXPECT_EQ(holes_total, e.holes_total);
  EXPECT_EQ(r.dangles.size(), e.dangles);
  EXPECT_EQ(r.invalid_rings.size(), e.invalid);
  ASSERT_TRUE(r.diagnostics);
  const auto& d = *r.diagnostics;
  // The engine must report exactly the number of segments it was given.
  EXPECT_EQ(d.input_segment_count, GetParam().segments.size());
  EXPECT_EQ(d.ring_count, e.rings);
  EXPECT_EQ(d.shell_count, e.shells);
  EXPECT_EQ(d.hole_count, e.holes);
  EXPECT_EQ(d.unassigned_hole_count, e.unassigned);
  EXPECT_EQ(d.invalid_ring_count, e.invalid_count);
  EXPECT_DOUBLE_EQ(d.unassigned_hole_area, e.unassigned_area);
}

// Each closed square gives two rings, a counter-clockwise shell and its clockwise twin counted as
// a hole. For UnitSquare the twin has no shell, so it is the single unassigned hole of area 1. In
// SquareInSquare the inner twin becomes the big square's hole and the outer twin is left
// unassigned (area 100). HoleSharingAnEdge leaves both twins unassigned (100 + 4 = 104).
// HolesLeavingNoNetArea expects three shells but only two polygons and no output holes.
// DanglesOnly has no rings at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineCounts,
    ::testing::Values(
        EngineCase{"UnitSquare", square(0, 0, 1), {1, 0, 0, 0, 2, 1, 1, 1, 0, 1.0}},
        EngineCase{"ClockwiseUnitSquare", ring_segments({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), {1, 0, 0, 0, 2, 1, 1, 1, 0, 1.0}},
        EngineCase{"SquareInSquare", square_in_square(), {2, 1, 0, 0, 4, 2, 2, 1, 0, 100.0}},
        EngineCase{"TinyTriangleIsInvalid", ring_segments({{0, 0}, {1e-5, 0}, {0, 1e-5}}), {0, 0, 0, 1, 2, 0, 0, 0, 2, 0.0}},
        EngineCase{"HolesLeavingNoNetArea", holes_filling_the_shell(), {2, 0, 0, 0, 6, 3, 3, 1, 0, 1e-3}},
        EngineCase{"HoleSharingAnEdgeIsRejected", hole_sharing_an_edge(), {2, 0, 0, 0, 4, 2, 2, 2, 0, 104.0}},
        EngineCase{"DanglesOnly", {seg(0, 0, 1, 0), seg(1, 0, 2, 1)}, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fourth argument of square is passed as the line id, and every exterior edge must carry it;
// the closed ring repeats its first vertex, so four edges give five points.
TEST(Polygonizer, UnitSquareRingIsClosedCounterClockwiseWithOneIdPerEdge) {
  const auto r = run_engine(square(0, 0, 1, 9));
  ASSERT_EQ(r.polygons.size(), 1u);
  const Polygon3D& p = r.polygons[0];
  ASSERT_EQ(p.exterior.size(), 5u);
  EXPECT_EQ(p.exterior_line_ids, (std::vector<std::uint32_t>(4, 9)));
  EXPECT_GT(area_of(p.exterior), 0.0);
  EXPECT_EQ(p.exterior.front().x, 0.0);  // canonical rotation starts at the smallest vertex
  EXPECT_EQ(p.exterior.front().y, 0.0);
  EXPECT_FALSE(p.provenance);
}

// Besides orientation and area, a hole must carry exactly one line id per edge, which is one fewer
// than its closed vertex count.
TEST(Polygonizer, SquareInSquareGivesTheLargerOneAClockwiseHole) {
  const auto r = run_engine(square_in_square());
  ASSERT_EQ(r.polygons.size(), 2u);
  const Polygon3D& big = r.polygons[0];  // canonical order: larger area first
  ASSERT_EQ(big.interiors.size(), 1u);
  EXPECT_LT(area_of(big.interiors[0]), 0.0);
  EXPECT_DOUBLE_EQ(std::fabs(area_of(big.interiors[0])), 4.0);
  EXPECT_EQ(big.interior_line_ids[0].size(), big.interiors[0].size() - 1);
  EXPECT_TRUE(r.polygons[1].interiors.empty());
}

// Of the three policies, only AllowEdgeShare attaches the small square, whose edge lies on the
// outer border, as a hole of the large one.
TEST(Polygonizer, TouchPolicyDecidesWhetherAnEdgeSharingHoleIsAttached) {
  for (auto [policy, attached] : {std::pair{TouchPolicy::AllowPointTouchDisallowEdgeShare, false},
                                  std::pair{TouchPolicy::TreatAnyTouchAsDisjoint, false},
                                  std::pair{TouchPolicy::AllowEdgeShare, true}}) {
    PolygonizerOptions o;
    o.containment.touch_policy = policy;
    const auto r = run_engine(hole_sharing_an_edge(), o);
    ASSERT_EQ(r.polygons.size(), 2u);
    EXPECT_EQ(r.polygons[0].interiors.size(), attached ? 1u : 0u) << static_cast<int>(policy);
  }
}

// The triangle's first vertex sits 1e-11 from the outer square's corner, which the test takes as a
// point touch: it is kept as a hole unless every touch counts as disjoint.
TEST(Polygonizer, VertexTouchIsRejectedOnlyWhenAnyTouchCountsAsDisjoint) {
  auto s = square(0, 0, 10);
  append(s, ring_segments({{1e-11, 1e-11}, {3, 1}, {1, 3}}));
  for (auto [policy, attached] : {std::pair{TouchPolicy::AllowPointTouchDisallowEdgeShare, true},
                                  std::pair{TouchPolicy::TreatAnyTouchAsDisjoint, false}}) {
    PolygonizerOptions o;
    o.containment.touch_policy = policy;
    const auto r = run_engine(s, o);
    ASSERT_EQ(r.polygons.size(), 2u);
    EXPECT_EQ(r.polygons[0].interiors.size(), attached ? 1u : 0u) << static_cast<int>(policy);
  }
}

// The three squares nest to depths 0, 1 and 2.
std::vector<Line3D> nested_squares() {
  auto s = square(0, 0, 10);  // area 100
  append(s, square(2.5, 2.5, 5));  // area 25
  append(s, square(4, 4, 2));  // area 4
  return s;
}

// With the filter on, the depth-1 shell of area 25 goes and the shells of area 100 and 4 stay, yet
// the diagnostics still count all three shells.
TEST(Polygonizer, ExtractOnlyPolygonalDropsShellsAtOddDepth) {
  PolygonizerOptions o = with_diagnostics();
  const auto all = run_engine(nested_squares(), o);
  EXPECT_EQ(all.polygons.size(), 3u);
  o.extract_only_polygonal = true;
  const auto r = run_engine(nested_squares(), o);
  ASSERT_EQ(r.polygons.size(), 2u);
  EXPECT_DOUBLE_EQ(area_of(r.polygons[0].exterior), 100.0);
  EXPECT_DOUBLE_EQ(area_of(r.polygons[1].exterior), 4.0);
  EXPECT_EQ(r.diagnostics->shell_count, 3u);  // counted before the nesting filter
}

// The outer square's edges have ids 7, 0, 7 and 3, and the triangle inside has 3, 3 and 5. The
// outer polygon's list, taken over its exterior and its hole, is therefore {3, 5, 7}, with the
// zero dropped and the repeats merged; the triangle's own polygon gets {3, 5}. A square with only
// id 0 gives an empty list.
TEST(Polygonizer, ProvenanceCollectsDistinctNonZeroBoundaryIds) {
  std::vector<Line3D> s{seg(0, 0, 10, 0, 7), seg(10, 0, 10, 10, 0), seg(10, 10, 0, 10, 7), seg(0, 10, 0, 0, 3)};
  append(s, {seg(2, 2, 4, 2, 3), seg(4, 2, 2, 4, 3), seg(2, 4, 2, 2, 5)});
  PolygonizerOptions o;
  o.provenance.enabled = true;
  o.input_profile_id = "roads-2026";
  auto r = run_engine(s, o);
  ASSERT_EQ(r.polygons.size(), 2u);
  ASSERT_TRUE(r.polygons[0].provenance);
  // Without include_boundary_line_ids, provenance still exists and holds the profile id, but the
  // id list stays empty.
  EXPECT_TRUE(r.polygons[0].provenance->boundary_line_ids.empty());
  EXPECT_EQ(r.polygons[0].provenance->input_profile_id, std::optional<std::string>("roads-2026"));

  o.provenance.include_boundary_line_ids = true;
  r = run_engine(s, o);
  EXPECT_EQ(r.polygons[0].provenance->boundary_line_ids, (std::vector<std::uint64_t>{3, 5, 7}));
  EXPECT_EQ(r.polygons[1].provenance->boundary_line_ids, (std::vector<std::uint64_t>{3, 5}));

  r = run_engine(square(0, 0, 1, 0), o);
  EXPECT_TRUE(r.polygons[0].provenance->boundary_line_ids.empty());

  o.provenance.enabled = false;
  r = run_engine(s, o);
  EXPECT_FALSE(r.polygons[0].provenance);
}

// report_mode on its own is not enough; diagnostics appear only when enabled is set.
TEST(Polygonizer, DiagnosticsOnlyWhenEnabled) {
  PolygonizerOptions o;
  o.diagnostics.report_mode = true;
  EXPECT_FALSE(run_engine(square(0, 0, 1), o).diagnostics);
}

// The dangle is given from x = 3 to x = 2. Without the canonical sort it keeps that direction;
// with the sort it is turned to start at the smaller end.
TEST(Polygonizer, RotationWithoutCanonicalSortLeavesDanglesAsRemoved) {
  PolygonizerOptions o;
  o.determinism.canonical_sort = false;
  auto s = square(0, 0, 1);
  s.push_back(seg(3, 0, 2, 0));
  const auto r = run_engine(s, o);
  ASSERT_EQ(r.dangles.size(), 1u);
  EXPECT_EQ(r.dangles[0][0].x, 3.0);  // kept in the segment's own orientation
  o.determinism.canonical_sort = true;
  EXPECT_EQ(run_engine(s, o).dangles[0][0].x, 2.0);
}

// A vertex at infinity makes every ring invalid, so no polygon comes out.
TEST(Polygonizer, NonFiniteRingIsInvalidAndPassesThroughUnchanged) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto r = run_engine(ring_segments({{0, 0}, {inf, 0}, {0, 1}}), with_diagnostics());
  EXPECT_TRUE(r.polygons.empty());
  EXPECT_EQ(r.diagnostics->invalid_ring_count, r.diagnostics->ring_count);
}

// Setting diagnostics_enabled on the engine after it is built still turns diagnostics on, because
// polygonize copies it into options. A finished run clears dirty.
TEST(Polygonizer, MirrorMembersWinOverTheOptions) {
  Polygonizer engine{PolygonizerOptions{}};
  engine.diagnostics_enabled = true;
  engine.add_segments(square(0, 0, 1));
  auto r = engine.polygonize();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().diagnostics);
  EXPECT_TRUE(engine.options.diagnostics.enabled);
  EXPECT_FALSE(engine.dirty);
}

// Segments assigned straight to the member do not set dirty, so build_graph returns ok without
// adding nodes and without copying snap_grid_size into options, which keeps its default of 1e-10.
TEST(Polygonizer, BuildGraphDoesNothingWhenNotDirty) {
  Polygonizer engine{PolygonizerOptions{}};
  engine.segments = square(0, 0, 1);  // not through add_segments: the graph is not marked dirty
  engine.snap_grid_size = 5.0;
  ASSERT_TRUE(engine.build_graph().ok());
  EXPECT_EQ(engine.graph.node_count(), 0u);
  EXPECT_EQ(engine.options.snap_grid_size, 1e-10);
}

// With default options the two diagonals meet at (1, 1) without a node there, and the repeated
// segment stays a third edge: four corner nodes and three edges.
TEST(Polygonizer, UnnodedCrossingsAndDuplicatesStayAsGiven) {
  Polygonizer engine{PolygonizerOptions{}};
  engine.add_segments({seg(0, 0, 2, 2), seg(0, 2, 2, 0), seg(0, 0, 2, 2)});
  ASSERT_TRUE(engine.build_graph().ok());
  EXPECT_EQ(engine.graph.edge_count(), 3u);
  EXPECT_EQ(engine.graph.node_count(), 4u);
}

// A second polygonize() on the same engine gives the first one's result again, with and without
// noding: polygons with holes, dangles and (without noding, where the doubled segments stay two
// edges) invalid rings.
class PolygonizeTwice : public ::testing::TestWithParam<bool> {};

TEST_P(PolygonizeTwice, GivesTheSameResultBothTimes) {
  // The first 40 segments are appended a second time. Without noding they stay two edges each and
  // give invalid rings; with noding the test expects no invalid rings.
  auto segments = testing::random_noded_network(4, 25);
  const std::vector<Line3D> doubled(segments.begin(), segments.begin() + 40);
  append(segments, doubled);
  PolygonizerOptions o;
  o.node_input = GetParam();
  o.provenance.enabled = true;
  o.provenance.include_boundary_line_ids = true;
  Polygonizer engine(o);
  engine.add_segments(segments);
  auto first = engine.polygonize();
  ASSERT_TRUE(first.ok());
  auto second = engine.polygonize();
  ASSERT_TRUE(second.ok());
  EXPECT_GT(first.value().polygons.size(), 100u);
  EXPECT_FALSE(first.value().dangles.empty());
  EXPECT_EQ(first.value().invalid_rings.empty(), GetParam());
  EXPECT_TRUE(testing::same_result(first.value(), second.value()));
  EXPECT_FALSE(engine.dirty);
}

INSTANTIATE_TEST_SUITE_P(NodeInput, PolygonizeTwice, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Noded" : "AsGiven"; });

// Results must not depend on the number of workers.
class Determinism : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Determinism, OneWorkerAndAllWorkersGiveIdenticalResults) {
  // Each seed is checked under three option mixes, including extraction without the canonical
  // sort, where lists keep walk order and must still match.
  const auto segments = testing::random_noded_network(GetParam(), 40);
  for (auto [extract, canonical] : {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
    PolygonizerOptions o;
    o.extract_only_polygonal = extract;
    o.determinism.canonical_sort = canonical;  // off: the lists stay in walk order
    o.provenance.enabled = true;
    o.provenance.include_boundary_line_ids = true;
    const auto one = testing::run_engine_on(1, segments, o);
    // std::max keeps at least two workers even when hardware_concurrency reports 0 or 1.
    const auto all = testing::run_engine_on(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())),
                                            segments, o);
    EXPECT_GT(one.polygons.size(), 100u);
    EXPECT_TRUE(testing::same_result(one, all));
  }
}

// Large enough that the parallel stages split their work into many blocks (rings, face cycles,
// node entries), with long faces where edges are missing and thousands of holes.
TEST(Determinism, ALargeNetworkGivesIdenticalResultsOnOneAndAllWorkers) {
  // The network is checked with and without the canonical sort. The diagnostics must show over
  // 20000 rings and over 1000 holes, so the test really reaches that size.
  const auto segments = testing::random_noded_network(9, 150);
  for (const bool canonical : {true, false}) {
    PolygonizerOptions o;
    o.determinism.canonical_sort = canonical;
    o.provenance.enabled = true;
    o.provenance.include_boundary_line_ids = true;
    o.diagnostics.enabled = true;
    const auto one = testing::run_engine_on(1, segments, o);
    // At least four workers, so the work is split even on small machines.
    const auto all = testing::run_engine_on(static_cast<int>(std::max(4u, std::thread::hardware_concurrency())),
                                            segments, o);
    ASSERT_TRUE(one.diagnostics && all.diagnostics);
    EXPECT_GT(one.diagnostics->ring_count, 20000u);
    EXPECT_GT(one.diagnostics->hole_count, 1000u);
    EXPECT_TRUE(testing::same_result(one, all));
  }
}

// The shuffled copy also has every third segment reversed, and it runs on one worker while the
// original uses the default, so the input order, the segment directions and the worker count all
// change at once.
TEST_P(Determinism, CanonicalOutputDoesNotDependOnTheInputOrder) {
  const auto segments = testing::random_noded_network(GetParam(), 30);
  auto shuffled = segments;
  std::mt19937_64 rng(GetParam() + 100);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (std::size_t i = 0; i < shuffled.size(); i += 3) std::swap(shuffled[i].start, shuffled[i].end);
  PolygonizerOptions o;
  o.provenance.enabled = true;
  o.provenance.include_boundary_line_ids = true;
  auto a = testing::run_engine(segments, o);
  auto b = testing::run_engine_on(1, shuffled, o);
  EXPECT_GT(a.polygons.size(), 50u);
  // Dangles whose sort keys tie (same lower corner, same length) keep no particular order: compare
  // those lists as sets.
  const auto vertex_list_less = [](const std::vector<Coord3D>& p, const std::vector<Coord3D>& q) {
    // Vertex lists compare element by element under total_order_less, so any two lists have a
    // fixed order, NaN coordinates included.
    return std::lexicographical_compare(p.begin(), p.end(), q.begin(), q.end(),
                                        [](const Coord3D& u, const Coord3D& v) { return total_order_less(u, v); });
  };
  for (auto* r : {&a, &b}) {
    std::sort(r->dangles.begin(), r->dangles.end(), vertex_list_less);
    std::sort(r->invalid_rings.begin(), r->invalid_rings.end(), vertex_list_less);
  }
  EXPECT_TRUE(testing::same_result(a, b));
}

INSTANTIATE_TEST_SUITE_P(Seeds, Determinism, ::testing::Values(1u, 2u, 3u));

// Boundary-like line work: an n x n grid of jittered cells whose borders are polylines of four
// segments, and in every third cell an island holding a lake. Each cell's ring and each island and
// lake ring is a list of points, closed.
struct BoundaryNetwork {
  // Each border has five points: its two corners and three points between them.
  std::vector<std::vector<std::pair<double, double>>> borders;  // corner to corner
  // Each cell ring is closed and counter-clockwise, made from its four borders.
  std::vector<std::vector<std::pair<double, double>>> cell_rings;
  std::vector<std::vector<std::pair<double, double>>> inner_rings;  // islands and lakes
};

// Corner (i, j) is stored at index i * (n + 1) + j and moved by up to 0.15 on each axis. The
// border lambda adds three points at a quarter, a half and three quarters of the way from corner a
// to corner b. Each point is pushed sideways by w times the perpendicular (-(by - ay), bx - ax),
// and the lambda returns the border's index in net.borders.
BoundaryNetwork boundary_network(std::uint32_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.15, 0.15), wiggle(-0.03, 0.03);
  std::vector<std::pair<double, double>> corner((n + 1) * (n + 1));
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) corner[i * (n + 1) + j] = {i + jitter(rng), j + jitter(rng)};
  BoundaryNetwork net;
  const auto border = [&](int a, int b) {
    const auto [ax, ay] = corner[a];
    const auto [bx, by] = corner[b];
    std::vector<std::pair<double, double>> line{corner[a]};
    for (int k = 1; k < 4; ++k) {
      const double t = k / 4.0, w = wiggle(rng);
      line.push_back({ax + t * (bx - ax) - w * (by - ay), ay + t * (by - ay) + w * (bx - ax)});
    }
    line.push_back(corner[b]);
    net.borders.push_back(line);
    return net.borders.size() - 1;
  };
  // Horizontal border (i, j)-(i + 1, j) and vertical border (i, j)-(i, j + 1).
  std::vector<std::size_t> horizontal(n * (n + 1)), vertical((n + 1) * n);
  // horizontal[i * (n + 1) + j] holds the border from corner (i, j) to (i + 1, j), and vertical[i
  // * n + j] the one from (i, j) to (i, j + 1).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= n; ++j) horizontal[i * (n + 1) + j] = border(i * (n + 1) + j, (i + 1) * (n + 1) + j);
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j < n; ++j) vertical[i * n + j] = border(i * (n + 1) + j, i * (n + 1) + j + 1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Counter-clockwise: bottom, right, top reversed, left reversed.
      std::vector<std::pair<double, double>> ring;
      const auto walk = [&](std::size_t b, bool reverse) {
        auto line = net.borders[b];
        if (reverse) std::reverse(line.begin(), line.end());
        ring.insert(ring.end(), line.begin(), line.end() - 1);
      };
      walk(horizontal[i * (n + 1) + j], false);
      walk(vertical[(i + 1) * n + j], false);
      walk(horizontal[i * (n + 1) + j + 1], true);
      walk(vertical[i * n + j], true);
      ring.push_back(ring.front());
      net.cell_rings.push_back(ring);
      // Every third cell by linear index gets two squares at its nominal centre, of half-sizes 0.2
      // and 0.1. For n = 12 that is 48 of the 144 cells, so 96 inner rings.
      if ((i * n + j) % 3 == 0) {
        const double cx = i + 0.5, cy = j + 0.5;
        for (const double r : {0.2, 0.1}) {
          net.inner_rings.push_back({{cx - r, cy - r}, {cx + r, cy - r}, {cx + r, cy + r}, {cx - r, cy + r}, {cx - r, cy - r}});
        }
      }
    }
  }
  return net;
}

// The segments of a polyline, with line id `id`.
void add_polyline(std::vector<Line3D>& out, const std::vector<std::pair<double, double>>& line, std::uint32_t id) {
  // k + 1 < size makes an empty or one-point line add nothing.
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    out.push_back(seg(line[k].first, line[k].second, line[k + 1].first, line[k + 1].second, id));
  }
}

enum class Doubling { BordersTwiceOneReversed, CellRings, EverySegmentTwiceShuffled };

// Without doubling, each border and each inner ring is added once. BordersTwiceOneReversed adds
// every border again, reversed. CellRings takes the borders from the cell rings instead, so an
// inner border comes twice, once from each neighbour, while a border on the grid's edge comes
// once. Both of these modes add each inner ring twice. EverySegmentTwiceShuffled copies every
// segment, shuffles them with seed 5 and reverses about half.
std::vector<Line3D> boundary_line_work(const BoundaryNetwork& net, std::optional<Doubling> doubling) {
  std::vector<Line3D> out;
  // Ids count up per polyline, so each copy of a line gets an id of its own.
  std::uint32_t id = 1;
  if (doubling == Doubling::CellRings) {
    for (const auto& ring : net.cell_rings) add_polyline(out, ring, id++);
  } else {
    for (const auto& line : net.borders) add_polyline(out, line, id++);
    if (doubling == Doubling::BordersTwiceOneReversed) {
      for (auto line : net.borders) {
        std::reverse(line.begin(), line.end());
        add_polyline(out, line, id++);
      }
    }
  }
  for (const auto& ring : net.inner_rings) {
    add_polyline(out, ring, id++);
    if (doubling && doubling != Doubling::EverySegmentTwiceShuffled) add_polyline(out, ring, id++);
  }
  if (doubling == Doubling::EverySegmentTwiceShuffled) {
    const std::size_t once = out.size();
    for (std::size_t k = 0; k < once; ++k) out.push_back(out[k]);
    std::mt19937_64 rng(5);
    std::shuffle(out.begin(), out.end(), rng);
    for (Line3D& s : out) {
      if (rng() % 2 == 0) std::swap(s.start, s.end);
    }
  }
  return out;
}

class DoubledLineWork : public ::testing::TestWithParam<Doubling> {};

// Line work given twice without noding, as a user passes the rings of adjacent polygons: the same
// polygons as the line work given once, and one bridge [A, B, A] over every doubled segment among
// the invalid rings, all of which stay.
TEST_P(DoubledLineWork, GivesThePolygonsOfTheLineWorkGivenOnce) {
  // With seed 3 and n = 12, the line work given once must give 144 cell polygons plus 96 island
  // and lake polygons, and no invalid rings.
  const BoundaryNetwork net = boundary_network(3, 12);
  const auto once = run_engine(boundary_line_work(net, std::nullopt));
  const auto doubled_segments = boundary_line_work(net, GetParam());
  const auto twice = run_engine(doubled_segments);
  ASSERT_EQ(once.polygons.size(), net.cell_rings.size() + net.inner_rings.size());
  EXPECT_TRUE(once.invalid_rings.empty());
  ASSERT_EQ(twice.polygons.size(), once.polygons.size());
  for (std::size_t k = 0; k < once.polygons.size(); ++k) {
    // Polygons are matched by index, which relies on both runs putting them in the same canonical
    // order.
    EXPECT_TRUE(testing::same_ring(twice.polygons[k].exterior, once.polygons[k].exterior)) << "polygon " << k;
    EXPECT_TRUE(testing::same_rings(twice.polygons[k].interiors, once.polygons[k].interiors)) << "polygon " << k;
  }
  EXPECT_TRUE(twice.dangles.empty());

  // Each segment given twice, whatever the direction of either copy, is one bridge.
  using Key = std::tuple<double, double, double, double>;
  std::map<Key, int> times_given;
  // The endpoints are put in total order, so a segment maps to one key in either direction.
  const auto key = [](const Coord3D& a, const Coord3D& b) {
    return total_order_less(b, a) ? Key{b.x, b.y, a.x, a.y} : Key{a.x, a.y, b.x, b.y};
  };
  for (const Line3D& s : doubled_segments) ++times_given[key(s.start, s.end)];
  std::set<Key> doubled;
  for (const auto& [k, times] : times_given) {
    // Only segments seen exactly twice count; in CellRings mode the segments on the grid's outer
    // edge are given once and need no bridge.
    if (times == 2) doubled.insert(k);
  }
  std::set<Key> bridged;
  for (const auto& ring : twice.invalid_rings) {
    // Each invalid ring must be a bridge of three points, A then B then A again, whose segment A
    // to B is checked against the doubled set.
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_TRUE(testing::same_ring({ring[2]}, {ring[0]}));
    bridged.insert(key(ring[0], ring[1]));
  }
  EXPECT_EQ(twice.invalid_rings.size(), doubled.size());
  EXPECT_EQ(bridged, doubled);
}

INSTANTIATE_TEST_SUITE_P(Modes, DoubledLineWork,
                         ::testing::Values(Doubling::BordersTwiceOneReversed, Doubling::CellRings,
                                           Doubling::EverySegmentTwiceShuffled));

}  // namespace
}  // namespace ringloom
