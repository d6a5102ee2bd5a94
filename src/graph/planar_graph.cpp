#include "graph/planar_graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "float_order.hpp"
#include "platform/orient2d.hpp"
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

// The node entries of a load: start then end of every segment, in segment order, but one for each
// pair of shared line vertices.
std::vector<NodeEntry> node_entries(const std::vector<Line3D>& segments, const SharedVertices& shared) {
  constexpr std::size_t kEntryBlock = 1 << 14;
  return utils::par_compact<NodeEntry>(
      segments.size() * 2, kEntryBlock, [&](std::size_t slot) { return !shared.stood_for(slot); },
      [&](std::size_t slot) {
        const Line3D& s = segments[slot / 2];
        return make_node_entry(slot % 2 == 0 ? s.start : s.end, slot);
      });
}

// Sorts the entries, merges them into the nodes base, base + 1, ... and appends those nodes'
// coordinates to xs, ys and zs. Returns the node of every endpoint slot that has an entry.
std::vector<std::uint64_t> merge_into_nodes(std::vector<NodeEntry> entries, std::uint64_t base, std::size_t slots,
                                            std::vector<double>& xs, std::vector<double>& ys,
                                            std::vector<double>& zs) {
  utils::par_sort_unstable(entries, entry_less);
  const bool any_nan = utils::par_reduce(
      entries.size(), false, [&](std::size_t p) { return std::isnan(entries[p].x) || std::isnan(entries[p].y); },
      [](bool a, bool b) { return a || b; });
  if (!any_nan) return merge_entries_without_nan(entries, base, slots, xs, ys, zs);
  // The merge with NaN points works in place: the kept entries are the nodes.
  std::vector<std::uint64_t> node_of_slot = merge_entries(entries, base, slots);
  utils::par_resize(xs, base + entries.size());
  utils::par_resize(ys, base + entries.size());
  utils::par_resize(zs, base + entries.size());
  utils::par_for_index(entries.size(), [&](std::size_t p) {
    xs[base + p] = entries[p].x;
    ys[base + p] = entries[p].y;
    zs[base + p] = entries[p].z;
  });
  return node_of_slot;
}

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

std::vector<Coord3D> TracedRings::vertex_list(std::size_t r) const {
  const Vertices ring = vertices_of(r);
  std::vector<Coord3D> list(ring.size());
  for (std::size_t k = 0; k < list.size(); ++k) list[k] = ring[k];
  return list;
}

std::vector<std::uint32_t> TracedRings::line_id_list(std::size_t r) const {
  const auto first = line_ids.begin() + static_cast<std::ptrdiff_t>(begin[r]);
  return {first, first + static_cast<std::ptrdiff_t>(edge_count(r))};
}

std::vector<Coord3D> PlanarGraph::node_points() const {
  return utils::par_map_index(node_count(), [this](std::size_t v) { return Coord3D{xs[v], ys[v], zs[v]}; });
}

std::vector<Line3D> PlanarGraph::release() {
  std::vector<Line3D> segments = std::move(loaded_);
  *this = PlanarGraph{};
  return segments;
}

void PlanarGraph::bulk_load(std::vector<Line3D> segments) {
  if (segments.empty()) return;
  const std::uint64_t base = node_count();
  const std::uint64_t d0 = dir_edges.size();
  std::vector<std::uint64_t> node_of_slot = append_nodes(segments);
  const std::uint64_t accepted_count = append_edges(segments, node_of_slot);
  utils::release_storage(node_of_slot);
  append_out_lists(base, d0, accepted_count);
  if (loaded_.empty()) {
    loaded_ = std::move(segments);
  } else {
    loaded_.insert(loaded_.end(), segments.begin(), segments.end());
  }
}

std::vector<std::uint64_t> PlanarGraph::append_nodes(const std::vector<Line3D>& segments) {
  const SharedVertices shared{segments};
  std::vector<std::uint64_t> node_of_slot =
      merge_into_nodes(node_entries(segments, shared), node_count(), segments.size() * 2, xs, ys, zs);
  utils::par_for_index(node_of_slot.size(), [&](std::size_t slot) {
    if (shared.stood_for(slot)) node_of_slot[slot] = node_of_slot[shared.partner(slot)];
  });
  utils::par_resize(degree, node_count(), std::uint64_t{0});
  utils::par_resize(removed, node_count(), std::uint8_t{0});
  return node_of_slot;
}

std::uint64_t PlanarGraph::append_edges(const std::vector<Line3D>& segments, std::vector<std::uint64_t>& node_of_slot) {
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
  // The edges in input order, and where their segments sit in the graph's store.
  const std::uint64_t e0 = edge_count();
  const std::uint64_t d0 = dir_edges.size();
  const std::uint64_t s0 = loaded_.size();
  bool identity = true;
  constexpr std::size_t kBlock = 1 << 14;
  return utils::par_place(
      segments.size(), kBlock, [&](std::size_t i) { return !makes_no_edge(i); },
      [&](std::uint64_t accepted_count) { identity = make_room_for_edges(accepted_count, segments.size()); },
      [&](std::size_t i, std::uint64_t k) {
        const std::uint64_t from = node_of_slot[2 * i];
        const std::uint64_t to = node_of_slot[2 * i + 1];
        dir_edges[d0 + 2 * k] = DirectedEdge{from, to, false, false};
        dir_edges[d0 + 2 * k + 1] = DirectedEdge{to, from, false, false};
        if (!identity) segment_of_edge_[e0 + k] = s0 + i;
      });
}

bool PlanarGraph::make_room_for_edges(std::uint64_t accepted_count, std::size_t segment_count) {
  // The identity map from edges to loaded segments is not stored until some load drops a segment.
  const std::uint64_t e0 = edge_count();
  const bool identity = segment_of_edge_.empty() && e0 == loaded_.size() && accepted_count == segment_count;
  if (!identity) {
    if (segment_of_edge_.empty()) {
      segment_of_edge_ = utils::par_vector<std::uint64_t>(e0);
      utils::par_for_index(e0, [&](std::size_t e) { segment_of_edge_[e] = e; });
    }
    utils::par_resize(segment_of_edge_, e0 + accepted_count);
  }
  utils::par_resize(dir_edges, dir_edges.size() + 2 * accepted_count);
  return identity;
}

void PlanarGraph::append_out_lists(std::uint64_t base, std::uint64_t d0, std::uint64_t accepted_count) {
  // Degrees and out-edge lists, one flat list by node. A load touches only its own new nodes, so
  // their lists go after the earlier ones. One pass each over the edges in creation order gives every
  // list its directed edges in that order, without the contended atomics a node shared by very many
  // edges would make of a parallel pass.
  const std::size_t node_total = node_count();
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

}  // namespace ringloom::graph
