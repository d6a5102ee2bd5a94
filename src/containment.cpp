#include "containment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "polygonizer/interior_probe.hpp"
#include "polygonizer/ring_area.hpp"
#include "polygonizer/topology.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

namespace {

IndexedEnvelope envelope_of(const std::vector<Coord3D>& ring, std::uint64_t index) {
  IndexedEnvelope e{ring[0].x, ring[0].y, ring[0].x, ring[0].y, index};
  for (const Coord3D& c : ring) {
    e.min_x = std::min(e.min_x, c.x);
    e.min_y = std::min(e.min_y, c.y);
    e.max_x = std::max(e.max_x, c.x);
    e.max_y = std::max(e.max_y, c.y);
  }
  return e;
}

std::vector<IndexedEnvelope> shell_envelopes(const std::vector<Polygon3D>& shells) {
  std::vector<IndexedEnvelope> entries;
  entries.reserve(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    if (!shells[k].exterior.empty()) entries.push_back(envelope_of(shells[k].exterior, k));
  }
  return entries;
}

void query_ring(const SpatialIndex2D& index, const std::vector<Coord3D>& ring, std::vector<std::uint64_t>& out) {
  const IndexedEnvelope q = envelope_of(ring, 0);
  index.locate_in_envelope_intersecting(q.min_x, q.min_y, q.max_x, q.max_y, out);
}

bool ring_contains(const std::optional<utils::SimdRing>& ring, const Coord2D& p) {
  return ring && ring->len != 0 && ring->contains(p.x, p.y);
}

}  // namespace

ContainmentForest::ContainmentForest(const std::vector<Polygon3D>& shells)
    : shell_rings(utils::par_map(shells,
                                 [](const Polygon3D& s) {
                                   return std::optional<utils::SimdRing>(utils::SimdRing::new_3d(s.exterior));
                                 })),
      shell_areas(utils::par_map(
          shells, [](const Polygon3D& s) { return std::optional<double>(absolute_ring_area(s.exterior)); })),
      shell_index(shell_envelopes(shells)) {}

std::optional<std::uint64_t> ContainmentForest::find_parent(const std::vector<Polygon3D>& shells,
                                                            const std::vector<Coord3D>& hole,
                                                            TouchPolicy policy) const {
  if (hole.empty()) return std::nullopt;
  thread_local std::vector<std::uint64_t> candidates;
  query_ring(shell_index, hole, candidates);
  const auto probe = guaranteed_interior_probe(hole);
  if (!probe) return std::nullopt;

  // The parent is the passing candidate of smallest area, the first the index yields among equal
  // areas. Taking the candidates by (area, query position) and stopping at the first that passes
  // gives exactly that, and spares the containment tests of every larger shell (deeply nested input
  // has thousands of them per hole).
  const double threshold = (hole.size() >= 3 ? std::fabs(signed_ring_area(hole)) : 0.0) + 1e-6;
  struct Candidate {
    double area;
    std::size_t position;
    std::uint64_t shell;
  };
  thread_local std::vector<Candidate> by_area;
  by_area.clear();
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const std::uint64_t k = candidates[position];
    const auto& area = shell_areas.at(k);
    if (!area || !(*area > threshold) || !(*area < std::numeric_limits<double>::max())) continue;
    by_area.push_back({*area, position, k});
  }
  std::sort(by_area.begin(), by_area.end(), [](const Candidate& a, const Candidate& b) {
    return a.area != b.area ? a.area < b.area : a.position < b.position;
  });
  for (const Candidate& c : by_area) {
    if (!ring_contains(shell_rings.at(c.shell), *probe)) continue;
    if (!touch_policy_allows(policy, shells.at(c.shell).exterior, hole)) continue;
    return c.shell;
  }
  return std::nullopt;
}

std::vector<bool> nesting_keep_flags(const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
                                     TouchPolicy policy) {
  const std::size_t n = shells.size();
  std::vector<bool> keep(n, true);
  std::vector<std::uint32_t> depth(n, 0);
  std::vector<std::optional<Coord2D>> probes;
  probes.reserve(n);
  for (const Polygon3D& s : shells) probes.push_back(guaranteed_interior_probe(s.exterior));

  std::vector<std::uint64_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (shells[i].exterior.empty()) {
      keep[i] = false;
      continue;
    }
    query_ring(forest.shell_index, shells[i].exterior, candidates);
    if (!probes[i]) {
      keep[i] = false;
      continue;
    }
    for (std::uint64_t j : candidates) {
      if (j == i) continue;
      if (!ring_contains(forest.shell_rings.at(j), *probes[i])) continue;
      const auto& ai = forest.shell_areas.at(i);
      const auto& aj = forest.shell_areas.at(j);
      if (!ai || !aj) continue;
      if (!(*aj > *ai || (j < i && std::fabs(*aj - *ai) < 1e-9))) continue;
      if (!touch_policy_allows(policy, shells.at(j).exterior, shells[i].exterior)) continue;
      ++depth[i];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i] && depth[i] % 2 == 1) keep[i] = false;
  }
  return keep;
}

}  // namespace ringloom
