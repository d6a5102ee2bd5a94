// Faces that line work encloses come out whatever runs through or beside them: bridges, doubled
// edges, islands in lakes under the nesting filter, NaN z, and pieces too short to make an edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "polygonizer.hpp"
#include "test_support.hpp"

namespace ringloom {
namespace {

using testing::append;
using testing::ring_segments;
using testing::run_engine;
using testing::seg;
using testing::square;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A polygon as (net area, hole count).
using Face = std::pair<double, std::size_t>;

struct FacesCase {
  const char* name;
  std::vector<Line3D> segments;
  PolygonizerOptions options;
  std::vector<Face> faces;  // in any order
  std::size_t cut_edges;
  std::size_t dangles;
  std::size_t invalid_rings;
};

std::vector<Face> faces_of(const PolygonizerResult& r) {
  std::vector<Face> out;
  for (const Polygon3D& p : r.polygons) {
    double net = std::fabs(signed_ring_area(p.exterior));
    for (const auto& hole : p.interiors) net -= std::fabs(signed_ring_area(hole));
    out.emplace_back(net, p.interiors.size());
  }
  std::sort(out.begin(), out.end());
  return out;
}

PolygonizerOptions noded(double snap = 1e-10) {
  PolygonizerOptions o;
  o.node_input = true;
  o.snap_grid_size = snap;
  return o;
}

PolygonizerOptions nesting_filter() {
  PolygonizerOptions o;
  o.extract_only_polygonal = true;
  return o;
}

std::vector<Line3D> with_z(std::vector<Line3D> segments, double z) {
  for (Line3D& s : segments) s.start.z = s.end.z = z;
  return segments;
}

std::vector<Line3D> square_in_square_with_bridge() {
  auto s = square(0, 0, 10);
  append(s, square(4, 4, 2));
  s.push_back(seg(0, 0, 4, 4));
  return s;
}

std::vector<Line3D> triangles_joined_by_a_segment() {
  auto s = ring_segments({{0, 0}, {1, 0}, {0, 1}});
  append(s, ring_segments({{5, 0}, {6, 0}, {5, 1}}));
  s.push_back(seg(1, 0, 5, 0));
  return s;
}

// Two unit squares side by side, each given as its own closed ring: their shared edge is there twice,
// once in each direction.
std::vector<Line3D> squares_sharing_a_doubled_edge() {
  auto s = square(0, 0, 1);
  append(s, square(1, 0, 1));
  return s;
}

// The same, both copies in one direction and a third copy: faces beside the outer copies, thin faces
// between neighbouring copies.
std::vector<Line3D> squares_sharing_a_tripled_edge() {
  std::vector<Line3D> s{seg(0, 0, 1, 0), seg(1, 1, 0, 1), seg(0, 1, 0, 0), seg(1, 0, 2, 0), seg(2, 0, 2, 1),
                        seg(2, 1, 1, 1)};
  for (int k = 0; k < 3; ++k) s.push_back(seg(1, 0, 1, 1));
  return s;
}

// Two squares at stride 3 whose shared edge is given at z 0 and at z 1 (or NaN): noding keeps both.
std::vector<Line3D> squares_whose_shared_edge_differs_in_z(double z_left, double z_right) {
  auto s = with_z(square(0, 0, 1), z_left);
  append(s, with_z(square(1, 0, 1), z_right));
  return s;
}

std::vector<Line3D> nested_squares(const std::vector<std::pair<double, double>>& spans) {
  std::vector<Line3D> s;
  for (const auto& [lo, hi] : spans) append(s, square(lo, lo, hi - lo));
  return s;
}

// A unit square whose bottom edge holds a piece of 1e-13.
std::vector<Line3D> square_with_a_tiny_piece() {
  return {seg(0, 0, 0.5, 0), seg(0.5, 0, 0.5 + 1e-13, 0), seg(0.5 + 1e-13, 0, 1, 0), seg(1, 0, 1, 1),
          seg(1, 1, 0, 1), seg(0, 1, 0, 0)};
}

class Faces : public ::testing::TestWithParam<FacesCase> {};

TEST_P(Faces, EveryEnclosedFaceComesOut) {
  const FacesCase& c = GetParam();
  PolygonizerOptions options = c.options;
  options.diagnostics.enabled = true;
  const PolygonizerResult r = run_engine(c.segments, options);
  std::vector<Face> expected = c.faces;
  std::sort(expected.begin(), expected.end());
  const std::vector<Face> found = faces_of(r);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_NEAR(found[i].first, expected[i].first, 1e-9) << "polygon " << i;
    EXPECT_EQ(found[i].second, expected[i].second) << "polygon " << i;
  }
  EXPECT_EQ(r.cut_edges.size(), c.cut_edges);
  EXPECT_EQ(r.diagnostics->cut_edge_count, c.cut_edges);
  EXPECT_EQ(r.dangles.size(), c.dangles);
  EXPECT_EQ(r.invalid_rings.size(), c.invalid_rings);
  for (const Polygon3D& p : r.polygons) {
    EXPECT_EQ(p.exterior_line_ids.size() + 1, p.exterior.size());
    for (std::size_t h = 0; h < p.interiors.size(); ++h) {
      EXPECT_EQ(p.interior_line_ids[h].size() + 1, p.interiors[h].size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, Faces,
    ::testing::Values(
        FacesCase{"SquareInSquareJoinedByABridge", square_in_square_with_bridge(), {}, {{96, 1}, {4, 0}}, 1, 0, 0},
        FacesCase{"SquareInSquareJoinedByABridgeNoded", square_in_square_with_bridge(), noded(), {{96, 1}, {4, 0}},
                  1, 0, 0},
        FacesCase{"TrianglesJoinedByASegment", triangles_joined_by_a_segment(), {}, {{0.5, 0}, {0.5, 0}}, 1, 0, 0},
        FacesCase{"DoubledEdgeBetweenTwoRings", squares_sharing_a_doubled_edge(), {}, {{1, 0}, {1, 0}}, 0, 0, 1},
        FacesCase{"TripledEdgeOneWay", squares_sharing_a_tripled_edge(), {}, {{1, 0}, {1, 0}}, 0, 0, 2},
        FacesCase{"DoubledEdgeWithZ0AndZ1Noded", squares_whose_shared_edge_differs_in_z(0, 1), noded(),
                  {{1, 0}, {1, 0}}, 0, 0, 1},
        FacesCase{"DoubledEdgeWithNaNZNoded", squares_whose_shared_edge_differs_in_z(kNaN, kNaN), noded(),
                  {{1, 0}, {1, 0}}, 0, 0, 1},
        FacesCase{"IslandInALakeUnderTheNestingFilter", nested_squares({{0, 20}, {2, 18}, {8, 12}}),
                  nesting_filter(), {{400 - 256, 1}, {16, 0}}, 0, 0, 0},
        FacesCase{"FourNestedSquaresUnderTheNestingFilter",
                  nested_squares({{0, 100}, {10, 90}, {20, 80}, {30, 70}}), nesting_filter(),
                  {{10000 - 6400, 1}, {3600 - 1600, 1}}, 0, 0, 0},
        FacesCase{"FourNestedSquaresWithoutTheFilter", nested_squares({{0, 100}, {10, 90}, {20, 80}, {30, 70}}),
                  {}, {{10000 - 6400, 1}, {6400 - 3600, 1}, {3600 - 1600, 1}, {1600, 0}}, 0, 0, 0},
        // Crossing line work without noding: the faces are those of the turns at the nodes, as in
        // GEOS. The diagonals have one face on both sides; the chord joins the inside and outside
        // of the square it enters, whose sides then do too, so that square is lost.
        FacesCase{"UnnodedDiagonalsOfASquareTouchingAnother",
                  testing::squares_then({{0, 0}, {-2, -2}}, {seg(0, 0, 2, 2), seg(2, 0, 0, 2)}), {},
                  {{4, 0}, {4, 0}}, 2, 0, 0},
        FacesCase{"UnnodedChordThroughASquareTouchingAnother",
                  testing::squares_then({{0, 0}, {2, 2}}, {seg(0, 2, 4, 4)}), {}, {{4, 0}}, 5, 0, 0},
        FacesCase{"UnnodedOverlappingSquaresAndOneTouchingAtACorner",
                  testing::squares_then({{0, 0}, {1, 1}, {-2, -2}}, {}), {}, {{4, 0}, {4, 0}, {4, 0}}, 0, 0, 0},
        FacesCase{"TinyPieceInAnEdge", square_with_a_tiny_piece(), {}, {{1, 0}}, 0, 0, 0},
        FacesCase{"TinyPieceInAnEdgeNoded", square_with_a_tiny_piece(), noded(), {{1, 0}}, 0, 0, 0},
        FacesCase{"TinyPieceInAnEdgeNodedWithoutSnap", square_with_a_tiny_piece(), noded(0.0), {{1, 0}}, 0, 0,
                  0}),
    [](const ::testing::TestParamInfo<FacesCase>& info) { return std::string(info.param.name); });

// The annulus of a bridged square-in-square: the outer square with the inner one as its hole, and
// the bridge reported as its own segment with its z.
TEST(Faces, ABridgeIsReportedAsItsSegmentAndLeftOutOfTheRings) {
  auto segments = square_in_square_with_bridge();
  segments.back().start.z = 3.0;
  segments.back().end.z = 4.0;
  segments.back().line_id = 77;
  PolygonizerOptions options;
  options.determinism.canonical_sort = false;
  const PolygonizerResult r = run_engine(segments, options);
  ASSERT_EQ(r.cut_edges.size(), 1u);
  const auto& cut = r.cut_edges[0];
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].x, 0.0);
  EXPECT_EQ(cut[0].z, 3.0);
  EXPECT_EQ(cut[1].x, 4.0);
  EXPECT_EQ(cut[1].z, 4.0);
  for (const Polygon3D& p : r.polygons) {
    for (std::uint32_t id : p.exterior_line_ids) EXPECT_NE(id, 77u);
  }
}

// Rings at stride 3 with NaN z keep one id per edge and no repeated vertex under canonical rotation,
// wherever the traced ring starts.
TEST(Faces, NaNZKeepsRingsClosedAndIdsOnTheirEdges) {
  const std::vector<std::vector<std::pair<double, double>>> shapes = {
      {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{3, 2}, {4, 1}, {3, 0}, {2, 1}},
      {{1, 5}, {2, 3}, {1, 2}, {0, 3}, {0, 4}}};
  for (const auto& shape : shapes) {
    std::vector<Line3D> segments = with_z(ring_segments(shape), kNaN);
    for (std::uint32_t i = 0; i < segments.size(); ++i) segments[i].line_id = i + 1;
    const PolygonizerResult r = run_engine(segments);
    ASSERT_EQ(r.polygons.size(), 1u);
    const Polygon3D& p = r.polygons[0];
    ASSERT_EQ(p.exterior.size(), shape.size() + 1);
    ASSERT_EQ(p.exterior_line_ids.size(), shape.size());
    // Each id still belongs to the edge it came from: segment id - 1 runs from shape[id - 1].
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const auto& from = shape[p.exterior_line_ids[k] - 1];
      const auto& to = shape[p.exterior_line_ids[k] % shape.size()];
      const bool forward = p.exterior[k].x == from.first && p.exterior[k].y == from.second;
      const bool backward = p.exterior[k].x == to.first && p.exterior[k].y == to.second;
      EXPECT_TRUE(forward || backward) << "edge " << k;
    }
  }
}

// Bridges, doubled edges and tiny pieces in a large random network: one worker and all workers agree.
TEST(Faces, SituationsInARandomNetworkDoNotDependOnTheWorkerCount) {
  std::vector<Line3D> segments = testing::random_noded_network(11, 40);
  const std::size_t base = segments.size();
  for (std::size_t i = 0; i < base; i += 7) segments.push_back(segments[i]);  // doubled edges
  for (std::size_t i = 3; i < base; i += 53) {
    const Line3D s = segments[i];  // a copy: the pushes below may move the list
    segments.push_back(seg(s.start.x, s.start.y, s.start.x + 1.5, s.start.y + 0.2));
    segments.push_back(seg(s.start.x + 1.5, s.start.y + 0.2, s.start.x + 1.5 + 1e-13, s.start.y + 0.2));
  }
  const PolygonizerResult one = testing::run_engine_on(1, segments);
  const PolygonizerResult all = testing::run_engine_on(8, segments);
  EXPECT_TRUE(testing::same_result(one, all));
  EXPECT_FALSE(one.polygons.empty());
}

}  // namespace
}  // namespace ringloom
