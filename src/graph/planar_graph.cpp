#include "graph/planar_graph.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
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
std::vector<std::uint64_t> merge_entries(std::vector<NodeEntry>& entries, std::uint64_t base, std::size_t slots) {
  const std::size_t n = entries.size();
  std::vector<std::uint64_t> node_of_slot(slots);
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
std::vector<std::uint64_t> merge_entries_without_nan(const std::vector<NodeEntry>& entries, std::uint64_t base,
                                                     std::size_t slots, std::vector<double>& xs, std::vector<double>& ys,
                                                     std::vector<double>& zs) {
  const std::size_t n = entries.size();
  const auto starts_run = [&](std::size_t p) { return p == 0 || !same_point(entries[p], entries[p - 1]); };
  // Run starts counted per block, the block offsets summed in order, then each block ranked.
  constexpr std::size_t kBlock = 1 << 14;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::uint64_t total = 0;
  const std::vector<std::uint64_t> offset = utils::par_block_ranks(n, kBlock, starts_run, total);
  utils::par_resize(xs, base + total);
  utils::par_resize(ys, base + total);
  utils::par_resize(zs, base + total);
  std::vector<std::uint64_t> node_of_slot = utils::par_vector<std::uint64_t>(slots);
  utils::par_for_index(blocks, [&](std::size_t b) {
    std::uint64_t rank = offset[b];
    for (std::size_t p = b * kBlock; p < std::min(n, (b + 1) * kBlock); ++p) {
      if (starts_run(p)) {
        xs[base + rank] = entries[p].x;
        ys[base + rank] = entries[p].y;
        zs[base + rank] = entries[p].z;
        ++rank;
      }
      node_of_slot[entries[p].slot] = base + rank - 1;
    }
  });
  return node_of_slot;
}

// Whether two points are the same bit for bit in x and y (a NaN endpoint repeated exactly).
bool same_bits(const Coord3D& a, const Coord3D& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
}

// Joins the nodes at the two ends of every tiny segment (is_tiny(i)) whose ends landed on different
// nodes: each group of nodes linked by tiny segments becomes its lowest-numbered node, and every
// endpoint slot of `node_of_slot` is moved to it. The other nodes of a group keep no edge end.
// Returns whether anything was joined. Sequential, and only past a scan, when tiny segments exist.
template <typename IsTiny>
bool join_ends_of_tiny_segments(const std::vector<Line3D>& segments, IsTiny&& is_tiny,
                                std::vector<std::uint64_t>& node_of_slot) {
  const bool any = utils::par_reduce(
      segments.size(), false,
      [&](std::size_t i) { return is_tiny(i) && node_of_slot[2 * i] != node_of_slot[2 * i + 1]; },
      [](bool a, bool b) { return a || b; });
  if (!any) return false;
  // Union-find over the nodes that tiny segments touch, the root of a group being its lowest node.
  std::unordered_map<std::uint64_t, std::uint64_t> parent;
  const auto find = [&](std::uint64_t v) {
    std::uint64_t root = v;
    for (auto it = parent.find(root); it != parent.end() && it->second != root; it = parent.find(root)) {
      root = it->second;
    }
    for (auto it = parent.find(v); it != parent.end() && it->second != root; it = parent.find(v)) {
      v = std::exchange(it->second, root);
    }
    return root;
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!is_tiny(i)) continue;
    const std::uint64_t a = find(node_of_slot[2 * i]);
    const std::uint64_t b = find(node_of_slot[2 * i + 1]);
    if (a == b) continue;
    parent.try_emplace(a, a);
    parent.try_emplace(b, b);
    parent[std::max(a, b)] = std::min(a, b);
  }
  utils::par_for_index(node_of_slot.size(), [&](std::size_t slot) {
    const auto it = parent.find(node_of_slot[slot]);
    if (it == parent.end()) return;
    // Read-only here: every chain was shortened by the finds above except the last unions', so
    // follow it to its root.
    std::uint64_t root = it->second;
    for (auto up = parent.find(root); up->second != root; up = parent.find(root)) root = up->second;
    node_of_slot[slot] = root;
  });
  return true;
}

// Line work cut into segments repeats every inner vertex of a line: the end of segment i is the
// start of segment i + 1, bit for bit. Such a pair of endpoint slots (2i + 1, 2i + 2) needs one entry
// in the sort: the one that sorts first (the smaller z in total order, the end on a tie) stands for
// both, and the other (stood for) takes its node. The merge gives the same nodes as with both
// entries: they are one point, adjacent in the sorted order, and the first of them decides the z.
// NaN points are never paired, as the merge never joins them.
class SharedVertices {
 public:
  explicit SharedVertices(const std::vector<Line3D>& segments) : segments_(segments) {}

  // The other slot of the pair `slot` belongs to, or kNone.
  std::uint64_t partner(std::uint64_t slot) const {
    if (slot % 2 == 1) return joins_next(slot / 2) ? slot + 1 : kNone;
    return slot > 0 && joins_next(slot / 2 - 1) ? slot - 1 : kNone;
  }

  // Whether the slot's entry is left out, its partner standing for it.
  bool stood_for(std::uint64_t slot) const {
    const std::uint64_t other = partner(slot);
    if (other == kNone) return false;
    const std::uint64_t end = std::min(slot, other);  // the end of the earlier segment
    const bool start_first = ordered_bits(segments_[end / 2 + 1].start.z) < ordered_bits(segments_[end / 2].end.z);
    return slot == end ? start_first : !start_first;
  }

 private:
  bool joins_next(std::uint64_t i) const {
    if (i + 1 >= segments_.size()) return false;
    const Coord3D& a = segments_[i].end;
    const Coord3D& b = segments_[i + 1].start;
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) && !std::isnan(a.x) &&
           !std::isnan(a.y);
  }

  const std::vector<Line3D>& segments_;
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

// Order of out-edges a and b of node v whose destinations ta and tb have the same coordinates.
// Parallel edges (one destination node) follow creation order at the end with the lower node index
// and the reverse at the other end: seen from either end the copies then lie side by side in the
// same order, so no two of them cross and the faces beside the outermost copies are those a single
// copy would bound. Directed-edge indices follow creation order at every node. Destinations that
// are distinct nodes at one point (only across separate loads) go by node index.
bool parallel_edge_order(std::uint64_t v, std::uint64_t ta, std::uint64_t tb, std::uint64_t a, std::uint64_t b) {
  if (ta != tb) return ta < tb;
  return v < ta ? a < b : a > b;
}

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

void PlanarGraph::bulk_load(std::vector<Line3D> segments) {
  if (segments.empty()) return;

  // Node entries: start then end of every segment, in segment order, but one for each pair of
  // shared line vertices; sorted; merged.
  const std::size_t slots = segments.size() * 2;
  const SharedVertices shared{segments};
  constexpr std::size_t kEntryBlock = 1 << 14;
  std::uint64_t entry_count = 0;
  const std::vector<std::uint64_t> entry_first = utils::par_block_ranks(
      slots, kEntryBlock, [&](std::size_t slot) { return !shared.stood_for(slot); }, entry_count);
  std::vector<NodeEntry> entries = utils::par_vector<NodeEntry>(entry_count);
  utils::par_for_index(entry_first.size(), [&](std::size_t b) {
    std::uint64_t k = entry_first[b];
    for (std::size_t slot = b * kEntryBlock; slot < std::min(slots, (b + 1) * kEntryBlock); ++slot) {
      if (shared.stood_for(slot)) continue;
      const Line3D& s = segments[slot / 2];
      entries[k++] = make_node_entry(slot % 2 == 0 ? s.start : s.end, slot);
    }
  });
  utils::par_sort_unstable(entries, entry_less);
  const std::uint64_t base = xs.size();
  const bool any_nan = utils::par_reduce(
      entries.size(), false, [&](std::size_t p) { return std::isnan(entries[p].x) || std::isnan(entries[p].y); },
      [](bool a, bool b) { return a || b; });
  // The merge writes the node coordinates (the NaN merge in place into the entries).
  std::vector<std::uint64_t> node_of_slot;
  if (any_nan) {
    node_of_slot = merge_entries(entries, base, slots);
    utils::par_resize(xs, base + entries.size());
    utils::par_resize(ys, base + entries.size());
    utils::par_resize(zs, base + entries.size());
    utils::par_for_index(entries.size(), [&](std::size_t p) {
      xs[base + p] = entries[p].x;
      ys[base + p] = entries[p].y;
      zs[base + p] = entries[p].z;
    });
  } else {
    node_of_slot = merge_entries_without_nan(entries, base, slots, xs, ys, zs);
  }
  entries = {};
  utils::par_for_index(slots, [&](std::size_t slot) {
    if (shared.stood_for(slot)) node_of_slot[slot] = node_of_slot[shared.partner(slot)];
  });

  const std::size_t node_total = xs.size();
  utils::par_resize(degree, node_total, std::uint64_t{0});
  utils::par_resize(removed, node_total, std::uint8_t{0});

  // Accepted segments: all but the tiny ones, in input order. A tiny segment makes no edge, but its
  // two ends are one point at the graph's resolution: their nodes are joined, so a ring through it
  // still closes.
  const auto is_tiny = [&](std::size_t i) {
    const Line3D& s = segments[i];
    return std::fabs(s.start.x - s.end.x) < kTinySegment && std::fabs(s.start.y - s.end.y) < kTinySegment;
  };
  const bool joined = join_ends_of_tiny_segments(segments, is_tiny, node_of_slot);
  const auto makes_no_edge = [&](std::size_t i) {
    // A segment whose ends were joined into one node through tiny segments would be a loop.
    return is_tiny(i) || (joined && node_of_slot[2 * i] == node_of_slot[2 * i + 1] &&
                          !same_bits(segments[i].start, segments[i].end));
  };
  // The edges in input order, and where their segments sit in the graph's store: the identity map
  // is not stored until some load drops a segment. Every node's degree counts its edge ends.
  constexpr std::size_t kBlock = 1 << 14;
  const std::size_t blocks = (segments.size() + kBlock - 1) / kBlock;
  std::uint64_t accepted_count = 0;
  const std::vector<std::uint64_t> block_offset = utils::par_block_ranks(
      segments.size(), kBlock, [&](std::size_t i) { return !makes_no_edge(i); }, accepted_count);
  const std::uint64_t e0 = edge_count();
  const std::uint64_t d0 = dir_edges.size();
  const std::uint64_t s0 = loaded_.size();
  const bool identity = segment_of_edge_.empty() && e0 == s0 && accepted_count == segments.size();
  if (!identity) {
    if (segment_of_edge_.empty()) {
      segment_of_edge_ = utils::par_vector<std::uint64_t>(e0);
      utils::par_for_index(e0, [&](std::size_t e) { segment_of_edge_[e] = e; });
    }
    utils::par_resize(segment_of_edge_, e0 + accepted_count);
  }
  utils::par_resize(dir_edges, d0 + 2 * accepted_count);
  utils::par_for_index(blocks, [&](std::size_t b) {
    std::uint64_t k = block_offset[b];
    for (std::size_t i = b * kBlock; i < std::min(segments.size(), (b + 1) * kBlock); ++i) {
      if (makes_no_edge(i)) continue;
      const std::uint64_t from = node_of_slot[2 * i];
      const std::uint64_t to = node_of_slot[2 * i + 1];
      dir_edges[d0 + 2 * k] = DirectedEdge{from, to, false, false};
      dir_edges[d0 + 2 * k + 1] = DirectedEdge{to, from, false, false};
      if (!identity) segment_of_edge_[e0 + k] = s0 + i;
      ++k;
    }
  });
  node_of_slot = {};
  // Degrees and out-edge lists, one flat list by node. A load touches only its own new nodes, so
  // their lists go after the earlier ones. One pass each over the edges in creation order gives every
  // list its directed edges in that order, without the contended atomics a node shared by very many
  // edges would make of a parallel pass.
  const std::size_t new_nodes = node_total - base;
  for (std::uint64_t k = 0; k < accepted_count; ++k) {
    ++degree[dir_edges[d0 + 2 * k].from];
    ++degree[dir_edges[d0 + 2 * k].to];
  }
  utils::par_resize(out_begin_, node_total + 1);
  for (std::uint64_t v = base; v < node_total; ++v) out_begin_[v + 1] = out_begin_[v] + degree[v];
  utils::par_resize(out_list_, out_begin_[node_total]);
  std::vector<std::uint64_t> cursor = utils::par_vector<std::uint64_t>(new_nodes);
  utils::par_for_index(new_nodes, [&](std::size_t v) { cursor[v] = out_begin_[base + v]; });
  for (std::uint64_t k = 0; k < accepted_count; ++k) {
    const std::uint64_t d = d0 + 2 * k;
    out_list_[cursor[dir_edges[d].from - base]++] = d;
    out_list_[cursor[dir_edges[d].to - base]++] = d + 1;
  }
  if (loaded_.empty()) {
    loaded_ = std::move(segments);
  } else {
    loaded_.insert(loaded_.end(), segments.begin(), segments.end());
  }
}

namespace {

// Whether every offset from the node to a destination is zero or of a magnitude between 1e-100 and
// 1e100 in both x and y. Then no difference, square or product in the edge order overflows or
// underflows, the orientation signs are exact, and the order is a strict weak order, so every stable
// sort yields the same permutation.
bool offsets_in_safe_range(double px, double py, std::span<const std::uint64_t> list,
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

void PlanarGraph::sort_out_edges(std::uint64_t v) {
  const std::span<std::uint64_t> list = out_edges(v);
  if (list.size() < 2) return;
  const double px = xs[v];
  const double py = ys[v];
  const auto before = [&](std::uint64_t a, std::uint64_t b) {
    const std::uint64_t ta = dir_edges[a].to;
    const std::uint64_t tb = dir_edges[b].to;
    if (xs[ta] == xs[tb] && ys[ta] == ys[tb]) return parallel_edge_order(v, ta, tb, a, b);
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
}

void PlanarGraph::sort_edges() {
  utils::par_for_index(node_count(), [this](std::size_t v) { sort_out_edges(v); });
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
    for (std::uint64_t candidate : out_edges(v)) {
      if (!dir_edges[candidate].removed) {
        d = candidate;
        break;
      }
    }
    if (d == kNone) continue;
    DirectedEdge& de = dir_edges.at(d);
    de.removed = true;
    dir_edges.at(d ^ 1).removed = true;
    const Line3D& line = line_of(d >> 1);
    dangles.push_back({line.start, line.end});
    const std::uint64_t w = de.to;
    if (degree.at(w) > 0) {
      --degree[w];
      if (degree[w] == 1 && !removed[w]) stack.push_back(w);
    }
  }
  return dangles;
}

namespace {

struct CycleStart {
  std::uint64_t edge = 0;      // the cycle's smallest directed edge
  std::uint64_t position = 0;  // its position in the layout
};

// The live out-edges of all nodes laid out node after node, each node's in its sorted order, with
// their base links and face cycles. Position p holds directed edge edge_at[p] leaving node
// from_at[p]; at[d] is the position of d (kNone when d is not live); node v's positions are
// [block[v], block[v + 1]). The walks follow positions, and consecutive edges of a ring sit at
// neighbouring nodes, which the Z-order numbering keeps close in memory, whatever order the input
// came in.
struct FaceLayout {
  std::vector<std::uint64_t> block;
  std::vector<std::uint64_t> at;
  std::vector<std::uint64_t> edge_at;
  std::vector<std::uint64_t> from_at;
  std::vector<std::uint32_t> line_at;
  // succ[p]: the position of the successor of the edge at p, the out-edge of its destination
  // clockwise of the way back, so following successors keeps the face on the left.
  std::vector<std::uint64_t> succ;
  std::vector<std::uint64_t> cycle_of;   // the face cycle of each position
  std::vector<CycleStart> ring_starts;   // per cycle, its smallest directed edge

  std::uint64_t live_count() const { return edge_at.size(); }
};

void lay_out_live_edges(const PlanarGraph& g, FaceLayout& f) {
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
  f.at = utils::par_vector<std::uint64_t>(g.dir_edges.size(), kNone);
  f.edge_at = utils::par_vector<std::uint64_t>(live_count);
  f.from_at = utils::par_vector<std::uint64_t>(live_count);
  f.line_at = utils::par_vector<std::uint32_t>(live_count);
  utils::par_for_index(nodes, [&](std::size_t v) {
    std::uint64_t p = f.block[v];
    for (std::uint64_t e : g.out_edges(v)) {
      if (!is_live(e)) continue;
      f.at[e] = p;
      f.edge_at[p] = e;
      f.from_at[p] = v;
      f.line_at[p] = g.line_of(e >> 1).line_id;
      ++p;
    }
  });
}

// Base links: each live out-edge points at its clockwise neighbour around the node (the first at
// the last), written both into the next-edge map and, as successor positions, into the layout.
void link_base(FaceLayout& f, std::vector<std::uint64_t>& next, std::size_t nodes) {
  f.succ = utils::par_vector<std::uint64_t>(f.live_count());
  utils::par_for_index(nodes, [&](std::size_t v) {
    const std::uint64_t first = f.block[v];
    const std::uint64_t end = f.block[v + 1];
    for (std::uint64_t q = first; q < end; ++q) {
      const std::uint64_t clockwise = q == first ? end - 1 : q - 1;
      next[f.edge_at[q]] = f.edge_at[clockwise];
      f.succ[f.at[f.edge_at[q] ^ 1]] = clockwise;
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
  const std::size_t cycle_blocks = (live_count + kCycleBlock - 1) / kCycleBlock;
  std::uint64_t cycle_count = 0;
  const std::vector<std::uint64_t> first_id = utils::par_block_ranks(
      live_count, kCycleBlock, [&](std::size_t p) { return lowest[p] == kLowest; }, cycle_count);
  f.ring_starts = utils::par_vector<CycleStart>(cycle_count);
  utils::par_for_index(cycle_blocks, [&](std::size_t b) {
    std::uint64_t id = first_id[b];
    for (std::size_t p = b * kCycleBlock; p < std::min<std::size_t>(live_count, (b + 1) * kCycleBlock); ++p) {
      if (lowest[p] != kLowest) continue;
      CycleStart start{f.edge_at[p], p};
      std::uint64_t q = p;
      do {
        f.cycle_of[q] = id;
        if (f.edge_at[q] < start.edge) start = {f.edge_at[q], q};
        q = f.succ[q];
      } while (q != p);
      f.ring_starts[id++] = start;
    }
  });
}

// The layout, base links and face cycles of the graph's live edges. `next` must hold none for every
// directed edge.
FaceLayout trace_face_cycles(const PlanarGraph& g, std::vector<std::uint64_t>& next) {
  FaceLayout f;
  lay_out_live_edges(g, f);
  link_base(f, next, g.node_count());
  number_cycles(f);
  return f;
}

// The edges whose two halves lie on one face cycle, in edge order: bridges between parts of the
// network, or joining lines, with the same face on both sides. They bound no face of their own.
std::vector<std::uint64_t> edges_on_one_cycle(const PlanarGraph& g, const FaceLayout& f) {
  const auto on_one_cycle = [&](std::size_t e) {
    const std::uint64_t a = f.at[2 * e];
    const std::uint64_t b = f.at[2 * e + 1];
    return a != kNone && b != kNone && f.cycle_of[a] == f.cycle_of[b];
  };
  constexpr std::size_t kBlock = 1 << 14;
  const std::size_t n = g.edge_count();
  std::uint64_t total = 0;
  const std::vector<std::uint64_t> first = utils::par_block_ranks(n, kBlock, on_one_cycle, total);
  std::vector<std::uint64_t> found(total);
  if (total == 0) return found;
  utils::par_for_index(first.size(), [&](std::size_t b) {
    std::uint64_t k = first[b];
    for (std::size_t e = b * kBlock; e < std::min(n, (b + 1) * kBlock); ++e) {
      if (on_one_cycle(e)) found[k++] = e;
    }
  });
  return found;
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
std::vector<std::uint8_t> relink_repeated_cycles(const PlanarGraph& g, const FaceLayout& f,
                                                 std::vector<std::uint64_t>& next) {
  std::vector<std::uint8_t> cycle_changed = utils::par_vector<std::uint8_t>(f.ring_starts.size(), 0);
  const auto label_of = [&](std::uint64_t e) { return f.at[e] == kNone ? kNone : f.cycle_of[f.at[e]]; };
  const auto relink = [&](std::uint64_t v, std::uint64_t l) {
    std::uint64_t prev_in = kNone;
    std::uint64_t first_out = kNone;
    bool wrote_new = false;
    const auto link = [&](std::uint64_t in, std::uint64_t out) {
      std::uint64_t& slot = next[in ^ 1];
      wrote_new = wrote_new || slot != out;
      slot = out;
    };
    const std::span<const std::uint64_t> list = g.out_edges(v);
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

// The ring of each cycle whose links did not change, walked once round from its smallest edge; in
// the order of `by_edge`. Each task builds a run of consecutive rings, so their vertex lists come
// out close together in the order they are read in later.
std::vector<TracedRing> walk_unchanged_cycles(PlanarGraph& g, const FaceLayout& f,
                                              const std::vector<std::uint64_t>& by_edge) {
  std::vector<TracedRing> rings = utils::par_vector<TracedRing>(by_edge.size());
  utils::par_for_index(by_edge.size(), [&](std::size_t k) {
    // The start of each ring is a random place in the layout: fetch a later ring's start early so
    // that the walks do not wait for memory one after the other.
    constexpr std::size_t kAhead = 8;
    if (k + kAhead < by_edge.size()) {
      const std::uint64_t later = f.ring_starts[by_edge[k + kAhead]].position;
      __builtin_prefetch(&f.succ[later]);
      __builtin_prefetch(&f.from_at[later]);
      __builtin_prefetch(&f.line_at[later]);
    }
    const std::uint64_t start = f.ring_starts[by_edge[k]].position;
    std::size_t m = 0;
    std::uint64_t q = start;
    do {
      ++m;
      q = f.succ[q];
    } while (q != start);
    TracedRing& ring = rings[k];
    ring.vertices.reserve(m + 1);
    ring.line_ids.reserve(m);
    do {
      g.dir_edges[f.edge_at[q]].visited = true;
      const std::uint64_t v = f.from_at[q];
      ring.vertices.push_back({g.xs[v], g.ys[v], g.zs[v]});
      ring.line_ids.push_back(f.line_at[q]);
      q = f.succ[q];
    } while (q != start);
    ring.vertices.push_back(ring.vertices.front());
  });
  return rings;
}

// The rings of the cycles whose links changed: their edges (found round the base cycle, which the
// layout still holds) in index order, each still unvisited one walked as the links now stand; a
// walk that meets a visited edge (or no successor) is abandoned with its marks left. Each ring is
// paired with the edge its walk began at; the list is in that order.
using StartedRing = std::pair<std::uint64_t, TracedRing>;
std::vector<StartedRing> walk_changed_cycles(PlanarGraph& g, const FaceLayout& f,
                                             const std::vector<std::uint64_t>& changed,
                                             const std::vector<std::uint64_t>& next) {
  const auto successor = [&next](std::uint64_t d) { return next[d ^ 1]; };
  std::vector<std::vector<StartedRing>> per_cycle = utils::par_map(changed, [&](std::uint64_t cycle) {
    std::vector<std::uint64_t> members;
    std::uint64_t q = f.ring_starts[cycle].position;
    do {
      members.push_back(f.edge_at[q]);
      q = f.succ[q];
    } while (q != f.ring_starts[cycle].position);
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
      TracedRing ring;
      ring.vertices.reserve(path.size() + 1);
      ring.line_ids.reserve(path.size());
      const std::uint64_t first = g.dir_edges[path.front()].from;
      ring.vertices.push_back({g.xs[first], g.ys[first], g.zs[first]});
      for (std::uint64_t e : path) {
        const DirectedEdge& de = g.dir_edges[e];
        ring.vertices.push_back({g.xs[de.to], g.ys[de.to], g.zs[de.to]});
        ring.line_ids.push_back(g.line_of(e >> 1).line_id);
      }
      found.emplace_back(d, std::move(ring));
    }
    return found;
  });
  std::vector<StartedRing> started;
  for (auto& list : per_cycle) {
    for (StartedRing& r : list) started.push_back(std::move(r));
  }
  std::sort(started.begin(), started.end(),
            [](const StartedRing& a, const StartedRing& b) { return a.first < b.first; });
  return started;
}

}  // namespace

TracedFaces PlanarGraph::trace_rings() {
  // The next-edge map: the thread's own, kept between traces so that its storage is reused.
  utils::ScratchLease<std::uint64_t, struct NextEdgeMap> lease;
  std::vector<std::uint64_t>& next = lease.list();
  const std::uint64_t de_count = dir_edges.size();
  // Every load appends edge e with its directed edges 2e and 2e + 1: the twin of d is d ^ 1 and its
  // edge d >> 1.
  next.assign(de_count, kNone);
  TracedFaces traced;

  FaceLayout faces = trace_face_cycles(*this, next);
  // An edge with the same face cycle on both sides is a cut edge: it is taken out and the faces
  // around it are traced again without it, so a face with a bridge through it (an annulus joined to
  // its island, two parts joined by a line) still closes its rings.
  const std::vector<std::uint64_t> cut = edges_on_one_cycle(*this, faces);
  if (!cut.empty()) {
    traced.cut_edges = remove_edges(*this, cut);
    faces = {};
    next.assign(de_count, kNone);
    faces = trace_face_cycles(*this, next);
  }

  const std::vector<std::uint8_t> cycle_changed = relink_repeated_cycles(*this, faces, next);

  // Relinking keeps every link inside its cycle, so a walk never leaves the cycle it starts in, and
  // the cycles are walked independently. Taken together in order of their first edge, the rings are
  // exactly those of one walk over all directed edges in index order.
  faces.at = {};
  faces.cycle_of = {};
  utils::par_for_index(de_count, [this](std::size_t d) { dir_edges[d].visited = false; });
  std::vector<std::uint64_t> by_edge;  // unchanged cycles, by smallest edge
  std::vector<std::uint64_t> changed;  // changed cycles
  for (std::size_t c = 0; c < faces.ring_starts.size(); ++c) (cycle_changed[c] ? changed : by_edge).push_back(c);
  utils::par_sort_unstable(by_edge, [&](std::uint64_t a, std::uint64_t b) {
    return faces.ring_starts[a].edge < faces.ring_starts[b].edge;  // distinct: no two cycles share an edge
  });
  std::vector<TracedRing> cycle_rings = walk_unchanged_cycles(*this, faces, by_edge);
  if (changed.empty()) {
    traced.rings = std::move(cycle_rings);
    return traced;
  }
  std::vector<StartedRing> started = walk_changed_cycles(*this, faces, changed, next);

  // Both lists are in order of their first edge: merge them.
  std::vector<TracedRing>& rings = traced.rings;
  rings.reserve(cycle_rings.size() + started.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < cycle_rings.size() || j < started.size()) {
    const bool take_cycle =
        j == started.size() || (i < cycle_rings.size() && faces.ring_starts[by_edge[i]].edge < started[j].first);
    if (take_cycle) {
      rings.push_back(std::move(cycle_rings[i++]));
    } else {
      rings.push_back(std::move(started[j++].second));
    }
  }
  return traced;
}

}  // namespace ringloom::graph
