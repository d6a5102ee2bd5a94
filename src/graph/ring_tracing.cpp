#include "graph/planar_graph.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "utils/parallel.hpp"

// The ring tracing of the planar graph: the live out-edges laid out node after node, their base
// links and face cycles, the cut edges taken out, the relinking where the input is not planar, and
// the walks that write the rings out.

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
// the last), written both into the next-edge map and, as successor positions, into the layout.
void link_base(FaceLayout& f, const std::vector<std::uint64_t>& at, std::vector<std::uint64_t>& next,
               std::size_t nodes) {
  f.succ = utils::par_vector<std::uint64_t>(f.live_count());
  utils::par_for_index(nodes, [&](std::size_t v) {
    for (std::uint64_t q = f.block[v]; q < f.block[v + 1]; ++q) {
      const std::uint64_t clockwise = f.clockwise(v, q);
      next[f.edge_at[q]] = f.edge_at[clockwise];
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

// The layout, base links and face cycles of the graph's live edges. `next` must hold none for every
// directed edge.
FaceLayout trace_face_cycles(const PlanarGraph& g, std::vector<std::uint64_t>& next) {
  FaceLayout f;
  link_base(f, lay_out_live_edges(g, f), next, g.node_count());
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

// Relinking at nodes that a face boundary passes more than once (more than one out-edge on the
// same cycle): an edge with the same face on both sides makes the walk turn back along it. Once
// the cut edges are out, this can only happen where the input is not planar (crossing edges). The
// relinking of cycle l at node v writes only the links of v's out-edges and reads only the cycle
// numbers, so nodes are independent of each other and of the order the cycles are taken in.
// Returns, per cycle, whether any of its links ended up different from its base link.
// The cycle numbers are read off v's own positions: an out-edge's on its position, its twin's on
// the clockwise neighbour's. Removed edges have no position, and neither half is on a cycle.
std::vector<std::uint8_t> relink_repeated_cycles(const PlanarGraph& g, const FaceLayout& f,
                                                 std::vector<std::uint64_t>& next) {
  std::vector<std::uint8_t> cycle_changed = utils::par_vector<std::uint8_t>(f.ring_starts.size(), 0);
  const auto relink = [&](std::uint64_t v, std::uint64_t l) {
    std::uint64_t prev_in = kNone;
    std::uint64_t first_out = kNone;
    bool wrote_new = false;
    const auto link = [&](std::uint64_t in, std::uint64_t out) {
      std::uint64_t& slot = next[in ^ 1];
      wrote_new = wrote_new || slot != out;
      slot = out;
    };
    const std::uint64_t first = f.block[v];
    const std::uint64_t end = f.block[v + 1];
    for (std::uint64_t q = end; q-- > first;) {
      const std::uint64_t e = f.edge_at[q];
      const std::uint64_t sym = e ^ 1;
      if (f.cycle_of[f.clockwise(v, q)] == l) prev_in = sym;
      if (f.cycle_of[q] == l) {
        if (prev_in != kNone) {
          link(prev_in, e);
          prev_in = kNone;
        }
        if (first_out == kNone) first_out = e;
      }
    }
    if (prev_in != kNone && first_out != kNone) link(prev_in, first_out);
    if (wrote_new) std::atomic_ref<std::uint8_t>(cycle_changed[l]).store(1, std::memory_order_relaxed);
  };
  utils::par_for_index(g.node_count(), [&](std::size_t v) {
    const std::uint64_t first = f.block[v];
    const std::uint64_t end = f.block[v + 1];
    if (end - first < 2) return;
    // Most nodes have a few out-edges on as many different cycles; they are told apart without
    // allocating anything.
    if (end - first <= 16) {
      bool repeated = false;
      for (std::uint64_t a = first; a < end && !repeated; ++a) {
        for (std::uint64_t b = a + 1; b < end; ++b) repeated = repeated || f.cycle_of[a] == f.cycle_of[b];
      }
      if (!repeated) return;
    }
    // The cycles that occur more than once among v's out-edges, each taken once.
    std::vector<std::uint64_t> cycles(f.cycle_of.begin() + static_cast<std::ptrdiff_t>(first),
                                      f.cycle_of.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(cycles.begin(), cycles.end());
    for (std::size_t i = 0; i + 1 < cycles.size(); ++i) {
      if (cycles[i] != cycles[i + 1]) continue;
      relink(v, cycles[i]);
      while (i + 1 < cycles.size() && cycles[i + 1] == cycles[i]) ++i;
    }
  });
  return cycle_changed;
}

// A ring of a cycle whose links changed: the edge its walk began at, and the start node and line id
// of each of its edges.
struct StartedRing {
  std::uint64_t first_edge = 0;
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint32_t> line_ids;
};

// The rings of the cycles whose links changed (given by their lowest positions): their edges (found
// round the base cycle, which the layout still holds) in index order, each still unvisited one
// walked as the links now stand; a walk that meets a visited edge (or no successor) is abandoned
// with its marks left. The list is in order of the edges the walks began at.
std::vector<StartedRing> walk_changed_cycles(PlanarGraph& g, const FaceLayout& f,
                                             const std::vector<std::uint64_t>& changed,
                                             const std::vector<std::uint64_t>& next) {
  const auto successor = [&next](std::uint64_t d) { return next[d ^ 1]; };
  std::vector<std::vector<StartedRing>> per_cycle = utils::par_map(changed, [&](std::uint64_t start) {
    std::vector<std::uint64_t> members;
    std::uint64_t q = start;
    do {
      members.push_back(f.edge_at[q]);
      q = f.succ[q];
    } while (q != start);
    std::sort(members.begin(), members.end());
    std::vector<StartedRing> found;
    std::vector<std::uint64_t> path;
    for (std::uint64_t d : members) {
      if (g.dir_edges[d].visited) continue;
      path.clear();
      std::uint64_t c = d;
      bool closed = false;
      while (true) {
        g.dir_edges[c].visited = true;
        path.push_back(c);
        const std::uint64_t n = successor(c);
        if (n == kNone) break;
        if (n == d) {
          closed = true;
          break;
        }
        if (g.dir_edges[n].visited) break;
        c = n;
      }
      if (!closed) continue;
      // Each edge leaves the node its predecessor arrives at, and the last arrives at the first's.
      StartedRing ring{d, {}, {}};
      ring.nodes.reserve(path.size());
      ring.line_ids.reserve(path.size());
      for (std::uint64_t e : path) {
        ring.nodes.push_back(g.dir_edges[e].from);
        ring.line_ids.push_back(g.line_of(e >> 1).line_id);
      }
      found.push_back(std::move(ring));
    }
    return found;
  });
  std::vector<StartedRing> started;
  for (auto& list : per_cycle) {
    for (StartedRing& r : list) started.push_back(std::move(r));
  }
  std::sort(started.begin(), started.end(),
            [](const StartedRing& a, const StartedRing& b) { return a.first_edge < b.first_edge; });
  return started;
}

}  // namespace

namespace {

// The face cycles of the graph's live edges with the cut edges taken out (and reported in
// `traced`): an edge with the same face cycle on both sides is removed and the faces around it are
// traced again without it, so a face with a bridge through it (an annulus joined to its island, two
// parts joined by a line) still closes its rings. `next` ends up with the base links.
FaceLayout faces_without_cut_edges(PlanarGraph& g, std::vector<std::uint64_t>& next, TracedFaces& traced) {
  next.assign(g.dir_edges.size(), kNone);
  FaceLayout faces = trace_face_cycles(g, next);
  const std::vector<std::uint64_t> cut = edges_on_one_cycle(g, faces);
  if (!cut.empty()) {
    traced.cut_edges = remove_edges(g, cut);
    faces = {};
    next.assign(g.dir_edges.size(), kNone);
    faces = trace_face_cycles(g, next);
  }
  return faces;
}

// The lowest positions of the cycles whose links did not change, in order of their smallest edge
// (the edge at that position), and those of the cycles whose links did.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split_cycles(
    const FaceLayout& faces, const std::vector<std::uint8_t>& cycle_changed) {
  std::vector<std::uint64_t> by_edge;
  std::vector<std::uint64_t> changed;
  for (std::size_t c = 0; c < faces.ring_starts.size(); ++c) {
    (cycle_changed[c] ? changed : by_edge).push_back(faces.ring_starts[c]);
  }
  utils::par_sort_unstable(by_edge, [&](std::uint64_t a, std::uint64_t b) {
    return faces.edge_at[a] < faces.edge_at[b];  // distinct: no two cycles share an edge
  });
  return {std::move(by_edge), std::move(changed)};
}

// The rings of the unchanged cycles (walked from the positions in `by_edge`, in that order) and of
// the changed ones (each with its first edge), merged in order of their first edge and written out
// flat. Each ring's edges are counted in one walk round its cycle and written in a second, in
// parallel; each task writes a run of consecutive rings, so their lists come out close together in
// the order they are read in later.
TracedRings write_rings(PlanarGraph& g, const FaceLayout& f, const std::vector<std::uint64_t>& by_edge,
                        const std::vector<StartedRing>& started) {
  const std::size_t count = by_edge.size() + started.size();
  // The place of each ring in the merged order; without changed cycles the unchanged ones are all.
  std::vector<std::uint64_t> slot_of_cycle;
  std::vector<std::uint64_t> slot_of_started;
  if (!started.empty()) {
    slot_of_cycle.resize(by_edge.size());
    slot_of_started.resize(started.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < by_edge.size() || j < started.size()) {
      const bool take_cycle = j == started.size() || (i < by_edge.size() && f.edge_at[by_edge[i]] < started[j].first_edge);
      if (take_cycle) {
        slot_of_cycle[i] = i + j;
        ++i;
      } else {
        slot_of_started[j] = i + j;
        ++j;
      }
    }
  }
  const auto cycle_slot = [&](std::size_t k) { return slot_of_cycle.empty() ? k : slot_of_cycle[k]; };
  TracedRings rings;
  rings.points = g.node_points();
  rings.begin = utils::par_vector<std::uint64_t>(count + 1, 0);
  utils::par_for_index(by_edge.size(), [&](std::size_t k) {
    const std::uint64_t start = by_edge[k];
    std::uint64_t m = 0;
    std::uint64_t q = start;
    do {
      ++m;
      q = f.succ[q];
    } while (q != start);
    rings.begin[cycle_slot(k) + 1] = m;
  });
  for (std::size_t j = 0; j < started.size(); ++j) rings.begin[slot_of_started[j] + 1] = started[j].line_ids.size();
  for (std::size_t r = 0; r < count; ++r) rings.begin[r + 1] += rings.begin[r];
  rings.nodes = utils::par_vector<std::uint64_t>(rings.begin[count]);
  rings.line_ids = utils::par_vector<std::uint32_t>(rings.begin[count]);
  utils::par_for_index(by_edge.size(), [&](std::size_t k) {
    // The start of each ring is a random place in the layout: fetch a later ring's start early so
    // that the walks do not wait for memory one after the other.
    constexpr std::size_t kAhead = 8;
    if (k + kAhead < by_edge.size()) {
      const std::uint64_t later = by_edge[k + kAhead];
      __builtin_prefetch(&f.succ[later]);
      __builtin_prefetch(&f.edge_at[later]);
    }
    const std::uint64_t start = by_edge[k];
    std::uint64_t o = rings.begin[cycle_slot(k)];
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
  utils::par_for_index(started.size(), [&](std::size_t j) {
    const std::uint64_t o = rings.begin[slot_of_started[j]];
    std::copy(started[j].nodes.begin(), started[j].nodes.end(), rings.nodes.begin() + static_cast<std::ptrdiff_t>(o));
    std::copy(started[j].line_ids.begin(), started[j].line_ids.end(),
              rings.line_ids.begin() + static_cast<std::ptrdiff_t>(o));
  });
  return rings;
}

}  // namespace

TracedFaces PlanarGraph::trace_rings() {
  // The next-edge map: the thread's scratch list, lent for the trace and released at its end (8 bytes
  // per directed edge, that would otherwise stay with the thread while the results are built). Every
  // load appends edge e with its directed edges 2e and 2e + 1: the twin of d is d ^ 1, its edge d >> 1.
  utils::ScratchLease<std::uint64_t, struct NextEdgeMap> lease;
  std::vector<std::uint64_t>& next = lease.list();
  TracedFaces traced;
  FaceLayout faces = faces_without_cut_edges(*this, next, traced);
  const std::vector<std::uint8_t> cycle_changed = relink_repeated_cycles(*this, faces, next);

  // Relinking keeps every link inside its cycle, so a walk never leaves the cycle it starts in, and
  // the cycles are walked independently. Taken together in order of their first edge, the rings are
  // exactly those of one walk over all directed edges in index order. Each working list goes as soon
  // as nothing reads it any more.
  utils::release_storage(faces.cycle_of);
  utils::par_for_index(dir_edges.size(), [this](std::size_t d) { dir_edges[d].visited = false; });
  auto [by_edge, changed] = split_cycles(faces, cycle_changed);
  utils::release_storage(faces.ring_starts);
  std::vector<StartedRing> started;
  if (!changed.empty()) started = walk_changed_cycles(*this, faces, changed, next);
  utils::release_storage(changed);
  traced.rings = write_rings(*this, faces, by_edge, started);
  // Not earlier: released before the rings are written, the peak of a million doubled segments
  // came out 15-30 MB higher (the allocator's heap then served the lists written next and held on
  // to their pages).
  utils::release_storage(next);
  return traced;
}

}  // namespace ringloom::graph
