#include "graph/planar_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>

#include "containment/ring_area.hpp"
#include "float_order.hpp"
#include "graph/chain_graph.hpp"
#include "test_support.hpp"

namespace ringloom::graph {
namespace {

using ringloom::testing::seg;
using ringloom::testing::squares_then;

std::vector<std::pair<double, double>> ring_xy(const TracedRing& r) {
  std::vector<std::pair<double, double>> out;
  for (const Coord3D& c : r.vertices) out.emplace_back(c.x, c.y);
  return out;
}

// The traced rings as lists, one ring after the other.
std::vector<TracedRing> ring_lists(const TracedRings& rings) {
  std::vector<TracedRing> out;
  for (std::size_t r = 0; r < rings.size(); ++r) out.push_back(rings.ring(r));
  return out;
}

TEST(MortonKey, InterleavesTheTopBitsOfTheOrderPreservingImages) {
  // +0.0 maps to 0x8000...: top 32 bits 0x80000000, spread to bit 62 for x and bit 63 for y.
  EXPECT_EQ(morton_key(0.0, 0.0), 0xC000000000000000ull);
  EXPECT_LT(morton_key(-1.0, 0.0), morton_key(1.0, 0.0));
  EXPECT_LT(morton_key(0.0, -1.0), morton_key(0.0, 1.0));
  // Points that agree in the top 32 bits of both images share a key.
  EXPECT_EQ(morton_key(1.0, 1.0), morton_key(1.0 + 1e-12, 1.0));
  EXPECT_NE(morton_key(-0.0, 0.0), morton_key(0.0, 0.0));
}

TEST(BulkLoad, EmptyInputLeavesTheGraphUnchanged) {
  PlanarGraph g;
  g.bulk_load({});
  EXPECT_EQ(g.node_count(), 0u);
  EXPECT_EQ(g.edge_count(), 0u);
}

TEST(BulkLoad, TriangleMakesThreeNodesAndTwinDirectedEdges) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0), seg(1, 0, 1, 1), seg(1, 1, 0, 0)});
  ASSERT_EQ(g.node_count(), 3u);
  ASSERT_EQ(g.edge_count(), 3u);
  ASSERT_EQ(g.dir_edges.size(), 6u);
  for (std::uint64_t v = 0; v < 3; ++v) {
    EXPECT_EQ(g.degree[v], 2u);
    EXPECT_EQ(g.out_edges(v).size(), 2u);
  }
  for (std::uint64_t e = 0; e < 3; ++e) {
    const DirectedEdge& f = g.dir_edges[2 * e];
    const DirectedEdge& r = g.dir_edges[2 * e + 1];
    EXPECT_EQ(f.from, r.to);
    EXPECT_EQ(f.to, r.from);
    EXPECT_EQ(g.xs[f.from], g.line_of(e).start.x);
    EXPECT_EQ(g.ys[f.to], g.line_of(e).end.y);
  }
}

TEST(BulkLoad, TinySegmentMakesIsolatedNodesAndNoEdge) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 5e-13, 5e-13)});
  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_EQ(g.degree[0] + g.degree[1], 0u);
}

TEST(BulkLoad, IdenticalSegmentsMakeParallelEdges) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0), seg(0, 0, 1, 0)});
  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.edge_count(), 2u);
}

TEST(BulkLoad, EndpointsDifferingOnlyInZShareOneNodeAndEdgesKeepTheirOwnZ) {
  PlanarGraph g;
  g.bulk_load({Line3D{{0, 0, 1}, {1, 0, 2}, 0}, Line3D{{1, 0, 5}, {2, 0, 3}, 0}});
  ASSERT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.line_of(0).end.z, 2.0);
  EXPECT_EQ(g.line_of(1).start.z, 5.0);
  const double shared_z = g.zs[g.dir_edges[0].to];
  EXPECT_TRUE(shared_z == 2.0 || shared_z == 5.0);
}

TEST(BulkLoad, SecondLoadNumbersAfterTheFirstAndMergesNothing) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0)});
  g.bulk_load({seg(0, 0, 1, 0)});
  EXPECT_EQ(g.node_count(), 4u);
  ASSERT_EQ(g.edge_count(), 2u);
  EXPECT_GE(g.dir_edges[2].from, 2u);
  EXPECT_EQ(g.out_edges(g.dir_edges[2].from).front(), 2u);
}

TEST(BulkLoad, NanEndpointIsNeverMergedAndSegmentsAttachToTheLastCopy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PlanarGraph g;
  g.bulk_load({seg(nan, 0, 1, 0), seg(nan, 0, 2, 0)});
  EXPECT_EQ(g.node_count(), 4u);  // two NaN copies, (1,0), (2,0)
  ASSERT_EQ(g.edge_count(), 2u);
  EXPECT_EQ(g.dir_edges[0].from, g.dir_edges[2].from);
}

// Signed zeros: the merge takes -0.0 and +0.0 as one point, so the look-up must find that node for
// both spellings; no segment may be lost.
TEST(BulkLoad, SignedZerosShareOneNodeAndNoSegmentIsLost) {
  PlanarGraph g;
  g.bulk_load({seg(-0.0, 1, 1, 1), seg(0.0, 1, 0.0, 2), seg(1, 1, -0.0, 2)});
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.edge_count(), 3u);
  const auto entries = std::vector<NodeEntry>{{morton_key(0.0, 1.0), -0.0, 1.0, 0.0}};
  EXPECT_EQ(find_node(entries, 7, 0.0, 1.0), std::optional<std::uint64_t>(7));
  EXPECT_EQ(find_node(entries, 7, -0.0, 1.0), std::optional<std::uint64_t>(7));
  EXPECT_EQ(find_node({}, 0, 0.0, 1.0), std::nullopt);
}

// A whole number in [-reach, reach], zero with either sign.
double small_coordinate(std::mt19937_64& rng, int reach) {
  const int c = std::uniform_int_distribution<int>(-reach, reach)(rng);
  return c == 0 && (rng() & 1) ? -0.0 : static_cast<double>(c);
}

// Many shared endpoints, both zero signs: every edge must sit on the nodes of its own endpoints, no
// two nodes may be equal, and a NaN segment (which takes the slower merge) changes nothing else.
TEST(BulkLoad, RandomSharedEndpointsMapToTheirOwnNodesWithAndWithoutNan) {
  std::mt19937_64 rng(11);
  const auto value = [&] { return small_coordinate(rng, 4); };
  std::vector<Line3D> segments;
  for (int i = 0; i < 3000; ++i) segments.push_back(seg(value(), value(), value(), value()));
  PlanarGraph g;
  g.bulk_load(segments);
  for (std::uint64_t v = 1; v < g.node_count(); ++v) {
    EXPECT_FALSE(g.xs[v] == g.xs[v - 1] && g.ys[v] == g.ys[v - 1]);
  }
  for (std::uint64_t e = 0; e < g.edge_count(); ++e) {
    const DirectedEdge& d = g.dir_edges[2 * e];
    EXPECT_TRUE(g.xs[d.from] == g.line_of(e).start.x && g.ys[d.from] == g.line_of(e).start.y);
    EXPECT_TRUE(g.xs[d.to] == g.line_of(e).end.x && g.ys[d.to] == g.line_of(e).end.y);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Line3D> with_nan = segments;
  with_nan.push_back(seg(nan, 0, nan, 1));
  PlanarGraph h;
  h.bulk_load(with_nan);
  ASSERT_EQ(h.edge_count(), g.edge_count() + 1);
  EXPECT_EQ(h.node_count(), g.node_count() + 2);
  const auto point = [](const PlanarGraph& graph, std::uint64_t v) {
    return std::pair<std::uint64_t, std::uint64_t>{std::bit_cast<std::uint64_t>(graph.xs[v]),
                                                   std::bit_cast<std::uint64_t>(graph.ys[v])};
  };
  for (std::size_t d = 0; d < g.dir_edges.size(); ++d) {
    EXPECT_EQ(point(h, h.dir_edges[d].from), point(g, g.dir_edges[d].from));
    EXPECT_EQ(point(h, h.dir_edges[d].to), point(g, g.dir_edges[d].to));
  }
}

// Polylines cut into segments share every inner vertex between neighbouring segments, with z values
// of their own; other lines touch the same points with other z values and either zero sign. Every
// node is the point of its endpoints that sorts first (x, y, z by their bits in total order), every
// edge sits on the nodes of its own endpoints, with and without a NaN line among them.
TEST(BulkLoad, SharedLineVerticesTakeTheZOfTheEndpointThatSortsFirst) {
  std::mt19937_64 rng(13);
  const auto value = [&] { return small_coordinate(rng, 3); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const bool with_nan : {false, true}) {
    std::vector<Line3D> segments;
    for (int line = 0; line < 200; ++line) {
      Coord3D p{value(), value(), static_cast<double>(rng() % 4)};
      for (int k = 0; k < 6; ++k) {
        Coord3D q{value(), value(), static_cast<double>(rng() % 4)};
        if (with_nan && line == 7 && k == 2) q.x = nan;
        Line3D s{p, q, static_cast<std::uint32_t>(line)};
        s.start.z = static_cast<double>(rng() % 4);  // the shared vertex with another z on each side
        segments.push_back(s);
        p = q;
      }
    }
    PlanarGraph g;
    g.bulk_load(segments);
    const auto order = [](double v) { return total_order_key(v); };
    const auto first_of = [&](double x, double y) {
      std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> best;
      for (const Line3D& s : segments) {
        for (const Coord3D& c : {s.start, s.end}) {
          if (!(c.x == x && c.y == y)) continue;
          const auto key = std::tuple{order(c.x), order(c.y), order(c.z)};
          if (!best || key < *best) best = key;
        }
      }
      return best;
    };
    for (std::uint64_t v = 0; v < g.node_count(); ++v) {
      if (std::isnan(g.xs[v])) continue;
      EXPECT_EQ(first_of(g.xs[v], g.ys[v]), (std::tuple{order(g.xs[v]), order(g.ys[v]), order(g.zs[v])})) << v;
    }
    for (std::uint64_t e = 0; e < g.edge_count(); ++e) {
      for (const auto& [node, point] : {std::pair{g.dir_edges[2 * e].from, g.line_of(e).start},
                                        std::pair{g.dir_edges[2 * e].to, g.line_of(e).end}}) {
        if (std::isnan(point.x)) continue;
        EXPECT_TRUE(g.xs[node] == point.x && g.ys[node] == point.y) << e;
      }
    }
  }
}

// The same star at two scales (a power of two, so the geometry is exact at both): the small offsets
// take the insertion sort, the huge ones the library's stable sort, and the orders must agree.
TEST(SortEdges, InsertionSortAndStableSortGiveTheSameOrder) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> coord(-3, 3);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<std::pair<int, int>> ends;
    for (int i = 0; i < 24; ++i) ends.emplace_back(coord(rng), coord(rng));
    const auto order_at = [&](double scale) {
      PlanarGraph g;
      std::vector<Line3D> star;
      for (auto [x, y] : ends) star.push_back(seg(0, 0, x * scale, y * scale));
      g.bulk_load(star);
      g.sort_edges();
      std::vector<std::uint64_t> order;
      for (std::uint64_t v = 0; v < g.node_count(); ++v) {
        if (g.xs[v] == 0 && g.ys[v] == 0) order.assign(g.out_edges(v).begin(), g.out_edges(v).end());
      }
      return order;
    };
    ASSERT_EQ(order_at(1.0), order_at(std::ldexp(1.0, 400))) << "trial " << trial;
  }
}

TEST(SortEdges, OrdersCounterClockwiseFromThePositiveXAxis) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 0, -1), seg(0, 0, -1, 0), seg(0, 0, 1, 1), seg(0, 0, 0, 1), seg(0, 0, 1, 0),
               seg(0, 0, 1, -1)});
  g.sort_edges();
  std::uint64_t origin = 0;
  for (std::uint64_t v = 0; v < g.node_count(); ++v)
    if (g.xs[v] == 0 && g.ys[v] == 0) origin = v;
  std::vector<std::pair<double, double>> order;
  for (std::uint64_t d : g.out_edges(origin)) order.emplace_back(g.xs[g.dir_edges[d].to], g.ys[g.dir_edges[d].to]);
  const std::vector<std::pair<double, double>> expected{{1, 0}, {1, 1}, {0, 1}, {-1, 0}, {0, -1}, {1, -1}};
  EXPECT_EQ(order, expected);
}

TEST(SortEdges, CollinearDestinationsNearerFirstAndParallelEdgesKeepCreationOrder) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 2, 2), seg(0, 0, 1, 1), seg(0, 0, 1, 1)});
  g.sort_edges();
  std::uint64_t origin = 0;
  for (std::uint64_t v = 0; v < g.node_count(); ++v)
    if (g.xs[v] == 0 && g.ys[v] == 0) origin = v;
  const auto& out = g.out_edges(origin);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 2u);  // to (1,1), created second
  EXPECT_EQ(out[1], 4u);  // to (1,1), created third
  EXPECT_EQ(out[2], 0u);  // to (2,2)
}

TEST(SortEdges, NearCollinearDirectionsAreOrderedByTheExactSign) {
  // B = (1, 1 + 2^-52) lies just counter-clockwise of A = (1, 1) seen from a far origin offset, where
  // the plain determinant cannot be trusted.
  const double ox = 1e-3, oy = 1e-3;
  const double ay = 1.0, by = std::nextafter(1.0, 2.0);
  PlanarGraph g;
  g.bulk_load({seg(ox, oy, 1.0, by), seg(ox, oy, 1.0, ay)});
  g.sort_edges();
  std::uint64_t origin = 0;
  for (std::uint64_t v = 0; v < g.node_count(); ++v)
    if (g.xs[v] == ox) origin = v;
  const auto& out = g.out_edges(origin);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(g.ys[g.dir_edges[out[0]].to], ay);
  EXPECT_EQ(g.ys[g.dir_edges[out[1]].to], by);
}

TEST(RingExtraction, TriangleTracesTheInteriorThenTheOuterRing) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0, 10), seg(1, 0, 0, 1, 11), seg(0, 1, 0, 0, 12)});
  g.sort_edges();
  EXPECT_TRUE(g.remove_dangles().empty());
  const auto rings = ring_lists(g.trace_rings().rings);
  ASSERT_EQ(rings.size(), 2u);
  using P = std::vector<std::pair<double, double>>;
  EXPECT_EQ(ring_xy(rings[0]), (P{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(rings[0].line_ids, (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(ring_xy(rings[1]), (P{{1, 0}, {0, 0}, {0, 1}, {1, 0}}));
  EXPECT_EQ(rings[1].line_ids, (std::vector<std::uint32_t>{10, 12, 11}));
}

TEST(RingExtraction, DanglesAreRemovedInTheirOwnOrientation) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0), seg(1, 0, 0, 1), seg(0, 1, 0, 0), seg(1, 0, 2, 0), seg(3, 0, 2, 0),
               seg(3, 0, 4, 1)});
  g.sort_edges();
  const auto dangles = g.remove_dangles();
  ASSERT_EQ(dangles.size(), 3u);
  for (const auto& d : dangles) {
    ASSERT_EQ(d.size(), 2u);
    const bool ours = (d[0].x == 1 && d[1].x == 2) || (d[0].x == 3 && d[1].x == 2) || (d[0].x == 3 && d[1].x == 4);
    EXPECT_TRUE(ours);
  }
  EXPECT_EQ(g.trace_rings().rings.size(), 2u);
}

TEST(RingExtraction, SingleSegmentIsOneDangleAndNoRing) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0)});
  g.sort_edges();
  EXPECT_EQ(g.remove_dangles().size(), 1u);
  EXPECT_TRUE(g.trace_rings().rings.empty());
}

TEST(RingExtraction, DoubledSegmentGivesTwoTwoEdgeRings) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0), seg(0, 0, 1, 0)});
  g.sort_edges();
  EXPECT_TRUE(g.remove_dangles().empty());
  const auto rings = ring_lists(g.trace_rings().rings);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].vertices.size(), 3u);
  EXPECT_EQ(rings[1].vertices.size(), 3u);
}

TEST(RingExtraction, TrianglesSharingAVertexGiveOneSixEdgeOuterRing) {
  PlanarGraph g;
  g.bulk_load({seg(0, 0, 1, 0), seg(1, 0, 0, 1), seg(0, 1, 0, 0), seg(0, 0, -1, 0), seg(-1, 0, 0, -1),
               seg(0, -1, 0, 0)});
  g.sort_edges();
  const auto rings = ring_lists(g.trace_rings().rings);
  ASSERT_EQ(rings.size(), 3u);
  std::size_t six = 0;
  for (const auto& r : rings) six += r.line_ids.size() == 6 ? 1 : 0;
  EXPECT_EQ(six, 1u);
}

using P = std::vector<std::pair<double, double>>;

// Lines whose two sides lie on one face are cut edges: reported in edge order as their segments,
// taken out, and the faces around them traced as if they were not there.
struct CutEdgeCase {
  const char* name;
  std::vector<Line3D> segments;
  std::vector<P> cut_edges;          // [start, end] of each, in edge order
  std::vector<std::size_t> ring_edges;  // edges of each traced ring, in walk order
};

class CutEdges : public ::testing::TestWithParam<CutEdgeCase> {};

TEST_P(CutEdges, AreReportedAndTheFacesAroundThemStillClose) {
  const CutEdgeCase& c = GetParam();
  PlanarGraph g;
  g.bulk_load(c.segments);
  g.sort_edges();
  EXPECT_TRUE(g.remove_dangles().empty());
  const TracedFaces traced = g.trace_rings();
  std::vector<P> cuts;
  for (const auto& line : traced.cut_edges) cuts.push_back({{line[0].x, line[0].y}, {line[1].x, line[1].y}});
  EXPECT_EQ(cuts, c.cut_edges);
  std::vector<std::size_t> sizes;
  for (const TracedRing& r : ring_lists(traced.rings)) {
    sizes.push_back(r.line_ids.size());
    EXPECT_EQ(r.vertices.size(), r.line_ids.size() + 1);
    EXPECT_EQ(ring_xy(r).front(), ring_xy(r).back());
  }
  EXPECT_EQ(sizes, c.ring_edges);
  // The cut edges are out of the graph: no ring walks them.
  for (std::uint64_t e = 0; e < g.edge_count(); ++e) {
    const DirectedEdge& fwd = g.dir_edges[2 * e];
    const DirectedEdge& rev = g.dir_edges[2 * e + 1];
    EXPECT_EQ(fwd.removed && rev.removed, !(fwd.visited || rev.visited));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RingExtraction, CutEdges,
    ::testing::Values(
        CutEdgeCase{"BridgeBetweenTriangles",
                    {seg(0, 0, 1, 0), seg(1, 0, 0, 1), seg(0, 1, 0, 0), seg(1, 0, 5, 0), seg(5, 0, 6, 0),
                     seg(6, 0, 5, 1), seg(5, 1, 5, 0)},
                    {{{1, 0}, {5, 0}}},
                    {3, 3, 3, 3}},
        CutEdgeCase{"PathOfTwoBetweenTriangles",
                    {seg(0, 0, 1, 0), seg(1, 0, 0, 1), seg(0, 1, 0, 0), seg(1, 0, 3, 0), seg(3, 0, 5, 0),
                     seg(5, 0, 6, 0), seg(6, 0, 5, 1), seg(5, 1, 5, 0)},
                    {{{1, 0}, {3, 0}}, {{3, 0}, {5, 0}}},
                    {3, 3, 3, 3}},
        CutEdgeCase{"SquareInSquareJoinedByOneSegment",
                    {seg(0, 0, 10, 0), seg(10, 0, 10, 10), seg(10, 10, 0, 10), seg(0, 10, 0, 0), seg(4, 4, 6, 4),
                     seg(6, 4, 6, 6), seg(6, 6, 4, 6), seg(4, 6, 4, 4), seg(0, 0, 4, 4)},
                    {{{0, 0}, {4, 4}}},
                    {4, 4, 4, 4}},
        CutEdgeCase{"NoBridgeNoCutEdge",
                    {seg(0, 0, 1, 0), seg(1, 0, 0, 1), seg(0, 1, 0, 0)},
                    {},
                    {3, 3}}),
    [](const ::testing::TestParamInfo<CutEdgeCase>& info) { return std::string(info.param.name); });

// Line work taken as given (not noded) may cross itself; the faces are then those the turns at the
// nodes make, not those of the plane. An edge crossing others can have one face on both sides
// without being a bridge (a diagonal of a square crossing the other one), and it is a cut edge
// like a bridge. Taking out edges with one face on both sides splits that face or joins two of its
// parts and leaves every other face as it was, so once they are out no edge has one face on both
// sides: where a face passes a node twice (squares touching at a corner), its boundary still
// takes the clockwise turn there, and each ring is its face cycle walked from its smallest directed
// edge. The
// cut edges, the polygons the rings make and the lost face of the chord case are those of
// shapely.polygonize_full on the same segments.
struct CrossingCase {
  const char* name;
  std::vector<Line3D> segments;  // line ids from 1
  std::vector<P> cut_edges;      // [start, end] of each, in edge order
  std::vector<P> rings;          // closed, in walk order
  std::vector<std::vector<std::uint32_t>> ring_ids;
};

void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }

// The per-segment tracing (sort, dangles, rings) or the one over chains, on `workers` workers.
GraphTrace trace_on(int workers, const std::vector<Line3D>& segments, bool by_chains) {
  GraphTrace trace;
  tbb::task_arena(workers).execute([&] {
    PlanarGraph g;
    g.bulk_load(segments);
    if (by_chains) {
      std::optional<GraphTrace> chained = trace_by_chains(g, ChainUse::Always);
      ASSERT_TRUE(chained.has_value());
      trace = std::move(*chained);
      return;
    }
    g.sort_edges();
    trace.dangles = g.remove_dangles();
    trace.faces = g.trace_rings();
  });
  return trace;
}

class CrossingEdges : public ::testing::TestWithParam<std::tuple<CrossingCase, bool>> {};

TEST_P(CrossingEdges, CutEdgesGoAndTheRestAreWalkedAsTheirFaceCycles) {
  const auto& [c, by_chains] = GetParam();
  for (const int workers : {1, tbb::task_arena::automatic}) {
    SCOPED_TRACE(workers == 1 ? "one worker" : "all workers");
    const GraphTrace trace = trace_on(workers, c.segments, by_chains);
    EXPECT_TRUE(trace.dangles.empty());
    std::vector<P> cuts;
    for (const auto& line : trace.faces.cut_edges) cuts.push_back({{line[0].x, line[0].y}, {line[1].x, line[1].y}});
    EXPECT_EQ(cuts, c.cut_edges);
    const std::vector<TracedRing> rings = ring_lists(trace.faces.rings);
    ASSERT_EQ(rings.size(), c.rings.size());
    for (std::size_t r = 0; r < rings.size(); ++r) {
      EXPECT_EQ(ring_xy(rings[r]), c.rings[r]) << "ring " << r;
      EXPECT_EQ(rings[r].line_ids, c.ring_ids[r]) << "ring " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RingExtraction, CrossingEdges,
    ::testing::Combine(
        ::testing::Values(
            // Each diagonal leaves and enters the square's corners on the inside, and the other
            // one crosses it: the turns give it one face cycle on both sides, so both are cut
            // edges though neither is a bridge. The outside then passes (0, 0) twice.
            CrossingCase{"DiagonalsOfASquareTouchingAnother",
                         squares_then({{0, 0}, {-2, -2}}, {seg(0, 0, 2, 2), seg(2, 0, 0, 2)}),
                         {{{0, 0}, {2, 2}}, {{2, 0}, {0, 2}}},
                         {{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}},
                          {{2, 0}, {0, 0}, {0, -2}, {-2, -2}, {-2, 0}, {0, 0}, {0, 2}, {2, 2}, {2, 0}},
                          {{-2, -2}, {0, -2}, {0, 0}, {-2, 0}, {-2, -2}}},
                         {{1, 2, 3, 4}, {1, 6, 5, 8, 7, 4, 3, 2}, {5, 6, 7, 8}}},
            // The chord from the outside into the upper square through its left side joins that
            // square's inside and outside into one face: all its sides have it on both sides, and
            // the square is lost (as in GEOS, for line work that needed noding).
            CrossingCase{"ChordThroughASquareTouchingAnother",
                         squares_then({{0, 0}, {2, 2}}, {seg(0, 2, 4, 4)}),
                         {{{2, 2}, {4, 2}}, {{4, 2}, {4, 4}}, {{4, 4}, {2, 4}}, {{2, 4}, {2, 2}}, {{0, 2}, {4, 4}}},
                         {{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, {{2, 0}, {0, 0}, {0, 2}, {2, 2}, {2, 0}}},
                         {{1, 2, 3, 4}, {1, 4, 3, 2}}},
            // Two squares overlapping without a node and one touching the first at a corner: no
            // cut edge, and the graph stays crossed where the outside passes (0, 0) twice.
            CrossingCase{"OverlappingSquaresAndOneTouchingAtACorner",
                         squares_then({{0, 0}, {1, 1}, {-2, -2}}, {}),
                         {},
                         {{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}},
                          {{2, 0}, {0, 0}, {0, -2}, {-2, -2}, {-2, 0}, {0, 0}, {0, 2}, {2, 2}, {2, 0}},
                          {{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}},
                          {{3, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 1}},
                          {{-2, -2}, {0, -2}, {0, 0}, {-2, 0}, {-2, -2}}},
                         {{1, 2, 3, 4}, {1, 10, 9, 12, 11, 4, 3, 2}, {5, 6, 7, 8}, {5, 8, 7, 6}, {9, 10, 11, 12}}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CrossingCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "ByChains" : "BySegments");
    });

// The ring tracing written out step by step, one sequential pass each, as the reference the
// engine's layout-based, parallel tracing must match on any graph.
struct ReferenceFaces {
  std::vector<TracedRing> rings;
  std::vector<std::vector<Coord3D>> cut_edges;
};

ReferenceFaces reference_trace(PlanarGraph& g) {
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t n = g.dir_edges.size();
  std::vector<std::uint64_t> next;
  std::vector<std::int64_t> label;
  std::vector<std::uint64_t> starts;
  const auto successor = [&](std::uint64_t d) { return next[d ^ 1]; };
  const auto link_and_label = [&] {
    next.assign(n, none);
    for (std::uint64_t v = 0; v < g.node_count(); ++v) {
      std::vector<std::uint64_t> live;
      for (std::uint64_t e : g.out_edges(v)) {
        if (!g.dir_edges[e].removed) live.push_back(e);
      }
      for (std::size_t i = 0; i < live.size(); ++i) next[live[i]] = live[i == 0 ? live.size() - 1 : i - 1];
    }
    label.assign(n, -1);
    starts.clear();
    std::int64_t l = 1;
    for (std::uint64_t d = 0; d < n; ++d) {
      if (g.dir_edges[d].removed || label[d] != -1) continue;
      starts.push_back(d);
      for (std::uint64_t c = d; label[c] == -1;) {
        label[c] = l;
        const std::uint64_t s = successor(c);
        if (s == none || s == d) break;
        c = s;
      }
      ++l;
    }
  };
  link_and_label();
  // Cut edges: both halves on one label; taken out, then links and labels made again.
  ReferenceFaces traced;
  for (std::uint64_t e = 0; e < g.edge_count(); ++e) {
    if (g.dir_edges[2 * e].removed || label[2 * e] != label[2 * e + 1]) continue;
    g.dir_edges[2 * e].removed = g.dir_edges[2 * e + 1].removed = true;
    traced.cut_edges.push_back({g.line_of(e).start, g.line_of(e).end});
  }
  if (!traced.cut_edges.empty()) link_and_label();
  for (std::uint64_t s : starts) {
    const std::int64_t ring = label[s];
    std::vector<std::uint64_t> nodes;
    for (std::uint64_t c = s;;) {
      const std::uint64_t v = g.dir_edges[c].from;
      std::size_t count = 0;
      for (std::uint64_t e : g.out_edges(v)) count += label[e] == ring ? 1 : 0;
      if (count > 1 && std::find(nodes.begin(), nodes.end(), v) == nodes.end()) nodes.push_back(v);
      const std::uint64_t x = successor(c);
      if (x == none || x == s) break;
      c = x;
    }
    for (std::uint64_t v : nodes) {
      std::uint64_t prev_in = none, first_out = none;
      const auto& list = g.out_edges(v);
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const std::uint64_t sym = *it ^ 1;
        if (label[sym] == ring) prev_in = sym;
        if (label[*it] == ring) {
          if (prev_in != none) {
            next[prev_in ^ 1] = *it;
            prev_in = none;
          }
          if (first_out == none) first_out = *it;
        }
      }
      if (prev_in != none && first_out != none) next[prev_in ^ 1] = first_out;
    }
  }
  std::vector<TracedRing>& rings = traced.rings;
  for (auto& de : g.dir_edges) de.visited = false;
  for (std::uint64_t d = 0; d < n; ++d) {
    if (g.dir_edges[d].visited || g.dir_edges[d].removed) continue;
    std::vector<std::uint64_t> path;
    bool closed = false;
    for (std::uint64_t c = d;;) {
      g.dir_edges[c].visited = true;
      path.push_back(c);
      const std::uint64_t x = successor(c);
      if (x == none) break;
      if (x == d) {
        closed = true;
        break;
      }
      if (g.dir_edges[x].visited) break;
      c = x;
    }
    if (!closed) continue;
    TracedRing ring;
    const std::uint64_t first = g.dir_edges[path.front()].from;
    ring.vertices.push_back({g.xs[first], g.ys[first], g.zs[first]});
    for (std::uint64_t e : path) {
      const std::uint64_t to = g.dir_edges[e].to;
      ring.vertices.push_back({g.xs[to], g.ys[to], g.zs[to]});
      ring.line_ids.push_back(g.line_of(e >> 1).line_id);
    }
    rings.push_back(std::move(ring));
  }
  return traced;
}

// Random segments between few grid points make bridges, doubled edges, touching and nested parts:
// rings, their order and the walk's marks must match the reference on every one.
TEST(RingExtraction, MatchesTheStepByStepTracingOnRandomGraphs) {
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 70; ++trial) {
    std::uniform_int_distribution<int> coord(0, 2 + trial / 10);
    std::vector<Line3D> segments;
    const int count = 3 + trial % 25;
    for (int i = 0; i < count; ++i) {
      Line3D s = seg(coord(rng), coord(rng), coord(rng), coord(rng));
      s.line_id = static_cast<std::uint32_t>(i + 1);
      segments.push_back(s);
    }
    if (trial >= 60) {
      // A ring of 40 to 130 edges, with chords and spurs: face boundaries longer than the walks
      // the tracing follows in one piece.
      const int sides = 40 + 10 * (trial - 60);
      std::uniform_int_distribution<int> corner(0, sides - 1);
      const auto at = [&](int k) { return std::pair<double, double>(1000.0 * std::cos(k * 6.283185307179586 / sides),
                                                                     1000.0 * std::sin(k * 6.283185307179586 / sides)); };
      segments.clear();
      for (int k = 0; k < sides; ++k) {
        const auto [x0, y0] = at(k);
        const auto [x1, y1] = at(k + 1 == sides ? 0 : k + 1);
        segments.push_back(seg(x0, y0, x1, y1));
      }
      for (int c = 0; c < 3; ++c) {
        const auto [x0, y0] = at(corner(rng));
        const auto [x1, y1] = at(corner(rng));
        if (x0 != x1 || y0 != y1) segments.push_back(seg(x0, y0, x1, y1));
        const auto [sx, sy] = at(corner(rng));
        segments.push_back(seg(sx, sy, 0.5 * sx, 0.5 * sy));
      }
      for (std::size_t i = 0; i < segments.size(); ++i) segments[i].line_id = static_cast<std::uint32_t>(i + 1);
    }
    PlanarGraph g;
    g.bulk_load(segments);
    g.sort_edges();
    g.remove_dangles();
    PlanarGraph reference = g;
    const ReferenceFaces expected = reference_trace(reference);
    const TracedFaces actual = g.trace_rings();
    const std::vector<TracedRing> actual_rings = ring_lists(actual.rings);
    ASSERT_EQ(actual_rings.size(), expected.rings.size()) << "trial " << trial;
    for (std::size_t r = 0; r < actual_rings.size(); ++r) {
      EXPECT_EQ(ring_xy(actual_rings[r]), ring_xy(expected.rings[r])) << "trial " << trial << " ring " << r;
      EXPECT_EQ(actual_rings[r].line_ids, expected.rings[r].line_ids) << "trial " << trial << " ring " << r;
      // The classification reads the area off the flat store: the same bits as from the list.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(signed_ring_area(actual.rings.vertices_of(r))),
                std::bit_cast<std::uint64_t>(signed_ring_area(expected.rings[r].vertices)))
          << "trial " << trial << " ring " << r;
    }
    ASSERT_EQ(actual.cut_edges.size(), expected.cut_edges.size()) << "trial " << trial;
    for (std::size_t c = 0; c < actual.cut_edges.size(); ++c) {
      const auto xyz = [](const std::vector<Coord3D>& line) {
        std::vector<std::tuple<double, double, double>> out;
        for (const Coord3D& p : line) out.emplace_back(p.x, p.y, p.z);
        return out;
      };
      EXPECT_EQ(xyz(actual.cut_edges[c]), xyz(expected.cut_edges[c])) << "trial " << trial << " cut edge " << c;
    }
    for (std::size_t d = 0; d < g.dir_edges.size(); ++d) {
      EXPECT_EQ(g.dir_edges[d].visited, reference.dir_edges[d].visited) << "trial " << trial << " edge " << d;
      EXPECT_EQ(g.dir_edges[d].removed, reference.dir_edges[d].removed) << "trial " << trial << " edge " << d;
    }
  }
}

}  // namespace
}  // namespace ringloom::graph
