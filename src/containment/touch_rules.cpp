#include "containment/touch_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "utils/parallel.hpp"

namespace ringloom {

namespace {

// min and max that ignore a NaN operand.
double min_ignoring_nan(double a, double b) { return std::fmin(a, b); }
double max_ignoring_nan(double a, double b) { return std::fmax(a, b); }

// Every pair of vertices, one of each ring: the rule as it stands, for rings the boxes below cannot
// bound.
bool any_vertices_touch_all_pairs(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  for (const Coord3D& c : a) {
    for (const Coord3D& i : b) {
      const double dx = c.x - i.x;
      const double dy = c.y - i.y;
      if (dy * dy + dx * dx <= kTouchDistanceSquared) return true;
    }
  }
  return false;
}

// Rings with a coordinate beyond this (or not finite) are near every ring: their boxes, grown by the
// margin, might leave the float range.
constexpr double kLargestNearCoordinate = 1e300;

// Squared distance from p to the segment a-b, by projection onto it (a point when a = b).
double squared_distance_to_segment(const Coord3D& p, const Coord3D& a, const Coord3D& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0;
  t = std::fmin(1.0, std::fmax(0.0, t));
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

}  // namespace

namespace {

// Whether segment b0-b1 lies on the line of segment a0-a1 (of squared length l2) with an overlap
// longer than 1e-10.
bool overlaps_on_line(const Coord3D& ak, double dx, double dy, double l2, const Coord3D& b0, const Coord3D& b1) {
  const double c0 = kTouchDistanceSquared;
  const double vpx = b0.x - ak.x, vpy = b0.y - ak.y;
  const double vqx = b1.x - ak.x, vqy = b1.y - ak.y;
  const double cp = vpy * dx - vpx * dy;
  const double cq = vqy * dx - vqx * dy;
  if (!(cp * cp <= l2 * c0 && cq * cq <= l2 * c0)) return false;
  const double tp = (vpx * dx + vpy * dy) / l2;
  const double tq = (vqx * dx + vqy * dy) / l2;
  const double lo = max_ignoring_nan(min_ignoring_nan(tp, tq), 0.0);
  const double hi = min_ignoring_nan(max_ignoring_nan(tp, tq), 1.0);
  return lo < hi && (hi - lo) * (hi - lo) * l2 > c0;
}

// Every segment of a (long enough to give a line) against every segment of b.
bool rings_share_edge_all_pairs(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  for (std::size_t k = 0; k + 1 < a.size(); ++k) {
    const double dx = a[k + 1].x - a[k].x;
    const double dy = a[k + 1].y - a[k].y;
    const double l2 = dx * dx + dy * dy;
    if (l2 <= kTouchDistanceSquared) continue;
    for (std::size_t m = 0; m + 1 < b.size(); ++m) {
      if (overlaps_on_line(a[k], dx, dy, l2, b[m], b[m + 1])) return true;
    }
  }
  return false;
}

struct Box {
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();

  // Boxes are made only of rings without NaN (touch_reach), so plain min and max serve.
  static Box of(const Coord3D& p, const Coord3D& q) {
    return {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
  }
  void add(const Coord3D& p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  bool meets(const Box& o, double reach) const {
    return x0 - reach <= o.x1 && o.x0 <= x1 + reach && y0 - reach <= o.y1 && o.y0 <= y1 + reach;
  }
};

// How far apart two pieces (vertices or segments) of the rings can lie, box to box, when a touch rule
// finds them touching: 1e-10 as the rules compute it, which errs by a few units in the last place of
// the coordinates; the reach allows for it twice over, as NearRings does. None when a coordinate of
// either ring is not finite or too large to grow a box by it: then every pair is tested.
std::optional<double> touch_reach(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  double largest = 0.0;
  for (const std::vector<Coord3D>* ring : {&a, &b}) {
    for (const Coord3D& c : *ring) {
      const double ax = std::fabs(c.x), ay = std::fabs(c.y);
      // Fails for NaN as well as for coordinates too large.
      if (!(ax <= kLargestNearCoordinate && ay <= kLargestNearCoordinate)) return std::nullopt;
      largest = std::max(largest, std::max(ax, ay));
    }
  }
  return 4e-10 + 128.0 * std::numeric_limits<double>::epsilon() * largest;
}

// Pairs of pieces beyond this many are met through a sorted list of the second ring's pieces.
constexpr std::size_t kDirectPairs = 1 << 14;

// The pieces (boxes) of one ring, sorted by their smallest x, for the query "which pieces may lie
// within reach of this box".
class SortedBoxes {
 public:
  template <typename BoxOf>
  SortedBoxes(std::size_t count, const BoxOf& box_of) {
    items_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Box b = box_of(i);
      width_ = std::fmax(width_, b.x1 - b.x0);
      items_.push_back({b, i});
    }
    std::sort(items_.begin(), items_.end(), [](const Item& p, const Item& q) { return p.box.x0 < q.box.x0; });
  }

  // Whether hit(i) holds for some piece i whose box lies within reach of `query` (tried in no
  // particular order; each such piece at most once).
  template <typename Hit>
  bool any_near(const Box& query, double reach, Hit&& hit) const {
    const double from = query.x0 - reach - width_;
    auto it = std::lower_bound(items_.begin(), items_.end(), from,
                               [](const Item& p, double x) { return p.box.x0 < x; });
    for (; it != items_.end() && it->box.x0 <= query.x1 + reach; ++it) {
      if (query.meets(it->box, reach) && hit(it->index)) return true;
    }
    return false;
  }

 private:
  struct Item {
    Box box;
    std::size_t index;
  };
  std::vector<Item> items_;
  double width_ = 0.0;
};

// Whether test(i, j) holds for some piece i of the first list and j of the second whose boxes lie
// within reach of each other. Pieces of the first list away from the second list's box are passed
// over; when many pairs are left, the second list's pieces are sorted and met through that.
template <typename BoxA, typename BoxB, typename Test>
bool any_near_pair(std::size_t count_a, const BoxA& box_a, std::size_t count_b, const BoxB& box_b, double reach,
                   Test&& test) {
  Box all_b;
  for (std::size_t j = 0; j < count_b; ++j) {
    const Box b = box_b(j);
    all_b.add({b.x0, b.y0, 0.0});
    all_b.add({b.x1, b.y1, 0.0});
  }
  std::size_t candidates = 0;
  for (std::size_t i = 0; i < count_a; ++i) candidates += box_a(i).meets(all_b, reach) ? 1 : 0;
  if (candidates == 0) return false;
  if (candidates * count_b <= kDirectPairs) {
    for (std::size_t i = 0; i < count_a; ++i) {
      const Box a = box_a(i);
      if (!a.meets(all_b, reach)) continue;
      for (std::size_t j = 0; j < count_b; ++j) {
        if (a.meets(box_b(j), reach) && test(i, j)) return true;
      }
    }
    return false;
  }
  const SortedBoxes sorted(count_b, box_b);
  for (std::size_t i = 0; i < count_a; ++i) {
    const Box a = box_a(i);
    if (!a.meets(all_b, reach)) continue;
    if (sorted.any_near(a, reach, [&](std::size_t j) { return test(i, j); })) return true;
  }
  return false;
}

bool any_vertices_touch(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  const std::optional<double> reach = touch_reach(a, b);
  if (!reach) return any_vertices_touch_all_pairs(a, b);
  const auto vertex_box = [](const std::vector<Coord3D>& ring) {
    return [&ring](std::size_t i) { return Box::of(ring[i], ring[i]); };
  };
  return any_near_pair(a.size(), vertex_box(a), b.size(), vertex_box(b), *reach, [&](std::size_t i, std::size_t j) {
    const double dx = a[i].x - b[j].x;
    const double dy = a[i].y - b[j].y;
    return dy * dy + dx * dx <= kTouchDistanceSquared;
  });
}

}  // namespace

// A shared edge brings the two segments within reach of each other, so only segments whose boxes
// meet are tested, with the same arithmetic as the test of every pair: the answer is the same.
bool rings_share_edge(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  if (a.size() < 2 || b.size() < 2) return false;
  const std::optional<double> reach = touch_reach(a, b);
  if (!reach) return rings_share_edge_all_pairs(a, b);
  const auto segment_box = [](const std::vector<Coord3D>& ring) {
    return [&ring](std::size_t k) { return Box::of(ring[k], ring[k + 1]); };
  };
  return any_near_pair(a.size() - 1, segment_box(a), b.size() - 1, segment_box(b), *reach,
                       [&](std::size_t k, std::size_t m) {
                         const double dx = a[k + 1].x - a[k].x;
                         const double dy = a[k + 1].y - a[k].y;
                         const double l2 = dx * dx + dy * dy;
                         return l2 > kTouchDistanceSquared && overlaps_on_line(a[k], dx, dy, l2, b[m], b[m + 1]);
                       });
}

namespace {

// The vertices of many rings in square cells (a flat list by cell), for the query "which vertices
// lie within a reach of this segment".
class VertexGrid {
 public:
  struct Vertex {
    double x;
    double y;
    std::uint64_t ring;
  };

  // Rings flagged in `skip` take no part; `largest` bounds the magnitude of every coordinate.
  VertexGrid(const std::vector<Polygon3D>& shells, const std::vector<std::uint8_t>& skip, double largest) {
    double min_x = std::numeric_limits<double>::max(), min_y = min_x, max_x = -min_x, max_y = -min_x;
    std::size_t count = 0;
    for (std::size_t i = 0; i < shells.size(); ++i) {
      if (skip[i]) continue;
      for (const Coord3D& c : shells[i].exterior) {
        min_x = std::fmin(min_x, c.x), min_y = std::fmin(min_y, c.y);
        max_x = std::fmax(max_x, c.x), max_y = std::fmax(max_y, c.y);
      }
      count += shells[i].exterior.size();
    }
    if (count == 0) return;
    origin_x_ = min_x, origin_y_ = min_y;
    const double w = max_x - min_x, h = max_y - min_y;
    // About one vertex per cell, no more cells than vertices, and cells far above the rounding of
    // the coordinates.
    cell_ = std::fmax(std::sqrt(w * h / static_cast<double>(count)), std::fmax(w, h) / static_cast<double>(count));
    cell_ = std::fmax(cell_, 65536.0 * std::numeric_limits<double>::epsilon() * std::fmax(largest, 1e-300));
    cols_ = static_cast<std::uint64_t>(w / cell_) + 1;
    rows_ = static_cast<std::uint64_t>(h / cell_) + 1;
    while (cols_ * rows_ > 4 * count + 16) {
      cell_ *= 2.0;
      cols_ = static_cast<std::uint64_t>(w / cell_) + 1;
      rows_ = static_cast<std::uint64_t>(h / cell_) + 1;
    }
    std::vector<std::uint64_t> cell_of_vertex;
    cell_of_vertex.reserve(count);
    offsets_.assign(cols_ * rows_ + 1, 0);
    for (std::size_t i = 0; i < shells.size(); ++i) {
      if (skip[i]) continue;
      for (const Coord3D& c : shells[i].exterior) {
        const std::uint64_t cell = row_of(c.y) * cols_ + col_of(c.x);
        cell_of_vertex.push_back(cell);
        ++offsets_[cell + 1];
      }
    }
    std::partial_sum(offsets_.begin(), offsets_.end(), offsets_.begin());
    items_.resize(count);
    std::vector<std::uint64_t> cursor(offsets_.begin(), offsets_.end() - 1);
    std::size_t v = 0;
    for (std::size_t i = 0; i < shells.size(); ++i) {
      if (skip[i]) continue;
      for (const Coord3D& c : shells[i].exterior) items_[cursor[cell_of_vertex[v++]]++] = Vertex{c.x, c.y, i};
    }
    eps_ = 64.0 * std::numeric_limits<double>::epsilon() *
           std::fmax(largest, cell_ * (static_cast<double>(cols_) + static_cast<double>(rows_) + 3.0));
  }

  // Calls visit(vertex) for every vertex that may lie within `reach` of the segment a-b (every one
  // that does, and others): the cells of each column (row, for a steep segment) that the segment's
  // points over it, grown by the reach and the rounding allowance, can reach.
  template <typename Visit>
  void near_segment(const Coord3D& a, const Coord3D& b, double reach, Visit&& visit) const {
    if (items_.empty()) return;
    const double r = reach + eps_;
    const std::uint64_t c_lo = col_of(std::fmin(a.x, b.x) - r), c_hi = col_of(std::fmax(a.x, b.x) + r);
    const std::uint64_t r_lo = row_of(std::fmin(a.y, b.y) - r), r_hi = row_of(std::fmax(a.y, b.y) + r);
    const auto cell = [&](std::uint64_t cx, std::uint64_t cy) {
      const std::uint64_t c = cy * cols_ + cx;
      for (std::uint64_t k = offsets_[c]; k < offsets_[c + 1]; ++k) visit(items_[k]);
    };
    if ((c_hi - c_lo + 1) * (r_hi - r_lo + 1) <= 16) {
      for (std::uint64_t cy = r_lo; cy <= r_hi; ++cy)
        for (std::uint64_t cx = c_lo; cx <= c_hi; ++cx) cell(cx, cy);
      return;
    }
    const bool along_x = c_hi - c_lo >= r_hi - r_lo;
    const double u0 = along_x ? a.x : a.y, v0 = along_x ? a.y : a.x;
    const double u1 = along_x ? b.x : b.y, v1 = along_x ? b.y : b.x;
    const double u_min = std::fmin(u0, u1), u_max = std::fmax(u0, u1);
    const double v_min = std::fmin(v0, v1), v_max = std::fmax(v0, v1);
    const double u_origin = along_x ? origin_x_ : origin_y_;
    const std::uint64_t m_lo = along_x ? c_lo : r_lo, m_hi = along_x ? c_hi : r_hi;
    const std::uint64_t n_lo = along_x ? r_lo : c_lo, n_hi = along_x ? r_hi : c_hi;
    for (std::uint64_t m = m_lo; m <= m_hi; ++m) {
      // The segment's points within the reach of this column's points.
      const double ua = u_origin + static_cast<double>(m) * cell_ - r;
      const double ub = u_origin + (static_cast<double>(m) + 1.0) * cell_ + r;
      double lo = v_min, hi = v_max;
      if (u1 != u0) {
        const double slope = (v1 - v0) / (u1 - u0);
        const double va = v0 + (std::clamp(ua, u_min, u_max) - u0) * slope;
        const double vb = v0 + (std::clamp(ub, u_min, u_max) - u0) * slope;
        lo = std::fmax(v_min, std::fmin(va, vb));
        hi = std::fmin(v_max, std::fmax(va, vb));
      }
      std::uint64_t n0 = along_x ? row_of(lo - r) : col_of(lo - r);
      std::uint64_t n1 = along_x ? row_of(hi + r) : col_of(hi + r);
      n0 = std::clamp(n0, n_lo, n_hi);
      n1 = std::clamp(n1, n_lo, n_hi);
      for (std::uint64_t n = n0; n <= n1; ++n) along_x ? cell(m, n) : cell(n, m);
    }
  }

 private:
  static std::uint64_t index(double v, double origin, double cell, std::uint64_t count) {
    const double q = std::floor((v - origin) / cell);
    if (!(q > 0.0)) return 0;
    return q >= static_cast<double>(count - 1) ? count - 1 : static_cast<std::uint64_t>(q);
  }
  std::uint64_t col_of(double x) const { return index(x, origin_x_, cell_, cols_); }
  std::uint64_t row_of(double y) const { return index(y, origin_y_, cell_, rows_); }

  double origin_x_ = 0.0, origin_y_ = 0.0, cell_ = 1.0, eps_ = 0.0;
  std::uint64_t cols_ = 1, rows_ = 1;
  std::vector<std::uint64_t> offsets_;
  std::vector<Vertex> items_;
};

}  // namespace

NearRings::NearRings(const std::vector<Polygon3D>& shells) {
  const std::size_t n = shells.size();
  unbounded_ = utils::par_map_index(n, [&](std::size_t i) -> std::uint8_t {
    for (const Coord3D& c : shells[i].exterior)
      if (!(std::fabs(c.x) <= kLargestNearCoordinate && std::fabs(c.y) <= kLargestNearCoordinate)) return 1;
    return 0;
  });
  const double largest = utils::par_reduce(
      n, 0.0,
      [&](std::size_t i) {
        double m = 0.0;
        if (unbounded_[i]) return m;
        for (const Coord3D& c : shells[i].exterior) m = std::fmax(m, std::fmax(std::fabs(c.x), std::fabs(c.y)));
        return m;
      },
      [](double a, double b) { return std::fmax(a, b); });
  // A shared edge leaves an end of one of the shared pieces within 1e-10 of the other ring's segment,
  // touching vertices are within 1e-10 of each other; both as the rules compute them, which errs by a
  // few units in the last place of the coordinates. The reach allows for all of it twice over.
  const double reach = 4e-10 + 128.0 * std::numeric_limits<double>::epsilon() * largest;
  const VertexGrid grid(shells, unbounded_, largest);
  // Per ring, the rings with a vertex within reach of one of its segments (a lone vertex as a point).
  const std::vector<std::vector<std::uint64_t>> found = utils::par_map_index(n, [&](std::size_t i) {
    std::vector<std::uint64_t> near;
    if (unbounded_[i]) return near;
    const std::vector<Coord3D>& ring = shells[i].exterior;
    const std::size_t pieces = ring.size() < 2 ? ring.size() : ring.size() - 1;
    for (std::size_t k = 0; k < pieces; ++k) {
      const Coord3D& a = ring[k];
      const Coord3D& b = ring[std::min(k + 1, ring.size() - 1)];
      grid.near_segment(a, b, reach, [&](const VertexGrid::Vertex& v) {
        if (v.ring != i && squared_distance_to_segment(Coord3D{v.x, v.y, 0.0}, a, b) <= reach * reach) {
          near.push_back(v.ring);
        }
      });
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    return near;
  });
  // Either ring's vertices may be the ones near the other's segments: both directions.
  near_.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::uint64_t j : found[i]) {
      near_[i].push_back(j);
      near_[j].push_back(i);
    }
  }
  utils::par_for_index(n, [&](std::size_t i) {
    std::sort(near_[i].begin(), near_[i].end());
    near_[i].erase(std::unique(near_[i].begin(), near_[i].end()), near_[i].end());
  });
}

bool NearRings::may_touch(std::uint64_t a, std::uint64_t b) const {
  if (unbounded_[a] || unbounded_[b]) return true;
  return std::binary_search(near_[a].begin(), near_[a].end(), b);
}

bool touch_policy_allows(TouchPolicy policy, const std::vector<Coord3D>& container,
                         const std::vector<Coord3D>& inner) {
  switch (policy) {
    case TouchPolicy::AllowEdgeShare: return true;
    case TouchPolicy::AllowPointTouchDisallowEdgeShare: return !rings_share_edge(container, inner);
    case TouchPolicy::TreatAnyTouchAsDisjoint:
      return !rings_share_edge(container, inner) && !any_vertices_touch(container, inner);
  }
  return true;
}

}  // namespace ringloom
