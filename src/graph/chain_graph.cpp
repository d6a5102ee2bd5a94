#include "graph/chain_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "error.hpp"
#include "utils/parallel.hpp"

namespace ringloom::graph {
namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// Chains shorter than this on average leave the work to the per-segment steps (ChainUse::WhenWorthIt).
constexpr std::size_t kLeastChainLength = 4;

// A run of consecutive edges begin, begin + 1, ..., end - 1, each ending where the next begins at
// a chain node: line work cut into segments comes so. Chain c has two directions: 2c runs along the
// edges (directed edges 2e), 2c + 1 back along their twins. Its ends are junctions: nodes without
// two edge ends, and chain nodes where the run of edges breaks (the first vertex of a closed line,
// lines joined end to end, input in another order). A chain node taken as a junction hands the face
// boundary, and a dangle removal, on to its other chain as it would to its other edge, so the
// results are those of the per-segment steps whichever chain nodes end chains.
struct Chain {
  std::uint64_t from = kNone;  // index in the junction list
  std::uint64_t to = kNone;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The smallest directed edge of one direction of a chain, and its place along that direction.
struct SmallestEdge {
  std::uint64_t edge = kNone;
  std::uint64_t offset = 0;
};

// The chains of a graph and the junctions they join.
struct ChainSet {
  std::vector<std::uint64_t> junctions;       // chain ends, ascending
  std::vector<std::uint64_t> junction_begin;  // junction j's out-chains: out[junction_begin[j], junction_begin[j + 1])
  std::vector<std::uint64_t> out;             // directed chains leaving each junction, in its out-edge order
  std::vector<Chain> chains;

  std::size_t directed_count() const { return 2 * chains.size(); }
  std::uint64_t length(std::uint64_t x) const { return chains[x >> 1].end - chains[x >> 1].begin; }
  // The k-th directed edge along directed chain x.
  std::uint64_t edge_at(std::uint64_t x, std::uint64_t k) const {
    const Chain& c = chains[x >> 1];
    return (x & 1) == 0 ? 2 * (c.begin + k) : 2 * (c.end - 1 - k) + 1;
  }
  // The smallest directed edge of directed chain x: its first edge's, forward or back.
  SmallestEdge smallest(std::uint64_t x) const {
    const Chain& c = chains[x >> 1];
    return (x & 1) == 0 ? SmallestEdge{2 * c.begin, 0} : SmallestEdge{2 * c.begin + 1, c.end - 1 - c.begin};
  }
  // The junction directed chain x arrives at.
  std::uint64_t head(std::uint64_t x) const { return (x & 1) == 0 ? chains[x >> 1].to : chains[x >> 1].from; }
  std::uint64_t junction_of(std::uint64_t v) const {
    return static_cast<std::uint64_t>(std::lower_bound(junctions.begin(), junctions.end(), v) - junctions.begin());
  }
};

// Whether the graph is as bulk_load leaves it: nothing removed or visited, every node's degree the
// length of its out-edge list, no edge from a node to itself.
bool freshly_loaded(const PlanarGraph& g) {
  const bool edges_fresh = utils::par_reduce(
      g.dir_edges.size(), true,
      [&](std::size_t d) {
        const DirectedEdge& e = g.dir_edges[d];
        return !e.removed && !e.visited && e.from != e.to;
      },
      [](bool a, bool b) { return a && b; });
  const bool nodes_fresh = utils::par_reduce(
      g.node_count(), true, [&](std::size_t v) { return g.removed[v] == 0 && g.degree[v] == g.out_edges(v).size(); },
      [](bool a, bool b) { return a && b; });
  return edges_fresh && nodes_fresh;
}

// Whether edge e runs on into edge e + 1 through a chain node.
bool runs_on(const PlanarGraph& g, std::uint64_t e) {
  if (e + 1 >= g.edge_count()) return false;
  const std::uint64_t w = g.dir_edges[2 * e].to;
  return w == g.dir_edges[2 * e + 2].from && g.degree[w] == 2;
}

bool starts_chain(const PlanarGraph& g, std::uint64_t e) { return e == 0 || !runs_on(g, e - 1); }

// The chains (in edge order, found in parallel) and their ends.
void collect_chains(const PlanarGraph& g, ChainSet& cs) {
  const std::size_t m = g.edge_count();
  constexpr std::size_t kBlock = 1 << 14;
  cs.chains = utils::par_compact<Chain>(m, kBlock, [&](std::size_t e) { return starts_chain(g, e); },
                                       [&](std::uint64_t e) {
                                         std::uint64_t last = e;
                                         while (runs_on(g, last)) ++last;
                                         return Chain{g.dir_edges[2 * e].from, g.dir_edges[2 * last].to, e, last + 1};
                                       });
  const std::uint64_t count = cs.chains.size();
  std::vector<std::uint64_t> ends = utils::par_vector<std::uint64_t>(2 * count);
  utils::par_for_index(count, [&](std::size_t c) {
    ends[2 * c] = cs.chains[c].from;
    ends[2 * c + 1] = cs.chains[c].to;
  });
  utils::par_sort_unstable(ends, std::less<>());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  cs.junctions = std::move(ends);
  utils::par_for_index(count, [&](std::size_t c) {
    cs.chains[c].from = cs.junction_of(cs.chains[c].from);
    cs.chains[c].to = cs.junction_of(cs.chains[c].to);
  });
}

// Each junction's out-chains in the order of its out-edges. Chains are numbered in edge order, so
// the chain of an out-edge is the last one beginning at or before its edge: leaving along it (the
// chain's first edge) or back along it (its last edge).
void link_junctions(const PlanarGraph& g, ChainSet& cs) {
  cs.junction_begin.assign(cs.junctions.size() + 1, 0);
  for (std::uint64_t j = 0; j < cs.junctions.size(); ++j) {
    cs.junction_begin[j + 1] = cs.junction_begin[j] + g.out_edges(cs.junctions[j]).size();
  }
  cs.out.resize(cs.junction_begin.back());
  utils::par_for_index(cs.junctions.size(), [&](std::size_t j) {
    std::uint64_t p = cs.junction_begin[j];
    for (const std::uint64_t d : g.out_edges(cs.junctions[j])) {
      const std::uint64_t e = d >> 1;
      const auto after = std::upper_bound(cs.chains.begin(), cs.chains.end(), e,
                                          [](std::uint64_t edge, const Chain& c) { return edge < c.begin; });
      const std::uint64_t c = static_cast<std::uint64_t>(after - cs.chains.begin()) - 1;
      const bool back = (d & 1) != 0;
      check_invariant(e == (back ? cs.chains[c].end - 1 : cs.chains[c].begin), "an out-edge of a junction starts no chain");
      cs.out[p++] = 2 * c + (back ? 1 : 0);
    }
  });
}

// The chains of g, with the out-edges of their ends sorted.
ChainSet build_chains(PlanarGraph& g) {
  ChainSet cs;
  collect_chains(g, cs);
  utils::par_for_index(cs.junctions.size(), [&](std::size_t j) { g.sort_out_edges(cs.junctions[j]); });
  link_junctions(g, cs);
  return cs;
}

// The state of the chains as dangles and cut edges are taken out.
struct ChainState {
  std::vector<std::uint8_t> removed;       // per chain
  std::vector<std::uint64_t> degree;       // per junction: live chain ends
  std::vector<std::uint8_t> node_removed;  // per junction
};

std::vector<Coord3D> segment_line(const PlanarGraph& g, std::uint64_t d) {
  const Line3D& line = g.line_of(d >> 1);
  return {line.start, line.end};
}

// remove_dangles over chains: a node popped with one edge end left takes its chain with it, segment
// by segment from its end, as the removal at each chain node would, which pops the next chain node
// straight after (the stack is last in, first out).
std::vector<std::vector<Coord3D>> remove_dangling_chains(const PlanarGraph& g, const ChainSet& cs, ChainState& st) {
  std::vector<std::vector<Coord3D>> dangles;
  std::vector<std::uint64_t> stack;
  for (std::uint64_t j = 0; j < cs.junctions.size(); ++j) {
    if (st.degree[j] == 1) stack.push_back(j);
  }
  while (!stack.empty()) {
    const std::uint64_t j = stack.back();
    stack.pop_back();
    if (st.degree[j] != 1) continue;
    st.node_removed[j] = 1;
    st.degree[j] = 0;
    std::uint64_t x = kNone;
    for (std::uint64_t p = cs.junction_begin[j]; p < cs.junction_begin[j + 1]; ++p) {
      if (!st.removed[cs.out[p] >> 1]) {
        x = cs.out[p];
        break;
      }
    }
    if (x == kNone) continue;
    st.removed[x >> 1] = 1;
    for (std::uint64_t k = 0; k < cs.length(x); ++k) dangles.push_back(segment_line(g, cs.edge_at(x, k)));
    const std::uint64_t w = cs.head(x);
    if (st.degree[w] > 0) {
      --st.degree[w];
      if (st.degree[w] == 1 && !st.node_removed[w]) stack.push_back(w);
    }
  }
  return dangles;
}

// The face cycles of the live directed chains: each one's successor is the live out-chain clockwise
// of its way back at the junction it arrives at, and each cycle's number and smallest directed edge.
struct ChainFaces {
  std::vector<std::uint64_t> live_begin;  // per junction, into live
  std::vector<std::uint64_t> live;        // live out-chains of each junction, in order
  std::vector<std::uint64_t> position;    // per directed chain leaving a junction: its place in live
  std::vector<std::uint64_t> succ;        // per directed chain (kNone when not live)
  std::vector<std::uint64_t> cycle;       // per directed chain (kNone when not live)
  std::vector<std::uint64_t> start;       // per cycle: the directed chain holding its smallest edge
};

ChainFaces trace_chain_faces(const ChainSet& cs, const ChainState& st) {
  ChainFaces f;
  const std::size_t junctions = cs.junctions.size();
  f.live_begin.assign(junctions + 1, 0);
  f.position.assign(cs.directed_count(), kNone);
  for (std::uint64_t j = 0; j < junctions; ++j) {
    for (std::uint64_t p = cs.junction_begin[j]; p < cs.junction_begin[j + 1]; ++p) {
      const std::uint64_t x = cs.out[p];
      if (st.removed[x >> 1]) continue;
      f.position[x] = f.live.size();
      f.live.push_back(x);
    }
    f.live_begin[j + 1] = f.live.size();
  }
  f.succ = utils::par_map_index(cs.directed_count(), [&](std::size_t x) -> std::uint64_t {
    if (st.removed[x >> 1]) return kNone;
    const std::uint64_t w = cs.head(x);
    const std::uint64_t q = f.position[x ^ 1];
    return f.live[q == f.live_begin[w] ? f.live_begin[w + 1] - 1 : q - 1];
  });
  f.cycle.assign(cs.directed_count(), kNone);
  for (std::uint64_t x = 0; x < cs.directed_count(); ++x) {
    if (f.succ[x] == kNone || f.cycle[x] != kNone) continue;
    const std::uint64_t id = f.start.size();
    std::uint64_t best = x;
    std::uint64_t y = x;
    do {
      f.cycle[y] = id;
      if (cs.smallest(y).edge < cs.smallest(best).edge) best = y;
      y = f.succ[y];
    } while (y != x);
    f.start.push_back(best);
  }
  return f;
}

// The live chains with one face cycle on both sides (all of their segments are cut edges), in chain
// order.
std::vector<std::uint64_t> cut_chains(const ChainSet& cs, const ChainState& st, const ChainFaces& f) {
  std::vector<std::uint64_t> cut;
  for (std::uint64_t c = 0; c < cs.chains.size(); ++c) {
    if (!st.removed[c] && f.cycle[2 * c] == f.cycle[2 * c + 1]) cut.push_back(c);
  }
  return cut;
}

// Takes the cut chains out and returns each of their segments as [start, end], in edge order.
std::vector<std::vector<Coord3D>> remove_cut_chains(const PlanarGraph& g, const ChainSet& cs, ChainState& st,
                                                    const std::vector<std::uint64_t>& cut) {
  std::vector<std::uint64_t> edges;
  for (const std::uint64_t c : cut) {
    st.removed[c] = 1;
    --st.degree[cs.chains[c].from];
    --st.degree[cs.chains[c].to];
    for (std::uint64_t e = cs.chains[c].begin; e < cs.chains[c].end; ++e) edges.push_back(e);
  }
  std::sort(edges.begin(), edges.end());
  std::vector<std::vector<Coord3D>> lines;
  lines.reserve(edges.size());
  for (const std::uint64_t e : edges) lines.push_back(segment_line(g, 2 * e));
  return lines;
}

// The ring of every cycle, walked once round from its smallest directed edge, the rings in order of
// that edge and written out flat (each ring's edges counted first, then written, in parallel); the
// walked directed edges are marked visited.
TracedRings walk_chain_cycles(PlanarGraph& g, const ChainSet& cs, const ChainFaces& f) {
  std::vector<std::uint64_t> order(f.start.size());
  for (std::uint64_t c = 0; c < order.size(); ++c) order[c] = c;
  utils::par_sort_unstable(order, [&](std::uint64_t a, std::uint64_t b) {
    return cs.smallest(f.start[a]).edge < cs.smallest(f.start[b]).edge;
  });
  TracedRings rings;
  rings.points = g.node_points();
  rings.begin = utils::par_vector<std::uint64_t>(order.size() + 1, 0);
  utils::par_for_index(order.size(), [&](std::size_t r) {
    const std::uint64_t x0 = f.start[order[r]];
    std::uint64_t m = 0;
    std::uint64_t y = x0;
    do {
      m += cs.length(y);
      y = f.succ[y];
    } while (y != x0);
    rings.begin[r + 1] = m;
  });
  for (std::size_t r = 0; r < order.size(); ++r) rings.begin[r + 1] += rings.begin[r];
  rings.nodes = utils::par_vector<std::uint64_t>(rings.begin.back());
  rings.line_ids = utils::par_vector<std::uint32_t>(rings.begin.back());
  utils::par_for_index(order.size(), [&](std::size_t r) {
    const std::uint64_t x0 = f.start[order[r]];
    const std::uint64_t k0 = cs.smallest(x0).offset;
    std::uint64_t o = rings.begin[r];
    std::uint64_t x = x0, k = k0;
    do {
      const std::uint64_t d = cs.edge_at(x, k);
      DirectedEdge& de = g.dir_edges[d];
      de.visited = true;
      rings.nodes[o] = de.from;
      rings.line_ids[o] = g.line_of(d >> 1).line_id;
      ++o;
      if (++k == cs.length(x)) {
        x = f.succ[x];
        k = 0;
      }
    } while (x != x0 || k != k0);
  });
  return rings;
}

// The marks the per-segment steps leave: removed directed edges of dangles and cut edges, the
// degrees and removed flags of the nodes.
void mark_graph(PlanarGraph& g, const ChainSet& cs, const ChainState& st, const std::vector<std::uint8_t>& dangle) {
  utils::par_for_index(cs.chains.size(), [&](std::size_t c) {
    if (!st.removed[c]) return;
    const Chain& chain = cs.chains[c];
    for (std::uint64_t e = chain.begin; e < chain.end; ++e) {
      const std::uint64_t d = 2 * e;
      g.dir_edges[d].removed = g.dir_edges[d ^ 1].removed = true;
      if (e + 1 < chain.end) {
        const std::uint64_t w = g.dir_edges[d].to;  // a chain node
        g.degree[w] = 0;
        if (dangle[c]) g.removed[w] = 1;
      }
    }
  });
  utils::par_for_index(cs.junctions.size(), [&](std::size_t j) {
    g.degree[cs.junctions[j]] = st.degree[j];
    g.removed[cs.junctions[j]] = st.node_removed[j];
  });
}

}  // namespace

std::optional<GraphTrace> trace_by_chains(PlanarGraph& g, ChainUse use) {
  if (use == ChainUse::WhenWorthIt) {
    const std::size_t chains = utils::par_reduce(
        g.edge_count(), std::size_t{0}, [&](std::size_t e) -> std::size_t { return starts_chain(g, e) ? 1 : 0; },
        [](std::size_t a, std::size_t b) { return a + b; });
    if (kLeastChainLength * chains > g.edge_count()) return std::nullopt;
  }
  if (!freshly_loaded(g)) return std::nullopt;
  const ChainSet cs = build_chains(g);

  ChainState st;
  st.removed.assign(cs.chains.size(), 0);
  st.degree.resize(cs.junctions.size());
  for (std::uint64_t j = 0; j < cs.junctions.size(); ++j) st.degree[j] = g.degree[cs.junctions[j]];
  st.node_removed.assign(cs.junctions.size(), 0);

  GraphTrace trace;
  trace.dangles = remove_dangling_chains(g, cs, st);
  const std::vector<std::uint8_t> dangle = st.removed;
  ChainFaces faces = trace_chain_faces(cs, st);
  const std::vector<std::uint64_t> cut = cut_chains(cs, st, faces);
  if (!cut.empty()) {
    trace.faces.cut_edges = remove_cut_chains(g, cs, st, cut);
    faces = trace_chain_faces(cs, st);
  }
  trace.faces.rings = walk_chain_cycles(g, cs, faces);
  mark_graph(g, cs, st, dangle);
  return trace;
}

GraphTrace trace_graph(PlanarGraph& g) {
  if (std::optional<GraphTrace> chained = trace_by_chains(g, ChainUse::WhenWorthIt)) return std::move(*chained);
  GraphTrace trace;
  g.sort_edges();
  trace.dangles = g.remove_dangles();
  trace.faces = g.trace_rings();
  return trace;
}

}  // namespace ringloom::graph
