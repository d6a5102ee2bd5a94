#include "graph/planar_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

// Full order of the sort: the look-up order, then the raw bits of x, y and z so that entries that
// compare equal are identical and the parallel sort's result does not depend on the workers.
bool entry_less(const NodeEntry& a, const NodeEntry& b) {
  const int c = compare_point(a, b.key, b.x, b.y);
  if (c != 0) return c < 0;
  if (ordered_bits(a.x) != ordered_bits(b.x)) return ordered_bits(a.x) < ordered_bits(b.x);
  if (ordered_bits(a.y) != ordered_bits(b.y)) return ordered_bits(a.y) < ordered_bits(b.y);
  return ordered_bits(a.z) < ordered_bits(b.z);
}

NodeEntry make_node_entry(const Coord3D& p) {
  return NodeEntry{morton_key(unsigned_zero(p.x), unsigned_zero(p.y)), p.x, p.y, p.z};
}

struct AcceptedSegment {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  const Line3D* segment = nullptr;
};

struct EdgeRecords {
  DirectedEdge forward;
  DirectedEdge reverse;
  Edge edge;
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
  std::vector<NodeEntry> entries(segments.size() * 2);
  utils::par_for_index(segments.size(), [&](std::size_t i) {
    entries[2 * i] = make_node_entry(segments[i].start);
    entries[2 * i + 1] = make_node_entry(segments[i].end);
  });
  utils::par_sort_unstable(entries, entry_less);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[i].x == entries[kept - 1].x && entries[i].y == entries[kept - 1].y) continue;
    entries[kept++] = entries[i];
  }
  entries.resize(kept);

  const std::uint64_t base = xs.size();
  const std::size_t node_total = base + kept;
  xs.reserve(node_total);
  ys.reserve(node_total);
  zs.reserve(node_total);
  out_edges.reserve(node_total);
  degree.reserve(node_total);
  removed.reserve(node_total);
  for (const NodeEntry& e : entries) {
    xs.push_back(e.x);
    ys.push_back(e.y);
    zs.push_back(e.z);
    out_edges.emplace_back();
    degree.push_back(0);
    removed.push_back(0);
  }

  // Accepted segments and the number of new out-edges per node.
  std::vector<std::uint64_t> counts(node_total, 0);
  // The look-ups are independent, so they run in parallel; accepting stays sequential, in input order.
  const auto ends = utils::par_map_index(segments.size(), [&](std::size_t i) {
    const Line3D& s = segments[i];
    if (std::fabs(s.start.x - s.end.x) < kTinySegment && std::fabs(s.start.y - s.end.y) < kTinySegment) {
      return std::pair<std::uint64_t, std::uint64_t>{kNone, kNone};
    }
    const auto from = find_node(entries, base, s.start.x, s.start.y);
    const auto to = find_node(entries, base, s.end.x, s.end.y);
    if (!from || !to) return std::pair<std::uint64_t, std::uint64_t>{kNone, kNone};
    return std::pair<std::uint64_t, std::uint64_t>{*from, *to};
  });
  std::vector<AcceptedSegment> accepted;
  accepted.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto [from, to] = ends[i];
    if (from == kNone) continue;
    accepted.push_back({from, to, &segments[i]});
    ++counts[from];
    ++counts[to];
  }
  utils::par_zip_for_each(out_edges, counts, [](std::vector<std::uint64_t>& list, std::uint64_t count) {
    list.reserve(list.size() + count);
  });

  const std::uint64_t e0 = edges.size();
  const std::uint64_t d0 = dir_edges.size();
  edges.reserve(e0 + accepted.size());
  dir_edges.reserve(d0 + 2 * accepted.size());
  const auto records = utils::par_map_index(accepted.size(), [&](std::size_t i) {
    const AcceptedSegment& a = accepted[i];
    const std::uint64_t e = e0 + i;
    const std::uint64_t d = d0 + 2 * i;
    return EdgeRecords{DirectedEdge{a.from, a.to, e, d + 1, false, false},
                       DirectedEdge{a.to, a.from, e, d, false, false}, Edge{d, d + 1, *a.segment}};
  });
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t d = d0 + 2 * i;
    dir_edges.push_back(records[i].forward);
    dir_edges.push_back(records[i].reverse);
    edges.push_back(records[i].edge);
    out_edges.at(accepted[i].from).push_back(d);
    ++degree.at(accepted[i].from);
    out_edges.at(accepted[i].to).push_back(d + 1);
    ++degree.at(accepted[i].to);
  }
}

void PlanarGraph::sort_edges() {
  utils::par_for_each_indexed(out_edges, [this](std::size_t v, std::vector<std::uint64_t>& list) {
    if (list.size() < 2) return;
    const double px = xs[v];
    const double py = ys[v];
    std::stable_sort(list.begin(), list.end(), [&](std::uint64_t a, std::uint64_t b) {
      const std::uint64_t ta = dir_edges[a].to;
      const std::uint64_t tb = dir_edges[b].to;
      return sort_edges_order(px, py, xs[ta], ys[ta], xs[tb], ys[tb]);
    });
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
  next.assign(de_count, kNone);

  // Base links: each live out-edge points at its clockwise neighbour around the node.
  std::vector<std::uint64_t> live;
  for (std::uint64_t v = 0; v < node_count(); ++v) {
    live.clear();
    for (std::uint64_t e : out_edges[v]) {
      if (!dir_edges[e].removed) live.push_back(e);
    }
    for (std::size_t i = 0; i < live.size(); ++i) next[live[i]] = live[i == 0 ? live.size() - 1 : i - 1];
  }
  const auto successor = [&](std::uint64_t d) { return next[dir_edges[d].sym]; };

  // Labels: one per face boundary of the base links.
  std::vector<std::int64_t> ring_label(de_count, -1);
  std::vector<std::uint64_t> ring_starts;
  std::int64_t label = 1;
  for (std::uint64_t d = 0; d < de_count; ++d) {
    if (dir_edges[d].removed || ring_label[d] != -1) continue;
    ring_starts.push_back(d);
    std::uint64_t c = d;
    while (ring_label[c] == -1) {
      ring_label[c] = label;
      const std::uint64_t n = successor(c);
      if (n == kNone || n == d) break;
      c = n;
    }
    ++label;
  }

  // Relinking at nodes that a face boundary passes more than once: an edge with the same face on both
  // sides makes the walk turn back along it.
  std::vector<std::uint8_t> node_flag(node_count(), 0);
  std::vector<std::uint64_t> ring_nodes;
  for (std::uint64_t s : ring_starts) {
    const std::int64_t l = ring_label[s];
    ring_nodes.clear();
    std::uint64_t c = s;
    for (std::uint64_t steps = 0;; ++steps) {
      check_invariant(steps <= de_count, "face boundary walk does not close");
      const std::uint64_t v = dir_edges[c].from;
      if (!node_flag[v]) {
        std::size_t labelled = 0;
        for (std::uint64_t e : out_edges[v]) labelled += ring_label[e] == l ? 1 : 0;
        if (labelled > 1) {
          node_flag[v] = 1;
          ring_nodes.push_back(v);
        }
      }
      const std::uint64_t n = successor(c);
      if (n == kNone || n == s) break;
      c = n;
    }
    for (std::uint64_t v : ring_nodes) {
      std::uint64_t prev_in = kNone;
      std::uint64_t first_out = kNone;
      const auto& list = out_edges[v];
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const std::uint64_t e = *it;
        const std::uint64_t sym = dir_edges[e].sym;
        if (ring_label[sym] == l) prev_in = sym;
        if (ring_label[e] == l) {
          if (prev_in != kNone) {
            next[dir_edges[prev_in].sym] = e;
            prev_in = kNone;
          }
          if (first_out == kNone) first_out = e;
        }
      }
      if (prev_in != kNone && first_out != kNone) next[dir_edges[prev_in].sym] = first_out;
      node_flag[v] = 0;
    }
  }

  // Ring walk.
  for (DirectedEdge& de : dir_edges) de.visited = false;
  std::vector<TracedRing> rings;
  std::vector<std::uint64_t> path;
  for (std::uint64_t d = 0; d < de_count; ++d) {
    if (dir_edges[d].visited || dir_edges[d].removed) continue;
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
    rings.push_back(std::move(ring));
  }
  return rings;
}

}  // namespace ringloom::graph
