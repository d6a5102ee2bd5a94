#include "graph/planar_graph.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "error.hpp"
#include "platform/orient2d.hpp"
#include "float_order.hpp"
#include "utils/parallel.hpp"

namespace ringloom::graph {

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr double kTinySegment = 1e-12;

// Order-preserving unsigned image of a double (IEEE 754 total order): the total-order key with its
// sign bit flipped.
std::uint64_t ordered_bits(double v) {
  return static_cast<std::uint64_t>(total_order_key(v)) ^ (std::uint64_t{1} << 63);
}

// Spreads the 32 bits of k to the even bit positions of a 64-bit word.
std::uint64_t spread_bits(std::uint64_t k) {
  k &= 0xFFFFFFFFull;
  k = (k | (k << 16)) & 0x0000FFFF0000FFFFull;
  k = (k | (k << 8)) & 0x00FF00FF00FF00FFull;
  k = (k | (k << 4)) & 0x0F0F0F0F0F0F0F0Full;
  k = (k | (k << 2)) & 0x3333333333333333ull;
  k = (k | (k << 1)) & 0x5555555555555555ull;
  return k;
}

// The node look-up and the merge must agree on what one point is. The merge compares with IEEE ==,
// under which -0.0 equals +0.0, so both the entry order and the look-up see -0.0 as +0.0: equal
// points always sort next to each other and every endpoint finds the node its entry merged into.
double unsigned_zero(double v) { return v == 0.0 ? 0.0 : v; }

// Entry order used by the look-up: key, then x, then y in total order (zeros unsigned).
int compare_point(const NodeEntry& e, std::uint64_t key, double x, double y) {
  if (e.key != key) return e.key < key ? -1 : 1;
  const std::uint64_t ex = ordered_bits(unsigned_zero(e.x)), px = ordered_bits(unsigned_zero(x));
  if (ex != px) return ex < px ? -1 : 1;
  const std::uint64_t ey = ordered_bits(unsigned_zero(e.y)), py = ordered_bits(unsigned_zero(y));
  if (ey != py) return ey < py ? -1 : 1;
  return 0;
}

// Full order of the sort: the look-up order, then the raw bits of x, y and z, so that entries that
// compare equal differ at most in their slot, which nothing drawn from the sorted list depends on:
// the parallel sort's outcome does not depend on the workers.
bool entry_less(const NodeEntry& a, const NodeEntry& b) {
  const int c = compare_point(a, b.key, b.x, b.y);
  if (c != 0) return c < 0;
  if (ordered_bits(a.x) != ordered_bits(b.x)) return ordered_bits(a.x) < ordered_bits(b.x);
  if (ordered_bits(a.y) != ordered_bits(b.y)) return ordered_bits(a.y) < ordered_bits(b.y);
  return ordered_bits(a.z) < ordered_bits(b.z);
}

NodeEntry make_node_entry(const Coord3D& p, std::uint64_t slot) {
  return NodeEntry{morton_key(unsigned_zero(p.x), unsigned_zero(p.y)), p.x, p.y, p.z, slot};
}

bool same_point(const NodeEntry& a, const NodeEntry& b) { return compare_point(a, b.key, b.x, b.y) == 0; }

// Merges the sorted entries in place (dropping every entry whose x and y compare IEEE-equal to the
// last one kept) and returns the node of every endpoint slot: base + the position of the last kept
// entry equal to it under the look-up order, which is what find_node answers for that endpoint.
// Entries equal under the look-up order are adjacent after the sort; the first of such a run is
// always kept (nothing before it is equal to it), later ones only when IEEE == sets them apart (NaN).
std::vector<std::uint64_t> merge_entries(std::vector<NodeEntry>& entries, std::uint64_t base) {
  const std::size_t n = entries.size();
  std::vector<std::uint64_t> node_of_slot(n);
  std::size_t kept = 0;
  std::size_t p = 0;
  while (p < n) {
    std::size_t q = p + 1;
    while (q < n && same_point(entries[q], entries[p])) ++q;
    // How many of the run [p, q) the merge keeps, before anything of it is moved.
    std::size_t run_kept = 0;
    const NodeEntry* last = kept > 0 ? &entries[kept - 1] : nullptr;
    for (std::size_t r = p; r < q; ++r) {
      if (last == nullptr || !(entries[r].x == last->x && entries[r].y == last->y)) {
        last = &entries[r];
        ++run_kept;
      }
    }
    const std::uint64_t node = base + kept + run_kept - 1;
    // Each entry is read before its position can be written (writes go to kept <= r).
    for (std::size_t r = p; r < q; ++r) {
      const NodeEntry e = entries[r];
      node_of_slot[e.slot] = node;
      if (kept == 0 || !(e.x == entries[kept - 1].x && e.y == entries[kept - 1].y)) entries[kept++] = e;
    }
    p = q;
  }
  entries.resize(kept);
  return node_of_slot;
}

// merge_entries in parallel, for entries none of which has a NaN x or y. Then the entries of a run
// compare IEEE-equal, so exactly the first of each run is kept and every slot of the run maps to it:
// an entry's node is base + (number of run starts up to it) - 1.
std::vector<std::uint64_t> merge_entries_without_nan(std::vector<NodeEntry>& entries, std::uint64_t base) {
  const std::size_t n = entries.size();
  const auto starts_run = [&](std::size_t p) { return p == 0 || !same_point(entries[p], entries[p - 1]); };
  // Run starts counted per block, the block offsets summed in order, then each block ranked.
  constexpr std::size_t kBlock = 1 << 14;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::uint64_t total = 0;
  const std::vector<std::uint64_t> offset = utils::par_block_ranks(n, kBlock, starts_run, total);
  std::vector<NodeEntry> kept = utils::par_vector<NodeEntry>(total);
  std::vector<std::uint64_t> node_of_slot = utils::par_vector<std::uint64_t>(n);
  utils::par_for_index(blocks, [&](std::size_t b) {
    std::uint64_t rank = offset[b];
    for (std::size_t p = b * kBlock; p < std::min(n, (b + 1) * kBlock); ++p) {
      if (starts_run(p)) kept[rank++] = entries[p];
      node_of_slot[entries[p].slot] = base + rank - 1;
    }
  });
  entries = std::move(kept);
  return node_of_slot;
}

struct AcceptedSegment {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  const Line3D* segment = nullptr;
};

int quadrant(double dx, double dy) {
  if (dx > 0 && dy >= 0) return 0;
  if (dx <= 0 && dy > 0) return 1;
  if (dx < 0 && dy <= 0) return 2;
  return 3;  // negative y axis, open fourth quadrant, zero vector, NaN
}

// Whether direction a (towards (ax, ay)) comes before direction b counter-clockwise around (px, py).
bool sort_edges_order(double px, double py, double ax, double ay, double bx, double by) {
  if (ax == bx && ay == by) return false;
  const int qa = quadrant(ax - px, ay - py);
  const int qb = quadrant(bx - px, by - py);
  if (qa != qb) return qa < qb;
  const double o = platform::orient2d(px, py, ax, ay, bx, by);
  if (o > 0) return true;
  if (o < 0) return false;
  const double da = (ax - px) * (ax - px) + (ay - py) * (ay - py);
  const double db = (bx - px) * (bx - px) + (by - py) * (by - py);
  return da < db;
}

// The per-thread next-edge map of the ring tracing, taken exclusively for one trace and kept between
// calls on the same thread so its storage is reused.
struct NextPointers {
  std::vector<std::uint64_t> entries;
  bool in_use = false;
};

thread_local NextPointers next_pointers;

class NextPointersLease {
 public:
  NextPointersLease() : map_(next_pointers) {
    check_invariant(!map_.in_use, "the next-edge map is already in use on this thread");
    map_.in_use = true;
  }
  ~NextPointersLease() { map_.in_use = false; }
  NextPointersLease(const NextPointersLease&) = delete;
  NextPointersLease& operator=(const NextPointersLease&) = delete;
  std::vector<std::uint64_t>& entries() { return map_.entries; }

 private:
  NextPointers& map_;
};

}  // namespace

std::uint64_t morton_key(double x, double y) {
  return spread_bits(ordered_bits(x) >> 32) | (spread_bits(ordered_bits(y) >> 32) << 1);
}

std::optional<std::uint64_t> find_node(const std::vector<NodeEntry>& entries, std::uint64_t base, double x,
                                       double y) {
  if (entries.empty()) return std::nullopt;
  const std::uint64_t key = morton_key(unsigned_zero(x), unsigned_zero(y));
  std::size_t lo = 0;
  std::size_t size = entries.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = lo + half;
    if (compare_point(entries[mid], key, x, y) <= 0) lo = mid;
    size -= half;
  }
  if (compare_point(entries[lo], key, x, y) == 0) return base + lo;
  return std::nullopt;
}

void PlanarGraph::bulk_load(const std::vector<Line3D>& segments) {
  if (segments.empty()) return;

  // Node entries: start then end of every segment, in segment order; sorted; merged.
  std::vector<NodeEntry> entries = utils::par_vector<NodeEntry>(segments.size() * 2);
  utils::par_for_index(segments.size(), [&](std::size_t i) {
    entries[2 * i] = make_node_entry(segments[i].start, 2 * i);
    entries[2 * i + 1] = make_node_entry(segments[i].end, 2 * i + 1);
  });
  utils::par_sort_unstable(entries, entry_less);
  const std::uint64_t base = xs.size();
  const bool any_nan = utils::par_reduce(
      entries.size(), false, [&](std::size_t p) { return std::isnan(entries[p].x) || std::isnan(entries[p].y); },
      [](bool a, bool b) { return a || b; });
  const std::vector<std::uint64_t> node_of_slot =
      any_nan ? merge_entries(entries, base) : merge_entries_without_nan(entries, base);
  const std::size_t kept = entries.size();

  const std::size_t node_total = base + kept;
  utils::par_resize(xs, node_total);
  utils::par_resize(ys, node_total);
  utils::par_resize(zs, node_total);
  utils::par_resize(out_edges, node_total);
  utils::par_resize(degree, node_total, std::uint64_t{0});
  utils::par_resize(removed, node_total, std::uint8_t{0});
  utils::par_for_index(kept, [&](std::size_t p) {
    xs[base + p] = entries[p].x;
    ys[base + p] = entries[p].y;
    zs[base + p] = entries[p].z;
  });
  entries = {};

  // Accepted segments: all but the tiny ones, in input order.
  const auto is_tiny = [&](std::size_t i) {
    const Line3D& s = segments[i];
    return std::fabs(s.start.x - s.end.x) < kTinySegment && std::fabs(s.start.y - s.end.y) < kTinySegment;
  };
  constexpr std::size_t kBlock = 1 << 14;
  const std::size_t blocks = (segments.size() + kBlock - 1) / kBlock;
  std::uint64_t accepted_count = 0;
  const std::vector<std::uint64_t> block_offset = utils::par_block_ranks(
      segments.size(), kBlock, [&](std::size_t i) { return !is_tiny(i); }, accepted_count);
  std::vector<AcceptedSegment> accepted = utils::par_vector<AcceptedSegment>(accepted_count);
  utils::par_for_index(blocks, [&](std::size_t b) {
    std::uint64_t k = block_offset[b];
    for (std::size_t i = b * kBlock; i < std::min(segments.size(), (b + 1) * kBlock); ++i) {
      if (!is_tiny(i)) accepted[k++] = {node_of_slot[2 * i], node_of_slot[2 * i + 1], &segments[i]};
    }
  });

  const std::uint64_t e0 = edges.size();
  const std::uint64_t d0 = dir_edges.size();
  utils::par_resize(edges, e0 + accepted.size());
  utils::par_resize(dir_edges, d0 + 2 * accepted.size());
  utils::par_for_index(accepted.size(), [&](std::size_t i) {
    const AcceptedSegment& a = accepted[i];
    const std::uint64_t e = e0 + i;
    const std::uint64_t d = d0 + 2 * i;
    dir_edges[d] = DirectedEdge{a.from, a.to, e, d + 1, false, false};
    dir_edges[d + 1] = DirectedEdge{a.to, a.from, e, d, false, false};
    edges[e] = Edge{d, d + 1, *a.segment};
  });
  // Out-edge lists in creation order. Each task owns a range of nodes and scans the whole accepted
  // list in order, appending only to its own nodes: every list gets its entries in the same order
  // as one sequential pass would give, and the scattered writes of a task stay within its range.
  const std::size_t new_nodes = node_total - base;
  const std::size_t ranges = std::min<std::size_t>(std::max<std::size_t>(1, new_nodes / 4096), utils::worker_count());
  utils::par_for_index(ranges, [&](std::size_t r) {
    const std::uint64_t lo = base + new_nodes * r / ranges;
    const std::uint64_t hi = base + new_nodes * (r + 1) / ranges;
    // First the count of new out-edges per node, so that each list is reserved to its final size.
    std::vector<std::uint64_t> counts(hi - lo, 0);
    for (const AcceptedSegment& a : accepted) {
      if (a.from >= lo && a.from < hi) ++counts[a.from - lo];
      if (a.to >= lo && a.to < hi) ++counts[a.to - lo];
    }
    for (std::uint64_t v = lo; v < hi; ++v) out_edges[v].reserve(out_edges[v].size() + counts[v - lo]);
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      const std::uint64_t d = d0 + 2 * i;
      const std::uint64_t from = accepted[i].from;
      const std::uint64_t to = accepted[i].to;
      if (from >= lo && from < hi) {
        out_edges[from].push_back(d);
        ++degree[from];
      }
      if (to >= lo && to < hi) {
        out_edges[to].push_back(d + 1);
        ++degree[to];
      }
    }
  });
}

namespace {

// Whether every offset from the node to a destination is zero or of a magnitude between 1e-100 and
// 1e100 in both x and y. Then no difference, square or product in the edge order overflows or
// underflows, the orientation signs are exact, and the order is a strict weak order, so every stable
// sort yields the same permutation.
bool offsets_in_safe_range(double px, double py, const std::vector<std::uint64_t>& list,
                           const std::vector<DirectedEdge>& dir_edges, const std::vector<double>& xs,
                           const std::vector<double>& ys) {
  const auto safe = [](double d) {
    const double a = std::fabs(d);
    return a == 0.0 || (a >= 1e-100 && a <= 1e100);
  };
  for (std::uint64_t e : list) {
    const std::uint64_t t = dir_edges[e].to;
    if (!safe(xs[t] - px) || !safe(ys[t] - py)) return false;
  }
  return true;
}

}  // namespace

void PlanarGraph::sort_edges() {
  utils::par_for_each_indexed(out_edges, [this](std::size_t v, std::vector<std::uint64_t>& list) {
    if (list.size() < 2) return;
    const double px = xs[v];
    const double py = ys[v];
    const auto before = [&](std::uint64_t a, std::uint64_t b) {
      const std::uint64_t ta = dir_edges[a].to;
      const std::uint64_t tb = dir_edges[b].to;
      return sort_edges_order(px, py, xs[ta], ys[ta], xs[tb], ys[tb]);
    };
    // Short lists under a strict weak order take an insertion sort, which is stable and needs no
    // buffer; anything else (NaN, infinities, extreme offsets) keeps the library's stable sort.
    if (list.size() <= 32 && offsets_in_safe_range(px, py, list, dir_edges, xs, ys)) {
      for (std::size_t i = 1; i < list.size(); ++i) {
        const std::uint64_t item = list[i];
        std::size_t j = i;
        for (; j > 0 && before(item, list[j - 1]); --j) list[j] = list[j - 1];
        list[j] = item;
      }
      return;
    }
    std::stable_sort(list.begin(), list.end(), before);
  });
}

std::vector<std::vector<Coord3D>> PlanarGraph::remove_dangles() {
  std::vector<std::vector<Coord3D>> dangles;
  std::vector<std::uint64_t> stack;
  for (std::uint64_t v = 0; v < node_count(); ++v) {
    if (degree[v] == 1 && !removed[v]) stack.push_back(v);
  }
  while (!stack.empty()) {
    const std::uint64_t v = stack.back();
    stack.pop_back();
    if (degree[v] != 1) continue;
    removed[v] = 1;
    degree[v] = 0;
    std::uint64_t d = kNone;
    for (std::uint64_t candidate : out_edges[v]) {
      if (!dir_edges[candidate].removed) {
        d = candidate;
        break;
      }
    }
    if (d == kNone) continue;
    DirectedEdge& de = dir_edges.at(d);
    de.removed = true;
    dir_edges.at(de.sym).removed = true;
    const Line3D& line = edges.at(de.edge).line;
    dangles.push_back({line.start, line.end});
    const std::uint64_t w = de.to;
    if (degree.at(w) > 0) {
      --degree[w];
      if (degree[w] == 1 && !removed[w]) stack.push_back(w);
    }
  }
  return dangles;
}

std::vector<TracedRing> PlanarGraph::trace_rings() {
  NextPointersLease lease;
  std::vector<std::uint64_t>& next = lease.entries();
  const std::uint64_t de_count = dir_edges.size();
  // Every load appends edge e with its directed edges 2e and 2e + 1, so the twin of d is d ^ 1 and
  // its edge d >> 1; reading them that way spares random accesses in the loops below.
  check_invariant(de_count == 2 * edges.size(), "directed edges do not come in pairs");
  next.assign(de_count, kNone);
  const std::size_t nodes = node_count();
  const auto is_live = [this](std::uint64_t e) { return !dir_edges[e].removed; };

  // The live out-edges of all nodes laid out node after node, each node's in its sorted order:
  // position p holds directed edge edge_at[p] leaving node from_at[p]; at[d] is the position of d.
  // The walks below follow positions, and consecutive edges of a ring sit at neighbouring nodes,
  // which the Z-order numbering keeps close in memory, whatever order the input came in.
  std::vector<std::uint64_t> block = utils::par_vector<std::uint64_t>(nodes + 1, 0);
  utils::par_for_index(nodes, [&](std::size_t v) {
    std::uint64_t k = 0;
    for (std::uint64_t e : out_edges[v]) k += is_live(e) ? 1 : 0;
    block[v + 1] = k;
  });
  for (std::size_t v = 0; v < nodes; ++v) block[v + 1] += block[v];
  const std::uint64_t live_count = block[nodes];
  std::vector<std::uint64_t> at = utils::par_vector<std::uint64_t>(de_count, kNone);
  std::vector<std::uint64_t> edge_at = utils::par_vector<std::uint64_t>(live_count);
  std::vector<std::uint64_t> from_at = utils::par_vector<std::uint64_t>(live_count);
  std::vector<std::uint32_t> line_at = utils::par_vector<std::uint32_t>(live_count);
  utils::par_for_index(nodes, [&](std::size_t v) {
    std::uint64_t p = block[v];
    for (std::uint64_t e : out_edges[v]) {
      if (!is_live(e)) continue;
      at[e] = p;
      edge_at[p] = e;
      from_at[p] = v;
      line_at[p] = edges[e >> 1].line.line_id;
      ++p;
    }
  });

  // Base links: each live out-edge points at its clockwise neighbour around the node (the first at
  // the last). succ[p] is the position of the successor of the edge at p: the out-edge of its
  // destination clockwise of the way back, so following successors keeps the face on the left.
  std::vector<std::uint64_t> succ = utils::par_vector<std::uint64_t>(live_count);
  utils::par_for_index(nodes, [&](std::size_t v) {
    const std::uint64_t first = block[v];
    const std::uint64_t end = block[v + 1];
    for (std::uint64_t q = first; q < end; ++q) {
      const std::uint64_t clockwise = q == first ? end - 1 : q - 1;
      next[edge_at[q]] = edge_at[clockwise];
      succ[at[edge_at[q] ^ 1]] = clockwise;
    }
  });
  const auto successor = [&next](std::uint64_t d) { return next[d ^ 1]; };

  // Face boundaries: the base links are a permutation of the live directed edges, so each boundary
  // is one cycle. cycle_of numbers them; ring_starts holds each cycle's smallest directed edge.
  struct CycleStart {
    std::uint64_t edge = 0;      // the cycle's smallest directed edge
    std::uint64_t position = 0;  // its position
  };
  // Cycles are numbered in order of their lowest position (the order of one scan over positions
  // that walks each cycle it has not met yet). The lowest positions are found in parallel: a
  // position is one when the walk from it closes without passing a lower one. Walks are cut after
  // kShortCycle steps; the lowest positions of longer cycles are those a scan of the undecided
  // positions meets first. Then each cycle is labelled from its lowest position, in parallel.
  constexpr std::uint64_t kShortCycle = 64;
  constexpr std::uint8_t kNotLowest = 0, kLowest = 1, kUndecided = 2;
  std::vector<std::uint8_t> lowest = utils::par_map_index(live_count, [&](std::size_t p) {
    std::uint64_t q = succ[p];
    for (std::uint64_t steps = 1; q != p; ++steps, q = succ[q]) {
      if (q < p) return kNotLowest;
      if (steps == kShortCycle) return kUndecided;
    }
    return kLowest;
  });
  std::vector<std::uint64_t> cycle_of = utils::par_vector<std::uint64_t>(live_count, kNone);
  for (std::uint64_t p = 0; p < live_count; ++p) {
    if (lowest[p] != kUndecided) continue;
    if (cycle_of[p] != kNone) {
      lowest[p] = kNotLowest;
      continue;
    }
    lowest[p] = kLowest;
    std::uint64_t q = p;
    do {
      cycle_of[q] = 0;  // met; the real number comes below
      q = succ[q];
    } while (q != p);
  }
  constexpr std::size_t kCycleBlock = 1 << 14;
  const std::size_t cycle_blocks = (live_count + kCycleBlock - 1) / kCycleBlock;
  std::uint64_t cycle_count = 0;
  const std::vector<std::uint64_t> first_id = utils::par_block_ranks(
      live_count, kCycleBlock, [&](std::size_t p) { return lowest[p] == kLowest; }, cycle_count);
  std::vector<CycleStart> ring_starts = utils::par_vector<CycleStart>(cycle_count);
  utils::par_for_index(cycle_blocks, [&](std::size_t b) {
    std::uint64_t id = first_id[b];
    for (std::size_t p = b * kCycleBlock; p < std::min<std::size_t>(live_count, (b + 1) * kCycleBlock); ++p) {
      if (lowest[p] != kLowest) continue;
      CycleStart start{edge_at[p], p};
      std::uint64_t q = p;
      do {
        cycle_of[q] = id;
        if (edge_at[q] < start.edge) start = {edge_at[q], q};
        q = succ[q];
      } while (q != p);
      ring_starts[id++] = start;
    }
  });
  lowest = {};
  const auto label_of = [&](std::uint64_t e) { return at[e] == kNone ? kNone : cycle_of[at[e]]; };

  // Relinking at nodes that a face boundary passes more than once (more than one out-edge on the
  // same cycle): an edge with the same face on both sides makes the walk turn back along it. The
  // relinking of cycle l at node v writes only the links of v's out-edges and reads only the cycle
  // numbers, so nodes are independent of each other and of the order the cycles are taken in.
  // `changed` tells whether any link ended up different from its base link.
  std::vector<std::uint8_t> cycle_changed = utils::par_vector<std::uint8_t>(ring_starts.size(), 0);
  const auto relink = [&](std::uint64_t v, std::uint64_t l) {
    std::uint64_t prev_in = kNone;
    std::uint64_t first_out = kNone;
    bool wrote_new = false;
    const auto link = [&](std::uint64_t in, std::uint64_t out) {
      std::uint64_t& slot = next[in ^ 1];
      wrote_new = wrote_new || slot != out;
      slot = out;
    };
    const auto& list = out_edges[v];
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const std::uint64_t e = *it;
      const std::uint64_t sym = e ^ 1;
      if (label_of(sym) == l) prev_in = sym;
      if (label_of(e) == l) {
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
  utils::par_for_index(nodes, [&](std::size_t v) {
    const std::uint64_t first = block[v];
    const std::uint64_t end = block[v + 1];
    if (end - first < 2) return;
    // Most nodes have a few out-edges on as many different cycles; they are told apart without
    // allocating anything.
    if (end - first <= 16) {
      bool repeated = false;
      for (std::uint64_t a = first; a < end && !repeated; ++a) {
        for (std::uint64_t b = a + 1; b < end; ++b) repeated = repeated || cycle_of[a] == cycle_of[b];
      }
      if (!repeated) return;
    }
    // The cycles that occur more than once among v's out-edges, each taken once.
    std::vector<std::uint64_t> cycles(cycle_of.begin() + static_cast<std::ptrdiff_t>(first),
                                      cycle_of.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(cycles.begin(), cycles.end());
    for (std::size_t i = 0; i + 1 < cycles.size(); ++i) {
      if (cycles[i] != cycles[i + 1]) continue;
      relink(v, cycles[i]);
      while (i + 1 < cycles.size() && cycles[i + 1] == cycles[i]) ++i;
    }
  });

  // Relinking keeps every link inside its cycle, so the walk below never leaves the cycle it starts
  // in, and the cycles can be walked independently. A cycle whose links did not change is walked
  // once round from its smallest edge, closing one ring there; a changed one is walked as the links
  // now stand, from each of its edges in index order that is still unvisited, a walk that meets a
  // visited edge (or no successor) being abandoned with its marks left. Taken together in order of
  // their first edge, the rings are exactly those of one walk over all directed edges in index order.
  at = {};
  cycle_of = {};
  utils::par_for_index(de_count, [this](std::size_t d) { dir_edges[d].visited = false; });
  std::vector<std::uint64_t> by_edge;  // unchanged cycles, by smallest edge
  std::vector<std::uint64_t> changed;  // changed cycles
  for (std::size_t c = 0; c < ring_starts.size(); ++c) (cycle_changed[c] ? changed : by_edge).push_back(c);
  utils::par_sort_unstable(by_edge, [&](std::uint64_t a, std::uint64_t b) {
    return ring_starts[a].edge < ring_starts[b].edge;  // distinct: no two cycles share an edge
  });

  // Unchanged cycles; each task builds a run of consecutive rings, so their vertex lists come out
  // close together in the order they are read in later.
  std::vector<TracedRing> cycle_rings = utils::par_vector<TracedRing>(by_edge.size());
  utils::par_for_index(by_edge.size(), [&](std::size_t k) {
    // The start of each ring is a random place in the layout: fetch a later ring's start early so
    // that the walks do not wait for memory one after the other.
    constexpr std::size_t kAhead = 8;
    if (k + kAhead < by_edge.size()) {
      const std::uint64_t later = ring_starts[by_edge[k + kAhead]].position;
      __builtin_prefetch(&succ[later]);
      __builtin_prefetch(&from_at[later]);
      __builtin_prefetch(&line_at[later]);
    }
    const std::uint64_t start = ring_starts[by_edge[k]].position;
    std::size_t m = 0;
    std::uint64_t q = start;
    do {
      ++m;
      q = succ[q];
    } while (q != start);
    TracedRing& ring = cycle_rings[k];
    ring.vertices.reserve(m + 1);
    ring.line_ids.reserve(m);
    do {
      dir_edges[edge_at[q]].visited = true;
      const std::uint64_t v = from_at[q];
      ring.vertices.push_back({xs[v], ys[v], zs[v]});
      ring.line_ids.push_back(line_at[q]);
      q = succ[q];
    } while (q != start);
    ring.vertices.push_back(ring.vertices.front());
  });
  if (changed.empty()) return cycle_rings;

  // Changed cycles: their edges (found round the base cycle, which the layout still holds) in index
  // order, each walked as the links now stand. Rings are paired with the edge their walk began at.
  using StartedRing = std::pair<std::uint64_t, TracedRing>;
  std::vector<std::vector<StartedRing>> changed_rings = utils::par_map(changed, [&](std::uint64_t cycle) {
    std::vector<std::uint64_t> members;
    std::uint64_t q = ring_starts[cycle].position;
    do {
      members.push_back(edge_at[q]);
      q = succ[q];
    } while (q != ring_starts[cycle].position);
    std::sort(members.begin(), members.end());
    std::vector<StartedRing> found;
    std::vector<std::uint64_t> path;
    for (std::uint64_t d : members) {
      if (dir_edges[d].visited) continue;
      path.clear();
      std::uint64_t c = d;
      bool closed = false;
      while (true) {
        dir_edges[c].visited = true;
        path.push_back(c);
        const std::uint64_t n = successor(c);
        if (n == kNone) break;
        if (n == d) {
          closed = true;
          break;
        }
        if (dir_edges[n].visited) break;
        c = n;
      }
      if (!closed) continue;
      TracedRing ring;
      ring.vertices.reserve(path.size() + 1);
      ring.line_ids.reserve(path.size());
      const std::uint64_t first = dir_edges[path.front()].from;
      ring.vertices.push_back({xs[first], ys[first], zs[first]});
      for (std::uint64_t e : path) {
        const DirectedEdge& de = dir_edges[e];
        ring.vertices.push_back({xs[de.to], ys[de.to], zs[de.to]});
        ring.line_ids.push_back(edges[de.edge].line.line_id);
      }
      found.emplace_back(d, std::move(ring));
    }
    return found;
  });
  std::vector<StartedRing> started;
  for (auto& list : changed_rings) {
    for (StartedRing& r : list) started.push_back(std::move(r));
  }
  changed_rings = {};
  std::sort(started.begin(), started.end(),
            [](const StartedRing& a, const StartedRing& b) { return a.first < b.first; });

  // Both lists are in order of their first edge: merge them.
  std::vector<TracedRing> rings;
  rings.reserve(cycle_rings.size() + started.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < cycle_rings.size() || j < started.size()) {
    const bool take_cycle =
        j == started.size() || (i < cycle_rings.size() && ring_starts[by_edge[i]].edge < started[j].first);
    if (take_cycle) {
      rings.push_back(std::move(cycle_rings[i++]));
    } else {
      rings.push_back(std::move(started[j++].second));
    }
  }
  return rings;
}

}  // namespace ringloom::graph
