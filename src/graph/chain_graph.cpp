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

// A run of directed edges from one junction to the next through chain nodes, or round a closed line
// with no junction on it (from = to = kNone). Chain c has two directions: 2c runs along its edges,
// 2c + 1 back along their twins.
struct Chain {
  std::uint64_t from = kNone;  // index in the junction list
  std::uint64_t to = kNone;
  std::uint64_t begin = 0;     // its directed edges are edges[begin, end)
  std::uint64_t end = 0;
};

// The smallest directed edge of one direction of a chain, and its place along that direction.
struct SmallestEdge {
  std::uint64_t edge = kNone;
  std::uint64_t offset = 0;
};

// The chains of a graph and the junctions they join.
struct ChainSet {
  std::vector<std::uint8_t> chain_node;       // per node: exactly two edge ends
  std::vector<std::uint64_t> junctions;       // the other nodes with an edge, ascending
  std::vector<std::uint64_t> junction_begin;  // junction j's out-chains: out[junction_begin[j], junction_begin[j + 1])
  std::vector<std::uint64_t> out;             // directed chains leaving each junction, in its out-edge order
  std::vector<Chain> chains;
  std::vector<std::uint64_t> edges;
  std::vector<SmallestEdge> smallest;         // per directed chain

  std::size_t directed_count() const { return 2 * chains.size(); }
  std::uint64_t length(std::uint64_t x) const { return chains[x >> 1].end - chains[x >> 1].begin; }
  // The k-th directed edge along directed chain x.
  std::uint64_t edge_at(std::uint64_t x, std::uint64_t k) const {
    const Chain& c = chains[x >> 1];
    return (x & 1) == 0 ? edges[c.begin + k] : edges[c.end - 1 - k] ^ 1;
  }
  // The junction directed chain x arrives at (kNone for a closed chain).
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

// The out-edge of chain node w that is not the way back along `arriving`.
std::uint64_t next_along(const PlanarGraph& g, std::uint64_t w, std::uint64_t arriving) {
  const std::span<const std::uint64_t> list = g.out_edges(w);
  return list[0] == (arriving ^ 1) ? list[1] : list[0];
}

// Appends to cs.edges the directed edges from `first` on through chain nodes up to the next node
// that is not a chain node, or back to `stop`; marks the chain nodes passed. Returns the last edge.
std::uint64_t follow_chain(const PlanarGraph& g, ChainSet& cs, std::vector<std::uint8_t>& covered,
                           std::uint64_t first, std::uint64_t stop) {
  std::uint64_t cur = first;
  cs.edges.push_back(cur);
  for (std::uint64_t w = g.dir_edges[cur].to; cs.chain_node[w] && w != stop; w = g.dir_edges[cur].to) {
    covered[w] = 1;
    cur = next_along(g, w, cur);
    cs.edges.push_back(cur);
  }
  return cur;
}

// The chains leaving the junctions (each taken from the end met first in junction order) and the
// closed chains, each from its lowest node along its first out-edge.
void collect_chains(const PlanarGraph& g, ChainSet& cs) {
  std::vector<std::uint8_t> covered = utils::par_vector<std::uint8_t>(g.node_count(), 0);
  std::vector<std::uint8_t> ended = utils::par_vector<std::uint8_t>(g.dir_edges.size(), 0);
  cs.edges.reserve(g.dir_edges.size() / 2);
  for (std::uint64_t j = 0; j < cs.junctions.size(); ++j) {
    for (const std::uint64_t d : g.out_edges(cs.junctions[j])) {
      if (ended[d ^ 1]) continue;  // walked from its other end already
      const std::uint64_t begin = cs.edges.size();
      const std::uint64_t last = follow_chain(g, cs, covered, d, kNone);
      ended[last] = 1;
      cs.chains.push_back({j, cs.junction_of(g.dir_edges[last].to), begin, cs.edges.size()});
    }
  }
  ended = {};
  for (std::uint64_t v = 0; v < g.node_count(); ++v) {
    if (!cs.chain_node[v] || covered[v]) continue;
    covered[v] = 1;
    const std::uint64_t begin = cs.edges.size();
    follow_chain(g, cs, covered, g.out_edges(v)[0], v);
    cs.chains.push_back({kNone, kNone, begin, cs.edges.size()});
  }
}

// Each junction's out-chains in the order of its out-edges: the directed chains are found by their
// first edge in a list sorted by it.
void link_junctions(const PlanarGraph& g, ChainSet& cs) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_first;  // (first edge, directed chain)
  for (std::uint64_t c = 0; c < cs.chains.size(); ++c) {
    if (cs.chains[c].from == kNone) continue;
    by_first.emplace_back(cs.edge_at(2 * c, 0), 2 * c);
    by_first.emplace_back(cs.edge_at(2 * c + 1, 0), 2 * c + 1);
  }
  utils::par_sort_unstable(by_first, [](const auto& a, const auto& b) { return a.first < b.first; });
  cs.junction_begin.assign(cs.junctions.size() + 1, 0);
  for (std::uint64_t j = 0; j < cs.junctions.size(); ++j) {
    cs.junction_begin[j + 1] = cs.junction_begin[j] + g.out_edges(cs.junctions[j]).size();
  }
  cs.out.resize(cs.junction_begin.back());
  utils::par_for_index(cs.junctions.size(), [&](std::size_t j) {
    std::uint64_t p = cs.junction_begin[j];
    for (const std::uint64_t d : g.out_edges(cs.junctions[j])) {
      const auto it = std::lower_bound(by_first.begin(), by_first.end(), std::pair<std::uint64_t, std::uint64_t>{d, 0},
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
      check_invariant(it != by_first.end() && it->first == d, "an out-edge of a junction starts no chain");
      cs.out[p++] = it->second;
    }
  });
}

void find_smallest_edges(ChainSet& cs) {
  cs.smallest = utils::par_map_index(cs.directed_count(), [&](std::size_t x) {
    SmallestEdge s;
    const std::uint64_t n = cs.length(x);
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t d = cs.edge_at(x, k);
      if (d < s.edge) s = {d, k};
    }
    return s;
  });
}

// The chains of g.
ChainSet build_chains(PlanarGraph& g) {
  ChainSet cs;
  cs.chain_node = utils::par_map_index(g.node_count(), [&](std::size_t v) -> std::uint8_t { return g.degree[v] == 2; });
  for (std::uint64_t v = 0; v < g.node_count(); ++v) {
    if (!cs.chain_node[v] && g.degree[v] > 0) cs.junctions.push_back(v);
  }
  utils::par_for_index(cs.junctions.size(), [&](std::size_t j) { g.sort_out_edges(cs.junctions[j]); });
  collect_chains(g, cs);
  link_junctions(g, cs);
  find_smallest_edges(cs);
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
// of its way back at the junction it arrives at (a closed chain follows itself), and each cycle's
// number and smallest directed edge.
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
    if (w == kNone) return x;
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
      if (cs.smallest[y].edge < cs.smallest[best].edge) best = y;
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
    for (std::uint64_t k = cs.chains[c].begin; k < cs.chains[c].end; ++k) edges.push_back(cs.edges[k] >> 1);
  }
  std::sort(edges.begin(), edges.end());
  std::vector<std::vector<Coord3D>> lines;
  lines.reserve(edges.size());
  for (const std::uint64_t e : edges) lines.push_back(segment_line(g, 2 * e));
  return lines;
}

// Whether the relinking of trace_rings would change a link at some junction: at a junction that a
// face cycle passes more than once, the links it would write for that cycle against the links as
// they stand.
bool needs_relinking(const ChainSet& cs, const ChainFaces& f) {
  return utils::par_reduce(
      cs.junctions.size(), false,
      [&](std::size_t j) {
        const std::uint64_t first = f.live_begin[j], end = f.live_begin[j + 1];
        if (end - first < 2) return false;
        // Most junctions have a few out-chains on as many cycles; they are told apart without
        // allocating anything.
        if (end - first <= 16) {
          bool repeated = false;
          for (std::uint64_t a = first; a < end && !repeated; ++a) {
            for (std::uint64_t b = a + 1; b < end; ++b) repeated = repeated || f.cycle[f.live[a]] == f.cycle[f.live[b]];
          }
          if (!repeated) return false;
        }
        std::vector<std::uint64_t> cycles;
        for (std::uint64_t p = first; p < end; ++p) cycles.push_back(f.cycle[f.live[p]]);
        std::sort(cycles.begin(), cycles.end());
        for (std::size_t i = 0; i + 1 < cycles.size(); ++i) {
          if (cycles[i] != cycles[i + 1]) continue;
          const std::uint64_t l = cycles[i];
          std::uint64_t prev_in = kNone, first_out = kNone;
          for (std::uint64_t p = end; p-- > first;) {
            const std::uint64_t x = f.live[p];
            if (f.cycle[x ^ 1] == l) prev_in = x ^ 1;
            if (f.cycle[x] == l) {
              if (prev_in != kNone) {
                if (f.succ[prev_in] != x) return true;
                prev_in = kNone;
              }
              if (first_out == kNone) first_out = x;
            }
          }
          if (prev_in != kNone && first_out != kNone && f.succ[prev_in] != first_out) return true;
          while (i + 1 < cycles.size() && cycles[i + 1] == l) ++i;
        }
        return false;
      },
      [](bool a, bool b) { return a || b; });
}

// The ring of every cycle, walked once round from its smallest directed edge, the rings in order of
// that edge; the walked directed edges are marked visited.
std::vector<TracedRing> walk_chain_cycles(PlanarGraph& g, const ChainSet& cs, const ChainFaces& f) {
  std::vector<std::uint64_t> order(f.start.size());
  for (std::uint64_t c = 0; c < order.size(); ++c) order[c] = c;
  utils::par_sort_unstable(order, [&](std::uint64_t a, std::uint64_t b) {
    return cs.smallest[f.start[a]].edge < cs.smallest[f.start[b]].edge;
  });
  std::vector<TracedRing> rings = utils::par_vector<TracedRing>(order.size());
  utils::par_for_index(order.size(), [&](std::size_t r) {
    const std::uint64_t x0 = f.start[order[r]];
    const std::uint64_t k0 = cs.smallest[x0].offset;
    std::size_t m = 0;
    std::uint64_t y = x0;
    do {
      m += cs.length(y);
      y = f.succ[y];
    } while (y != x0);
    TracedRing& ring = rings[r];
    ring.vertices.reserve(m + 1);
    ring.line_ids.reserve(m);
    std::uint64_t x = x0, k = k0;
    do {
      const std::uint64_t d = cs.edge_at(x, k);
      DirectedEdge& de = g.dir_edges[d];
      de.visited = true;
      ring.vertices.push_back({g.xs[de.from], g.ys[de.from], g.zs[de.from]});
      ring.line_ids.push_back(g.line_of(d >> 1).line_id);
      if (++k == cs.length(x)) {
        x = f.succ[x];
        k = 0;
      }
    } while (x != x0 || k != k0);
    ring.vertices.push_back(ring.vertices.front());
  });
  return rings;
}

// The marks the per-segment steps leave: removed directed edges of dangles and cut edges, the
// degrees and removed flags of the nodes.
void mark_graph(PlanarGraph& g, const ChainSet& cs, const ChainState& st, const std::vector<std::uint8_t>& dangle) {
  utils::par_for_index(cs.chains.size(), [&](std::size_t c) {
    if (!st.removed[c]) return;
    const Chain& chain = cs.chains[c];
    for (std::uint64_t k = chain.begin; k < chain.end; ++k) {
      const std::uint64_t d = cs.edges[k];
      g.dir_edges[d].removed = g.dir_edges[d ^ 1].removed = true;
      if (k + 1 < chain.end) {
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
    const std::size_t chain_nodes = utils::par_reduce(
        g.node_count(), std::size_t{0}, [&](std::size_t v) -> std::size_t { return g.degree[v] == 2 ? 1 : 0; },
        [](std::size_t a, std::size_t b) { return a + b; });
    if (2 * chain_nodes < g.node_count()) return std::nullopt;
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
  if (needs_relinking(cs, faces)) return std::nullopt;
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
