#include "graph/planar_graph.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "utils/parallel.hpp"

// The ring tracing of the planar graph: the live out-edges laid out node after node, their base
// links and face cycles, the cut edges taken out, and the walks that write the rings out.

namespace ringloom::graph {

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

}  // namespace

namespace {

// The live out-edges of all nodes laid out node after node, each node's in its sorted order, with
// their base links and face cycles. Position p holds directed edge edge_at[p], which leaves node
// dir_edges[edge_at[p]].from (the walks read it there, where they mark the edge visited); node v's
// positions are [block[v], block[v + 1]). The twin of the edge at q arrives at q's node, and its base
// link leads to q's clockwise neighbour there, on the twin's cycle: so the cycle of either half of an
// edge is read off its node's positions, and the layout keeps no position per directed edge once
// the base links are made. The walks follow positions, and consecutive edges of a ring sit at neighbouring nodes, which the
// Z-order numbering keeps close in memory, whatever order the input came in. The walks read each
// edge's line id from its segment, next to the directed edge they mark: edges are numbered in load
// order in both.
struct FaceLayout {
  std::vector<std::uint64_t> block;
  std::vector<std::uint64_t> edge_at;
  // succ[p]: the position of the successor of the edge at p, the out-edge of its destination
  // clockwise of the way back, so following successors keeps the face on the left.
  std::vector<std::uint64_t> succ;
  std::vector<std::uint64_t> cycle_of;   // the face cycle of each position
  std::vector<std::uint64_t> ring_starts;  // per cycle, the position of its smallest directed edge

  std::uint64_t live_count() const { return edge_at.size(); }
  // The position the base link of the edge at q leads to: q's clockwise neighbour at node v.
  std::uint64_t clockwise(std::uint64_t v, std::uint64_t q) const { return q == block[v] ? block[v + 1] - 1 : q - 1; }
};

// Lays the live out-edges out and returns the position of every directed edge (kNone when it is not
// live), which only the base links read.
std::vector<std::uint64_t> lay_out_live_edges(const PlanarGraph& g, FaceLayout& f) {
  const std::size_t nodes = g.node_count();
  const auto is_live = [&g](std::uint64_t e) { return !g.dir_edges[e].removed; };
  f.block = utils::par_vector<std::uint64_t>(nodes + 1, 0);
  utils::par_for_index(nodes, [&](std::size_t v) {
    std::uint64_t k = 0;
    for (std::uint64_t e : g.out_edges(v)) k += is_live(e) ? 1 : 0;
    f.block[v + 1] = k;
  });
  for (std::size_t v = 0; v < nodes; ++v) f.block[v + 1] += f.block[v];
  const std::uint64_t live_count = f.block[nodes];
  std::vector<std::uint64_t> at = utils::par_vector<std::uint64_t>(g.dir_edges.size(), kNone);
  f.edge_at = utils::par_vector<std::uint64_t>(live_count);
  utils::par_for_index(nodes, [&](std::size_t v) {
    std::uint64_t p = f.block[v];
    for (std::uint64_t e : g.out_edges(v)) {
      if (!is_live(e)) continue;
      at[e] = p;
      f.edge_at[p] = e;
      ++p;
    }
  });
  return at;
}

// Base links: each live out-edge points at its clockwise neighbour around the node (the first at
// the last), written as successor positions into the layout.
void link_base(FaceLayout& f, const std::vector<std::uint64_t>& at, std::size_t nodes) {
  f.succ = utils::par_vector<std::uint64_t>(f.live_count());
  utils::par_for_index(nodes, [&](std::size_t v) {
    for (std::uint64_t q = f.block[v]; q < f.block[v + 1]; ++q) {
      const std::uint64_t clockwise = f.clockwise(v, q);
      f.succ[at[f.edge_at[q] ^ 1]] = clockwise;
    }
  });
}

// Face boundaries: the base links are a permutation of the live directed edges, so each boundary
// is one cycle. Cycles are numbered in order of their lowest position (the order of one scan over
// positions that walks each cycle it has not met yet). The lowest positions are found in parallel:
// a position is one when the walk from it closes without passing a lower one. Walks are cut after
// kShortCycle steps; the lowest positions of longer cycles are those a scan of the undecided
// positions meets first. Then each cycle is labelled from its lowest position, in parallel.
void number_cycles(FaceLayout& f) {
  const std::uint64_t live_count = f.live_count();
  constexpr std::uint64_t kShortCycle = 64;
  constexpr std::uint8_t kNotLowest = 0, kLowest = 1, kUndecided = 2;
  std::vector<std::uint8_t> lowest = utils::par_map_index(live_count, [&](std::size_t p) {
    std::uint64_t q = f.succ[p];
    for (std::uint64_t steps = 1; q != p; ++steps, q = f.succ[q]) {
      if (q < p) return kNotLowest;
      if (steps == kShortCycle) return kUndecided;
    }
    return kLowest;
  });
  f.cycle_of = utils::par_vector<std::uint64_t>(live_count, kNone);
  for (std::uint64_t p = 0; p < live_count; ++p) {
    if (lowest[p] != kUndecided) continue;
    if (f.cycle_of[p] != kNone) {
      lowest[p] = kNotLowest;
      continue;
    }
    lowest[p] = kLowest;
    std::uint64_t q = p;
    do {
      f.cycle_of[q] = 0;  // met; the real number comes below
      q = f.succ[q];
    } while (q != p);
  }
  constexpr std::size_t kCycleBlock = 1 << 14;
  utils::par_place(
      live_count, kCycleBlock, [&](std::size_t p) { return lowest[p] == kLowest; },
      [&](std::uint64_t cycle_count) { f.ring_starts = utils::par_vector<std::uint64_t>(cycle_count); },
      [&](std::size_t p, std::uint64_t id) {
        std::uint64_t start = p;
        std::uint64_t q = p;
        do {
          f.cycle_of[q] = id;
          if (f.edge_at[q] < f.edge_at[start]) start = q;
          q = f.succ[q];
        } while (q != p);
        f.ring_starts[id] = start;
      });
}

// The layout, base links and face cycles of the graph's live edges.
FaceLayout trace_face_cycles(const PlanarGraph& g) {
  FaceLayout f;
  link_base(f, lay_out_live_edges(g, f), g.node_count());
  number_cycles(f);
  return f;
}

// The edges whose two halves lie on one face cycle, in edge order: bridges between parts of the
// network, or joining lines, with the same face on both sides. They bound no face of their own.
// Each is found at the position of its forward half (its twin's cycle is that of the clockwise
// neighbour there); removed edges have no position.
std::vector<std::uint64_t> edges_on_one_cycle(const PlanarGraph& g, const FaceLayout& f) {
  std::vector<std::uint8_t> on_one_cycle = utils::par_vector<std::uint8_t>(g.edge_count(), 0);
  utils::par_for_index(g.node_count(), [&](std::size_t v) {
    for (std::uint64_t q = f.block[v]; q < f.block[v + 1]; ++q) {
      const std::uint64_t d = f.edge_at[q];
      if ((d & 1) == 0) on_one_cycle[d >> 1] = f.cycle_of[q] == f.cycle_of[f.clockwise(v, q)] ? 1 : 0;
    }
  });
  constexpr std::size_t kBlock = 1 << 14;
  return utils::par_compact<std::uint64_t>(
      g.edge_count(), kBlock, [&](std::size_t e) { return on_one_cycle[e] != 0; }, [](std::size_t e) { return e; });
}

// Takes the given edges out of the graph (both halves removed, their ends' degrees lowered) and
// returns each as [start, end] of its segment, in the given order.
std::vector<std::vector<Coord3D>> remove_edges(PlanarGraph& g, const std::vector<std::uint64_t>& cut) {
  std::vector<std::vector<Coord3D>> lines;
  lines.reserve(cut.size());
  for (std::uint64_t e : cut) {
    DirectedEdge& fwd = g.dir_edges[2 * e];
    fwd.removed = true;
    g.dir_edges[2 * e + 1].removed = true;
    --g.degree[fwd.from];
    --g.degree[fwd.to];
    const Line3D& line = g.line_of(e);
    lines.push_back({line.start, line.end});
  }
  return lines;
}

}  // namespace

namespace {

// The face cycles of the graph's live edges with the cut edges taken out (and reported in
// `traced`): an edge with the same face cycle on both sides is removed and the faces around it are
// traced again without it, so a face with a bridge through it (an annulus joined to its island, two
// parts joined by a line) still closes its rings. Taking such edges out splits their face or joins
// two of its parts and leaves every other face as it was, so afterwards no edge has one face on
// both sides, and each face cycle, followed by its base links, is exactly one ring.
FaceLayout faces_without_cut_edges(PlanarGraph& g, TracedFaces& traced) {
  FaceLayout faces = trace_face_cycles(g);
  const std::vector<std::uint64_t> cut = edges_on_one_cycle(g, faces);
  if (!cut.empty()) {
    traced.cut_edges = remove_edges(g, cut);
    faces = {};
    faces = trace_face_cycles(g);
  }
  return faces;
}

// The lowest position of every cycle, in order of its smallest edge (the edge at that position).
std::vector<std::uint64_t> cycles_by_edge(FaceLayout& faces) {
  std::vector<std::uint64_t> by_edge = std::move(faces.ring_starts);
  utils::par_sort_unstable(by_edge, [&](std::uint64_t a, std::uint64_t b) {
    return faces.edge_at[a] < faces.edge_at[b];  // distinct: no two cycles share an edge
  });
  return by_edge;
}

// The rings of the cycles walked from the positions in `by_edge`, in that order, written out flat.
// Each ring's edges are counted in one walk round its cycle and written in a second, in parallel;
// each task writes a run of consecutive rings, so their lists come out close together in the order
// they are read in later.
TracedRings write_rings(PlanarGraph& g, const FaceLayout& f, const std::vector<std::uint64_t>& by_edge) {
  const std::size_t count = by_edge.size();
  TracedRings rings;
  rings.points = g.node_points();
  rings.begin = utils::par_vector<std::uint64_t>(count + 1, 0);
  utils::par_for_index(count, [&](std::size_t k) {
    const std::uint64_t start = by_edge[k];
    std::uint64_t m = 0;
    std::uint64_t q = start;
    do {
      ++m;
      q = f.succ[q];
    } while (q != start);
    rings.begin[k + 1] = m;
  });
  for (std::size_t r = 0; r < count; ++r) rings.begin[r + 1] += rings.begin[r];
  rings.nodes = utils::par_vector<std::uint64_t>(rings.begin[count]);
  rings.line_ids = utils::par_vector<std::uint32_t>(rings.begin[count]);
  utils::par_for_index(count, [&](std::size_t k) {
    // The start of each ring is a random place in the layout: fetch a later ring's start early so
    // that the walks do not wait for memory one after the other.
    constexpr std::size_t kAhead = 8;
    if (k + kAhead < count) {
      const std::uint64_t later = by_edge[k + kAhead];
      __builtin_prefetch(&f.succ[later]);
      __builtin_prefetch(&f.edge_at[later]);
    }
    const std::uint64_t start = by_edge[k];
    std::uint64_t o = rings.begin[k];
    std::uint64_t q = start;
    do {
      DirectedEdge& de = g.dir_edges[f.edge_at[q]];
      de.visited = true;
      rings.nodes[o] = de.from;
      rings.line_ids[o] = g.line_of(f.edge_at[q] >> 1).line_id;
      ++o;
      q = f.succ[q];
    } while (q != start);
  });
  return rings;
}

}  // namespace

TracedFaces PlanarGraph::trace_rings() {
  // Every load appends edge e with its directed edges 2e and 2e + 1: the twin of d is d ^ 1, its
  // edge d >> 1. Taken in order of their smallest directed edge, the rings are exactly those of one
  // walk over all directed edges in index order. Each working list goes as soon as nothing reads it
  // any more.
  TracedFaces traced;
  FaceLayout faces = faces_without_cut_edges(*this, traced);
  utils::release_storage(faces.cycle_of);
  const std::vector<std::uint64_t> by_edge = cycles_by_edge(faces);
  traced.rings = write_rings(*this, faces, by_edge);
  return traced;
}

}  // namespace ringloom::graph
