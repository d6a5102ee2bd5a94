// Crossing line work through the whole engine with node_input set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tbb/task_arena.h>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "options.hpp"
#include "options_fixture.hpp"
#include "polygonizer.hpp"
#include "noding_support.hpp"
#include "test_support.hpp"

namespace ringloom {
namespace {

using testing::append;
using testing::ring_segments;
using testing::run_engine;
using testing::seg;
using testing::square;

PolygonizerOptions noding(double grid = 1e-10, SnapStrategy strategy = SnapStrategy::Grid) {
  PolygonizerOptions o;
  o.node_input = true;
  o.snap_grid_size = grid;
  o.snap_strategy = strategy;
  return o;
}

std::vector<double> sorted_areas(const PolygonizerResult& r) {
  std::vector<double> areas;
  for (const Polygon3D& p : r.polygons) {
    double a = std::fabs(signed_ring_area(p.exterior));
    for (const auto& hole : p.interiors) a -= std::fabs(signed_ring_area(hole));
    areas.push_back(a);
  }
  std::sort(areas.begin(), areas.end());
  return areas;
}

std::vector<Line3D> hash_pattern() {
  return {seg(0, 1, 3, 1, 1), seg(0, 2, 3, 2, 2), seg(1, 0, 1, 3, 3), seg(2, 0, 2, 3, 4)};
}

std::vector<Line3D> overlapping_squares() {
  auto s = square(0, 0, 2, 1);
  append(s, square(1, 1, 2, 2));
  return s;
}

// Two squares sharing part of an edge: x = 2 from y = 1 to y = 2 is on both.
std::vector<Line3D> squares_sharing_part_of_an_edge() {
  auto s = square(0, 0, 2, 1);
  append(s, ring_segments({{2, 1}, {4, 1}, {4, 2}, {2, 2}}, 2));
  return s;
}

// A square cut by a chord whose ends lie on two of its edges (two T-junctions).
std::vector<Line3D> square_with_chord() {
  auto s = square(0, 0, 2, 1);
  s.push_back(seg(1, 0, 1, 2, 2));
  return s;
}

// A # of four lines turned by 45 degrees: its middle square has area 2.
std::vector<Line3D> turned_hash_pattern() {
  return {seg(0, 1, 3, 4, 1), seg(1, 0, 4, 3, 2), seg(0, 3, 3, 0, 3), seg(1, 4, 4, 1, 4)};
}

// A unit square whose last edge stops 0.1 short of the first corner.
std::vector<Line3D> square_with_a_gap() {
  return {seg(0, 0, 1, 0, 1), seg(1, 0, 1, 1, 2), seg(1, 1, 0, 1, 3), seg(0, 1, 0, 0.1, 4)};
}

// A 10 x 10 frame crossed by x = 5.3 and y = 5, the crossing lines reaching 1 beyond it, turned by
// `angle` radians about the origin: four faces of 5.3 x 5 and 4.7 x 5, and four dangles.
std::vector<Line3D> crossed_frame(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const auto turned = [&](double x0, double y0, double x1, double y1, std::uint32_t id) {
    return seg(c * x0 - s * y0, s * x0 + c * y0, c * x1 - s * y1, s * x1 + c * y1, id);
  };
  return {turned(0, 0, 10, 0, 1),   turned(10, 0, 10, 10, 1), turned(10, 10, 0, 10, 1),
          turned(0, 10, 0, 0, 1),   turned(5.3, -1, 5.3, 11, 2), turned(-1, 5, 11, 5, 3)};
}

PolygonizerOptions with_pre_snap(double tolerance, PolygonizerOptions o = noding()) {
  o.pre_snap_tolerance = tolerance;
  return o;
}

// node_input with the sweep-line backend, read from the options fixture with those members changed.
PolygonizerOptions advanced_from_document(double pre_snap_tolerance = 0.0) {
  std::string doc = testing::options_fixture();
  doc = testing::with_member(doc, {"node_input"}, "true");
  doc = testing::with_member(doc, {"pre_snap_tolerance"}, std::to_string(pre_snap_tolerance));
  doc = testing::with_member(doc, {"noding", "backend"}, R"("Advanced")");
  auto parsed = parse_options_json(doc);
  if (const auto* error = std::get_if<OptionsJsonError>(&parsed)) ADD_FAILURE() << error->message;
  const auto* options = std::get_if<PolygonizerOptions>(&parsed);
  if (options == nullptr) return PolygonizerOptions{};
  EXPECT_EQ(options->noding.backend, NodingBackend::Advanced);
  return *options;
}

struct EngineNodingCase {
  const char* name;
  std::vector<Line3D> segments;
  PolygonizerOptions options;
  std::vector<double> areas;  // ascending net areas of the polygons
  std::size_t dangles;
};

class NodedEngine : public ::testing::TestWithParam<EngineNodingCase> {};

TEST_P(NodedEngine, PolygonizesCrossingLineWork) {
  const EngineNodingCase& c = GetParam();
  const PolygonizerResult r = run_engine(c.segments, c.options);
  const std::vector<double> areas = sorted_areas(r);
  ASSERT_EQ(areas.size(), c.areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], 1e-9) << i;
  EXPECT_EQ(r.dangles.size(), c.dangles);
}

// With g = 1 a corner x of 0.49999999999999994 snaps to 0 under Grid, to 1 under GeosCompat.
std::vector<Line3D> square_with_a_corner_just_below_half() {
  return ring_segments({{0.49999999999999994, 0.2}, {3.3, -0.4}, {2.6, 3.1}, {-0.2, 2.8}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodedEngine,
    ::testing::Values(
        // One square in the middle; the eight arms are dangles.
        EngineNodingCase{"HashPattern", hash_pattern(), noding(), {1.0}, 8},
        EngineNodingCase{"OverlappingSquares", overlapping_squares(), noding(), {1.0, 3.0, 3.0}, 0},
        EngineNodingCase{"CollinearOverlap", squares_sharing_part_of_an_edge(), noding(), {2.0, 4.0}, 0},
        EngineNodingCase{"TJunctions", square_with_chord(), noding(), {2.0, 2.0}, 0},
        EngineNodingCase{"GridSnapping", square_with_a_corner_just_below_half(), noding(1.0, SnapStrategy::Grid),
                         {9.0}, 0},
        EngineNodingCase{"GeosCompatSnapping", square_with_a_corner_just_below_half(),
                         noding(1.0, SnapStrategy::GeosCompat), {7.5}, 0},
        EngineNodingCase{"TurnedHash", turned_hash_pattern(), noding(), {2.0}, 8},
        EngineNodingCase{"AdvancedTurnedHash", turned_hash_pattern(), advanced_from_document(), {2.0}, 8},
        // Crossings the sweep's neighbour tests never reach (the vertical line meets only the entry
        // above its lower end) are found all the same.
        EngineNodingCase{"AdvancedCrossedFrame", crossed_frame(0.0), advanced_from_document(),
                         {23.5, 23.5, 26.5, 26.5}, 4},
        EngineNodingCase{"AdvancedCrossedFrameTurned", crossed_frame(0.7), advanced_from_document(),
                         {23.5, 23.5, 26.5, 26.5}, 4},
        EngineNodingCase{"CrossedFrameTurned", crossed_frame(0.7), noding(), {23.5, 23.5, 26.5, 26.5}, 4},
        // The sweep-line noder leaves T-junctions whole, so the chord's ends are not nodes: the
        // square stays one face and the unsplit chord is a dangle.
        EngineNodingCase{"AdvancedCrossingsOnly", square_with_chord(), advanced_from_document(), {4.0}, 1},
        // The pre-snap closes the gap from both sides, with either backend.
        EngineNodingCase{"PreSnapClosesAGap", square_with_a_gap(), with_pre_snap(0.15), {1.0}, 0},
        EngineNodingCase{"PreSnapClosesAGapAdvanced", square_with_a_gap(), advanced_from_document(0.15), {1.0}, 0},
        EngineNodingCase{"GapWithoutPreSnap", square_with_a_gap(), noding(), {}, 4},
        // Without noding the crossings stay unsplit and no ring closes.
        EngineNodingCase{"HashPatternUnnoded", hash_pattern(), PolygonizerOptions{}, {}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodedEngine, ExactDuplicatesCollapseToOneEdge) {
  const std::vector<Line3D> twice = {seg(0, 0, 1, 0, 1), seg(0, 0, 1, 0, 2)};
  Polygonizer noded(noding());
  noded.add_segments(twice);
  ASSERT_TRUE(noded.build_graph().ok());
  EXPECT_EQ(noded.graph.edge_count(), 1u);
  EXPECT_FALSE(noded.dirty);

  Polygonizer plain(PolygonizerOptions{});
  plain.add_segments(twice);
  ASSERT_TRUE(plain.build_graph().ok());
  EXPECT_EQ(plain.graph.edge_count(), 2u);
}

TEST(NodedEngine, EmptyInputStillRunsAndClearsDirty) {
  Polygonizer engine(noding());
  engine.add_segments({});
  ASSERT_TRUE(engine.build_graph().ok());
  EXPECT_EQ(engine.graph.node_count(), 0u);
  EXPECT_FALSE(engine.dirty);
}

TEST(NodedEngine, NoPreSnapForAZeroNegativeOrNaNTolerance) {
  PolygonizerOptions pre_snap = noding();
  for (const double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    pre_snap.pre_snap_tolerance = tolerance;
    EXPECT_TRUE(testing::same_result(run_engine(square_with_a_gap(), pre_snap), run_engine(square_with_a_gap(), noding())))
        << tolerance;
  }
}

// The sweep-line backend chosen by an options document: the same result on every run and with any
// number of workers.
TEST(NodedEngine, AdvancedBackendFromAnOptionsDocumentIsDeterministic) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> pos(0.0, 100.0);
  std::uniform_real_distribution<double> step(-15.0, 15.0);
  std::vector<Line3D> segments;
  for (int i = 0; i < 600; ++i) {
    const double x = pos(rng), y = pos(rng);
    segments.push_back(seg(x, y, x + step(rng), y + step(rng), static_cast<std::uint32_t>(i % 30 + 1)));
  }
  PolygonizerOptions options = advanced_from_document();
  options.provenance.enabled = true;
  options.provenance.include_boundary_line_ids = true;
  const PolygonizerResult first = testing::run_engine_on(1, segments, options);
  EXPECT_GT(first.polygons.size(), 20u);
  EXPECT_TRUE(testing::same_result(first, testing::run_engine_on(1, segments, options)));
  EXPECT_TRUE(testing::same_result(first, testing::run_engine_on(tbb::task_arena::automatic, segments, options)));
}

// Random crossing segments, well above the grid threshold: the same result with one worker and with all.
TEST(NodedEngine, RandomCrossingLineWorkDoesNotDependOnTheWorkerCount) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> pos(0.0, 100.0);
  std::uniform_real_distribution<double> step(-12.0, 12.0);
  std::uniform_int_distribution<std::uint32_t> ids(1, 40);
  std::vector<Line3D> segments;
  for (int i = 0; i < 2000; ++i) {
    const double x = pos(rng), y = pos(rng);
    segments.push_back(seg(x, y, x + step(rng), y + step(rng), ids(rng)));
  }
  PolygonizerOptions options = noding(1e-9);
  options.provenance.enabled = true;
  options.provenance.include_boundary_line_ids = true;
  const PolygonizerResult one = testing::run_engine_on(1, segments, options);
  const PolygonizerResult all = testing::run_engine_on(tbb::task_arena::automatic, segments, options);
  EXPECT_GT(one.polygons.size(), 100u);
  EXPECT_TRUE(testing::same_result(one, all));
}

// ---- extreme magnitudes: the right result or an InvalidGeometry error, never a silent loss ----

std::vector<Line3D> scaled(std::vector<Line3D> segments, double factor) {
  for (Line3D& s : segments) {
    s.start.x *= factor;
    s.start.y *= factor;
    s.end.x *= factor;
    s.end.y *= factor;
  }
  return segments;
}

// Nine segments criss-crossing the square [-m, m]^2.
std::vector<Line3D> nine_segments(double m) {
  return {seg(-m, -m, m, m, 1),          seg(-m, m, m, -m, 2),          seg(-m, 0, m, 0.5 * m, 3),
          seg(0, -m, 0.5 * m, m, 4),     seg(-m, 0.9 * m, m, -0.3 * m, 5), seg(-0.7 * m, -m, 0.2 * m, m, 6),
          seg(-m, -0.5 * m, m, 0.1 * m, 7), seg(0.6 * m, -m, -0.4 * m, m, 8), seg(-m, 0.3 * m, 0.8 * m, 0.8 * m, 9)};
}

// A 2 x 2 square around (1.5, 1) crossed by the diagonal y = x from -1e50 to 1e50: it enters at
// (0.5, 0.5) and leaves at (2, 2), cutting off a triangle of area 1.125.
std::vector<Line3D> square_cut_by_a_1e50_diagonal() {
  auto s = square(0.5, 0, 2, 1);
  s.push_back(seg(-1e50, -1e50, 1e50, 1e50, 2));
  return s;
}

// A square with both diagonals: four triangles of a quarter of its area each.
std::vector<Line3D> square_with_diagonals(double half) {
  auto s = square(-half, -half, 2 * half, 1);
  s.push_back(seg(-half, -half, half, half, 2));
  s.push_back(seg(-half, half, half, -half, 3));
  return s;
}

// n horizontal and n vertical segments of length n + 1 crossing at the n x n points of a unit grid.
std::vector<Line3D> hash_grid(int n) {
  std::vector<Line3D> s;
  for (int i = 1; i <= n; ++i) {
    s.push_back(seg(0, i, n + 1, i, 1));
    s.push_back(seg(i, 0, i, n + 1, 2));
  }
  return s;
}

PolygonizerOptions plain() { return PolygonizerOptions{}; }

const double kMaxFinite = std::numeric_limits<double>::max();
const double kInfinity = std::numeric_limits<double>::infinity();
const double kFarOut = 1e160;      // a square of side 1e150 there has area terms beyond the float range
const double kFarSide = (kFarOut + 1e150) - kFarOut;  // its side as the doubles hold it
const std::string kTooWideTail =
    " is too wide for this line work: moving and cutting its segments at the vertices within it, and noding "
    "them, would make more than 4992 segments (16 times as many as the line work makes noded without a "
    "pre-snap, and at least 1024)";
const std::string kSpanTail = ", beyond the largest span of 2^511 (about 6.7e153) the engine computes with";

struct ExtremeCase {
  const char* name;
  std::vector<Line3D> segments;
  PolygonizerOptions options;
  std::vector<double> areas;  // ascending net areas, compared to 1e-12 relative, when no error
  std::string error;          // the InvalidGeometry reason, or empty
};

class ExtremeMagnitudes : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeMagnitudes, GiveTheRightResultOrAClearError) {
  const ExtremeCase& c = GetParam();
  Polygonizer engine(c.options);
  engine.add_segments(c.segments);
  Result<PolygonizerResult> result = engine.polygonize();
  if (!c.error.empty()) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidGeometry);
    EXPECT_EQ(result.error().text, c.error);
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().text;
  const std::vector<double> areas = sorted_areas(result.value());
  ASSERT_EQ(areas.size(), c.areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], 1e-12 * c.areas[i]) << i;
  for (const Polygon3D& p : result.value().polygons) {
    for (const Coord3D& v : p.exterior) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeMagnitudes,
    ::testing::Values(
        // Crossings whose floating-point intersection overflows, found exactly.
        ExtremeCase{"TurnedHashAt1e150", scaled(turned_hash_pattern(), 1e150), noding(), {2e300}, ""},
        ExtremeCase{"TurnedHashAt1e120", scaled(turned_hash_pattern(), 1e120), noding(), {2e240}, ""},
        ExtremeCase{"TurnedHashAt1e150Advanced", scaled(turned_hash_pattern(), 1e150), advanced_from_document(),
                    {2e300}, ""},
        // Close to the largest span the graph accepts.
        ExtremeCase{"SquareWithDiagonalsAt1e153", square_with_diagonals(1e153), noding(0.0),
                    {1e306, 1e306, 1e306, 1e306}, ""},
        // A short segment's side of a 1e50-long line is decided exactly.
        ExtremeCase{"SquareCutByA1e50Diagonal", square_cut_by_a_1e50_diagonal(), noding(), {1.125, 2.875}, ""},
        // Every double is a multiple of 2^-1074: the denormal grid keeps every coordinate.
        ExtremeCase{"DenormalSnapGrid", square(0.25, 0.5, 1.5), noding(std::numeric_limits<double>::denorm_min()),
                    {2.25}, ""},
        // Ring areas whose terms overflow although the area does not.
        ExtremeCase{"SquareFarOut", square(kFarOut, kFarOut, 1e150), plain(), {kFarSide * kFarSide}, ""},
        ExtremeCase{"SquareFarOutNoded", square(kFarOut, kFarOut, 1e150), noding(), {kFarSide * kFarSide}, ""},
        // Beyond what the graph can compute with.
        ExtremeCase{"SquareOfSide1e154", square(0, 0, 1e154), plain(), {},
                    "coordinates span too far: x runs from 0.0 to 1e+154" + kSpanTail},
        ExtremeCase{"SquareOfSide1e154Noded", square(0, 0, 1e154), noding(), {},
                    "coordinates span too far: x runs from 0.0 to 1e+154" + kSpanTail},
        ExtremeCase{"CoordinatesOf1e299WithTheDefaultSnap",
                    {seg(0, 0, 1e299, 0), seg(1e299, 0, 1e299, 1e299), seg(1e299, 1e299, 0, 0)}, noding(), {},
                    "coordinates span too far: x runs from 0.0 to 1e+299" + kSpanTail},
        ExtremeCase{"NineSegmentsNear1e308", nine_segments(1e308), noding(0.0), {},
                    "coordinates span too far: x runs from -1e+308 to 1e+308" + kSpanTail},
        ExtremeCase{"NineSegmentsNear1e308PreSnapped", nine_segments(1e308), with_pre_snap(1e-6, noding(0.0)), {},
                    "coordinates span too far: x runs from -1e+308 to 1e+308" + kSpanTail},
        // Checked before the sweep-line noder runs.
        ExtremeCase{"NineSegmentsNear1e308Advanced", nine_segments(1e308), advanced_from_document(), {},
                    "coordinates span too far: x runs from -1e+308 to 1e+308" + kSpanTail},
        // Pre-snaps wider than the line work bend every segment through every vertex and crossing,
        // beyond the bound of 16 times the 312 segments of the reference noding; infinity is a tolerance.
        ExtremeCase{"HashGridPreSnappedWiderThanItself", hash_grid(12), with_pre_snap(100.0), {},
                    "pre-snap tolerance 100.0" + kTooWideTail},
        ExtremeCase{"HashGridPreSnappedByInfinity", hash_grid(12), with_pre_snap(kInfinity), {},
                    "pre-snap tolerance inf" + kTooWideTail},
        ExtremeCase{"GridPointBeyondTheFloatRange", {seg(0, 0, kMaxFinite, 1)}, noding(1e308), {},
                    "coordinate 1.7976931348623157e+308 cannot be snapped to the grid of size 1e+308: the nearest "
                    "grid point lies beyond the float range"}),
    [](const auto& info) { return std::string(info.param.name); });

// Line work on which the noding does not converge ends: the sweep's passes after the first stop at
// their bound (a partly noded result, the frame's face still there), and a pre-snap wider than the
// line work fails naming its tolerance instead of multiplying the segments. Either way the outcome is
// the same on one worker and on all.
struct DivergingCase {
  const char* name;
  std::vector<Line3D> segments;
  PolygonizerOptions options;
  std::size_t least_polygons;  // when no error
  std::string error;           // the start of the InvalidGeometry reason, or empty
};

class DivergingNoding : public ::testing::TestWithParam<DivergingCase> {};

TEST_P(DivergingNoding, EndsWithAResultOrAClearError) {
  const DivergingCase& c = GetParam();
  std::vector<Result<PolygonizerResult>> outcomes;
  for (const int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      Polygonizer engine(c.options);
      engine.add_segments(c.segments);
      outcomes.push_back(engine.polygonize());
    });
  }
  for (const Result<PolygonizerResult>& outcome : outcomes) {
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().kind, ErrorKind::InvalidGeometry);
      EXPECT_EQ(outcome.error().text.rfind(c.error, 0), 0u) << outcome.error().text;
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_GE(outcome.value().polygons.size(), c.least_polygons);
  }
  if (c.error.empty()) {
    EXPECT_TRUE(testing::same_result(outcomes[0].value(), outcomes[1].value()));
  }
}

std::vector<Line3D> framed(std::vector<Line3D> segments) {
  append(segments, square(-20, -20, 60, 99));
  return segments;
}

// `count` horizontal lines 0.25 apart and as many vertical ones, each one segment across the others.
std::vector<Line3D> long_grid_lines(int count) {
  std::vector<Line3D> out;
  const double extent = 0.25 * count;
  for (int k = 0; k < count; ++k) {
    out.push_back(seg(0, 0.25 * k, extent, 0.25 * k, 1));
    out.push_back(seg(0.25 * k, -0.1, 0.25 * k, extent, 2));
  }
  return out;
}

// A unit square among `count` segments with a NaN end.
std::vector<Line3D> with_nan_segments(int count) {
  std::vector<Line3D> out = square(0, 0, 1, 1);
  for (int k = 0; k < count; ++k) out.push_back(seg(k, 2, std::numeric_limits<double>::quiet_NaN(), 3, 2));
  return out;
}

PolygonizerOptions pre_snapped_sweep(double tolerance) {
  PolygonizerOptions o = with_pre_snap(tolerance, noding(0.0));
  o.noding.backend = NodingBackend::Advanced;
  return o;
}

const std::string kTooWide = "pre-snap tolerance 1e-6 is too wide for this line work: ";

INSTANTIATE_TEST_SUITE_P(
    Bounds, DivergingNoding,
    ::testing::Values(
        DivergingCase{"SweepOnSegmentsNearlyOnOneLine", testing::nearly_collinear_decimals(), advanced_from_document(),
                      0, ""},
        DivergingCase{"SweepOnTheSameInAFrame", framed(testing::nearly_collinear_decimals()), advanced_from_document(),
                      1, ""},
        DivergingCase{"PreSnapWiderThanTheLineWork", testing::random_segments_in_a_box(22, 1e-9, 5),
                      with_pre_snap(1e-6, noding(0.0)), 0, kTooWide},
        DivergingCase{"PreSnapWiderThanTheLineWorkFineGrid", testing::random_segments_in_a_box(22, 1e-9, 5),
                      with_pre_snap(1e-6, noding(1e-12)), 0, kTooWide},
        DivergingCase{"PreSnapWiderThanTheLineWorkSubnormalGrid", testing::random_segments_in_a_box(22, 1e-9, 5),
                      with_pre_snap(1e-6, noding(std::numeric_limits<double>::denorm_min())), 0, kTooWide},
        // The sweep splits only proper crossings: its first pass stays within the bound, and its
        // later passes stop at theirs.
        DivergingCase{"PreSnapWiderThanTheLineWorkSweep", testing::random_segments_in_a_box(22, 1e-9, 5),
                      pre_snapped_sweep(1e-6), 0, ""},
        DivergingCase{"PreSnapOverFourGridSpacings", long_grid_lines(31), with_pre_snap(1.0), 0,
                      "pre-snap tolerance 1.0 is too wide for this line work: "},
        // Segments with a NaN x or y are never split and do not count towards the bound.
        DivergingCase{"PreSnapOverManyNonFiniteSegments", with_nan_segments(5000), with_pre_snap(1e-6), 1, ""},
        DivergingCase{"PreSnapOverManyNonFiniteSegmentsSweep", with_nan_segments(5000), pre_snapped_sweep(1e-6), 1,
                      ""},
        // Converging line work with a pre-snap keeps its result within the bound.
        DivergingCase{"PreSnapBelowTheSpacing", long_grid_lines(31), with_pre_snap(0.1), 30 * 30, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ringloom
