#include "graph/chain_graph.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "polygonizer/build_graph.hpp"
#include "test_support.hpp"

namespace ringloom::graph {
namespace {

using ringloom::testing::seg;

using Bits = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

Bits bits(const Coord3D& c) {
  return {std::bit_cast<std::uint64_t>(c.x), std::bit_cast<std::uint64_t>(c.y), std::bit_cast<std::uint64_t>(c.z)};
}

std::vector<std::vector<Bits>> bits(const std::vector<std::vector<Coord3D>>& lines) {
  std::vector<std::vector<Bits>> out;
  for (const auto& line : lines) {
    out.emplace_back();
    for (const Coord3D& c : line) out.back().push_back(bits(c));
  }
  return out;
}

// Everything the tracing gives and leaves behind, bit for bit.
struct Outcome {
  std::vector<std::vector<Bits>> dangles;
  std::vector<std::vector<Bits>> ring_vertices;
  std::vector<std::vector<std::uint32_t>> ring_line_ids;
  std::vector<std::vector<Bits>> cut_edges;
  std::vector<std::pair<bool, bool>> edge_marks;  // removed, visited per directed edge
  std::vector<std::uint64_t> degree;
  std::vector<std::uint8_t> removed;

  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const PlanarGraph& g, const GraphTrace& t) {
  Outcome o;
  o.dangles = bits(t.dangles);
  for (std::size_t k = 0; k < t.faces.rings.size(); ++k) {
    const TracedRing r = t.faces.rings.ring(k);
    o.ring_vertices.push_back(bits(std::vector<std::vector<Coord3D>>{r.vertices}).front());
    o.ring_line_ids.push_back(r.line_ids);
  }
  o.cut_edges = bits(t.faces.cut_edges);
  for (const DirectedEdge& d : g.dir_edges) o.edge_marks.emplace_back(d.removed, d.visited);
  o.degree = g.degree;
  o.removed = g.removed;
  return o;
}

Outcome per_segment(PlanarGraph& g) {
  GraphTrace t;
  g.sort_edges();
  t.dangles = g.remove_dangles();
  t.faces = g.trace_rings();
  return outcome_of(g, t);
}

Outcome per_segment(const std::vector<Line3D>& segments) {
  PlanarGraph g;
  g.bulk_load(segments);
  return per_segment(g);
}

// The chain path, or none when it declines.
std::optional<Outcome> chained(const std::vector<Line3D>& segments) {
  PlanarGraph g;
  g.bulk_load(segments);
  std::optional<GraphTrace> t = trace_by_chains(g, ChainUse::Always);
  if (!t) return std::nullopt;
  return outcome_of(g, *t);
}

// Random line work of long lines on a small lattice, so that lines run along each other, touch at
// inner vertices, cross and come back to where they began: random walks, some closed, some left
// open (dangles), each line with its id and a z per vertex. Cut into segments line by line, as the
// interfaces do (`in_runs`), or shuffled with some segments reversed.
std::vector<Line3D> long_lines(std::mt19937_64& rng, int lines, int side, bool in_runs = false) {
  std::uniform_int_distribution<int> cell(0, side);
  std::uniform_int_distribution<int> step(-1, 1);
  std::uniform_int_distribution<int> length(3, 40);
  std::vector<Line3D> out;
  for (int l = 0; l < lines; ++l) {
    std::vector<std::pair<int, int>> pts{{cell(rng), cell(rng)}};
    const int n = length(rng);
    while (static_cast<int>(pts.size()) < n) {
      auto [x, y] = pts.back();
      x = std::clamp(x + step(rng), 0, side);
      y = std::clamp(y + step(rng), 0, side);
      if (std::make_pair(x, y) != pts.back()) pts.emplace_back(x, y);
    }
    if (rng() % 3 != 0 && pts.back() != pts.front()) pts.push_back(pts.front());  // closed
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      Line3D s = seg(pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, static_cast<std::uint32_t>(l + 1));
      s.start.z = static_cast<double>(rng() % 5);
      s.end.z = static_cast<double>(rng() % 5);
      out.push_back(s);
    }
  }
  if (in_runs) return out;
  std::shuffle(out.begin(), out.end(), rng);
  for (Line3D& s : out) {
    if (rng() % 4 == 0) std::swap(s.start, s.end);
  }
  return out;
}

// Lines in runs of segments and shuffled, noded (planar) and as given (crossing): the chain path
// gives what the per-segment steps give, every ring, dangle and cut edge in the same order and the
// same marks on the graph.
TEST(ChainGraph, AnswersAsThePerSegmentStepsOnRandomLongLines) {
  std::mt19937_64 rng(17);
  std::size_t with_dangles = 0, with_cuts = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int side = 4 + static_cast<int>(rng() % 12);
    std::vector<Line3D> lines = long_lines(rng, 1 + static_cast<int>(rng() % 12), side, trial % 2 == 0);
    if (trial % 3 == 1) {
      PolygonizerOptions options;
      options.node_input = true;
      Result<std::vector<Line3D>> noded = node_segments(lines, options);
      ASSERT_TRUE(noded);
      lines = std::move(noded).value();
    }
    const Outcome reference = per_segment(lines);
    const std::optional<Outcome> got = chained(lines);
    ASSERT_TRUE(got) << "trial " << trial;
    with_dangles += reference.dangles.empty() ? 0 : 1;
    with_cuts += reference.cut_edges.empty() ? 0 : 1;
    EXPECT_TRUE(*got == reference) << "trial " << trial;
  }
  EXPECT_GT(with_dangles, 20u);
  EXPECT_GT(with_cuts, 5u);
}

// A graph that is not as loaded is declined and left as it was.
TEST(ChainGraph, DeclinesAGraphAlreadyWorkedOn) {
  std::vector<Line3D> lines = ringloom::testing::square(0, 0, 4, 1);
  lines.push_back(seg(4, 4, 6, 5, 2));
  lines.push_back(seg(6, 5, 7, 5, 2));
  PlanarGraph g, reference;
  for (PlanarGraph* graph : {&g, &reference}) {
    graph->bulk_load(lines);
    graph->sort_edges();
  }
  const auto dangles = g.remove_dangles();
  ASSERT_FALSE(dangles.empty());
  EXPECT_FALSE(trace_by_chains(g, ChainUse::Always).has_value());
  EXPECT_EQ(bits(reference.remove_dangles()), bits(dangles));
  GraphTrace a, b;
  a.faces = g.trace_rings();
  b.faces = reference.trace_rings();
  EXPECT_TRUE(outcome_of(g, a) == outcome_of(reference, b));
}

// Closed lines with no junction, lines through one hub, a figure eight, doubled edges, an isolated
// path, NaN and signed-zero coordinates, a second load.
TEST(ChainGraph, AnswersAsThePerSegmentStepsOnSmallCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<Line3D>> cases{
      ringloom::testing::ring_segments({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1),
      ringloom::testing::ring_segments({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}, {-2, 0}, {-2, -2}, {0, -2}}, 2),
      {seg(0, 0, 1, 0), seg(1, 0, 0, 0), seg(1, 0, 1, 1), seg(1, 1, 0, 0)},
      {seg(0, 0, 1, 0), seg(1, 0, 2, 0), seg(2, 0, 3, 1)},
      {seg(0, 0, 1, 0), seg(1, 0, 1, 1), seg(1, 1, 0, 0), seg(1, 1, 3, 3), seg(3, 3, 4, 3), seg(4, 3, 4, 4),
       seg(4, 4, 3, 3)},
      {seg(-0.0, 0, 1, 0), seg(1, 0, 1, 1), seg(1, 1, 0.0, 0), seg(nan, 0, 5, 5), seg(5, 5, nan, 0)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<Outcome> got = chained(cases[i]);
    ASSERT_TRUE(got) << "case " << i;
    EXPECT_TRUE(*got == per_segment(cases[i])) << "case " << i;
  }
  PlanarGraph twice, reference;
  for (PlanarGraph* g : {&twice, &reference}) {
    g->bulk_load(cases[0]);
    g->bulk_load(cases[0]);
  }
  const std::optional<GraphTrace> t = trace_by_chains(twice, ChainUse::Always);
  ASSERT_TRUE(t);
  EXPECT_TRUE(outcome_of(twice, *t) == per_segment(reference));
}

// What the chain path gives does not depend on the number of workers; WhenWorthIt leaves a graph
// of single segments to the per-segment steps.
TEST(ChainGraph, SameOnOneWorkerAndWhenWorthIt) {
  std::mt19937_64 rng(29);
  const std::vector<Line3D> lines = long_lines(rng, 400, 60, true);
  const std::optional<Outcome> many = chained(lines);
  ASSERT_TRUE(many);
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_TRUE(chained(lines) == many);
  }
  PlanarGraph grid;
  grid.bulk_load(ringloom::testing::square(0, 0, 1));
  EXPECT_TRUE(trace_by_chains(grid, ChainUse::WhenWorthIt).has_value());  // one chain of four
  PlanarGraph star;
  star.bulk_load({seg(0, 0, 1, 0), seg(0, 0, 0, 1), seg(0, 0, -1, 0)});
  EXPECT_FALSE(trace_by_chains(star, ChainUse::WhenWorthIt).has_value());
}

}  // namespace
}  // namespace ringloom::graph
