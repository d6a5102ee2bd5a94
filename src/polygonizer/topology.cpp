#include "polygonizer/topology.hpp"

#include <algorithm>
#include <cmath>

#include "utils/parallel.hpp"

namespace ringloom {

namespace {

// min and max that ignore a NaN operand.
double min_ignoring_nan(double a, double b) { return std::fmin(a, b); }
double max_ignoring_nan(double a, double b) { return std::fmax(a, b); }

bool any_vertices_touch(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  for (const Coord3D& c : a) {
    for (const Coord3D& i : b) {
      const double dx = c.x - i.x;
      const double dy = c.y - i.y;
      if (dy * dy + dx * dx <= kTouchDistanceSquared) return true;
    }
  }
  return false;
}

}  // namespace

bool rings_share_edge(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  if (a.size() < 2 || b.size() < 2) return false;
  const double c0 = kTouchDistanceSquared;
  for (std::size_t k = 0; k + 1 < a.size(); ++k) {
    const Coord3D& ak = a[k];
    const double dx = a[k + 1].x - ak.x;
    const double dy = a[k + 1].y - ak.y;
    const double l2 = dx * dx + dy * dy;
    if (l2 <= c0) continue;
    for (std::size_t m = 0; m + 1 < b.size(); ++m) {
      const double vpx = b[m].x - ak.x, vpy = b[m].y - ak.y;
      const double vqx = b[m + 1].x - ak.x, vqy = b[m + 1].y - ak.y;
      const double cp = vpy * dx - vpx * dy;
      const double cq = vqy * dx - vqx * dy;
      if (!(cp * cp <= l2 * c0 && cq * cq <= l2 * c0)) continue;
      const double tp = (vpx * dx + vpy * dy) / l2;
      const double tq = (vqx * dx + vqy * dy) / l2;
      const double lo = max_ignoring_nan(min_ignoring_nan(tp, tq), 0.0);
      const double hi = min_ignoring_nan(max_ignoring_nan(tp, tq), 1.0);
      if (lo < hi && (hi - lo) * (hi - lo) * l2 > c0) return true;
    }
  }
  return false;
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

std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>> establish_topology(
    std::vector<Polygon3D> holes, const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
    const PolygonizerOptions& options) {
  const TouchPolicy policy = options.containment.touch_policy;
  const auto searches = utils::par_map(
      holes, [&](const Polygon3D& hole) { return forest.search_parent(shells, hole.exterior, policy); });
  std::vector<std::optional<std::uint64_t>> parents(holes.size());
  std::vector<std::size_t> ambiguous;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    if (searches[i].ambiguous) {
      ambiguous.push_back(i);
    } else {
      parents[i] = searches[i].parent;
    }
  }
  // Equal candidates are settled by the R-tree's hit order, so a forest without it hands those
  // holes to one that has it.
  if (!ambiguous.empty()) {
    std::vector<Polygon3D> unsettled;
    unsettled.reserve(ambiguous.size());
    for (const std::size_t i : ambiguous) unsettled.push_back(Polygon3D{holes[i].exterior, {}, {}, {}, {}});
    const ContainmentForest ordered(shells, HitOrder::RTree, ShellRingsFor{&unsettled});
    utils::par_for_index(ambiguous.size(), [&](std::size_t k) {
      parents[ambiguous[k]] = ordered.find_parent(shells, unsettled[k].exterior, policy);
    });
  }
  std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>> pairs;
  pairs.reserve(holes.size());
  for (std::size_t i = 0; i < holes.size(); ++i) pairs.emplace_back(parents[i], std::move(holes[i]));
  return pairs;
}

}  // namespace ringloom
