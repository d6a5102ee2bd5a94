#include "containment.hpp"

#include <tbb/collaborative_call_once.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "error.hpp"
#include "containment/interior_probe.hpp"
#include "containment/ring_area.hpp"
#include "containment/ring_envelope.hpp"
#include "containment/touch_rules.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

namespace {

std::vector<IndexedEnvelope> shell_envelopes(const std::vector<Polygon3D>& shells) {
  std::vector<IndexedEnvelope> entries = utils::par_map_index(shells.size(), [&](std::size_t k) {
    return shells[k].exterior.empty() ? IndexedEnvelope{} : ring_envelope(shells[k].exterior, k);
  });
  // Shells with an empty exterior get no rectangle; the others keep shell order.
  const bool any_empty = utils::par_reduce(
      shells.size(), false, [&](std::size_t k) { return shells[k].exterior.empty(); },
      [](bool a, bool b) { return a || b; });
  if (!any_empty) return entries;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < shells.size(); ++k) {
    if (!shells[k].exterior.empty()) entries[kept++] = entries[k];
  }
  entries.resize(kept);
  return entries;
}

void query_ring(const SpatialIndex2D& index, const std::vector<Coord3D>& ring, std::vector<std::uint64_t>& out) {
  const IndexedEnvelope q = ring_envelope(ring);
  index.locate_in_envelope_intersecting(q.min_x, q.min_y, q.max_x, q.max_y, out);
}

// A hole's parent must exceed the hole's area by more than this threshold.
double parent_area_threshold(const std::vector<Coord3D>& hole) {
  return (hole.size() >= 3 ? std::fabs(signed_ring_area(hole)) : 0.0) + 1e-6;
}

// Whether a shell of this area can be the parent of a hole with this threshold at all.
bool area_passes(const std::optional<double>& area, double threshold) {
  return area && *area > threshold && *area < std::numeric_limits<double>::max();
}

bool ring_contains(const std::optional<utils::SimdRing>& ring, const Coord2D& p) {
  return ring && ring->len != 0 && ring->contains(p.x, p.y);
}


// Up to this many searched rings, a forest without R-tree order scans the rectangles instead of
// building an index over them (one scan costs about what building takes per rectangle).
constexpr std::size_t kScannedSearches = 8;

// The index over the shells' rectangles, and the hit order it really gives. `searches` is the
// number of rings that will be searched for (the largest size_t when not known).
std::pair<std::unique_ptr<const SpatialIndex2D>, HitOrder> shell_index_of(const std::vector<Polygon3D>& shells,
                                                                         HitOrder order, std::size_t searches) {
  std::vector<IndexedEnvelope> entries = shell_envelopes(shells);
  const auto finite = [](const IndexedEnvelope& e) {
    return std::isfinite(e.min_x) && std::isfinite(e.min_y) && std::isfinite(e.max_x) && std::isfinite(e.max_y);
  };
  if (order == HitOrder::Any && std::all_of(entries.begin(), entries.end(), finite)) {
    if (searches <= kScannedSearches) {
      return {std::make_unique<const ScanBoxIndex>(std::move(entries)), HitOrder::Any};
    }
    return {std::make_unique<const PackedBoxIndex>(std::move(entries)), HitOrder::Any};
  }
  return {std::make_unique<const RStarBackend>(entries), HitOrder::RTree};
}

}  // namespace

ContainmentForest::ContainmentForest(const std::vector<Polygon3D>& shells, HitOrder order, ShellRingsFor rings)
    : shell_areas(utils::par_map(
          shells, [](const Polygon3D& s) { return std::optional<double>(absolute_ring_area(s.exterior)); })) {
  const std::size_t searches =
      rings.searched != nullptr ? rings.searched->size() : std::numeric_limits<std::size_t>::max();
  auto [index, real_order] = shell_index_of(shells, order, searches);
  shell_index = std::move(index);
  hit_order = real_order;
  // The shells the searches can test: the hits of a searched exterior's rectangle query whose area
  // passes that exterior's threshold.
  std::vector<std::uint8_t> wanted;
  if (rings.searched != nullptr) {
    wanted = utils::par_vector<std::uint8_t>(shells.size(), 0);
    utils::par_for_index(rings.searched->size(), [&](std::size_t h) {
      const std::vector<Coord3D>& exterior = (*rings.searched)[h].exterior;
      if (exterior.empty()) return;
      utils::ScratchLease<std::uint64_t, struct ForestHits> hits_lease;
      std::vector<std::uint64_t>& hits = hits_lease.list();
      query_ring(*shell_index, exterior, hits);
      const double threshold = parent_area_threshold(exterior);
      for (const std::uint64_t k : hits) {
        if (area_passes(shell_areas[k], threshold)) {
          std::atomic_ref<std::uint8_t>(wanted[k]).store(1, std::memory_order_relaxed);
        }
      }
    });
  }
  shell_rings = utils::par_map_index(shells.size(), [&](std::size_t k) {
    if (!wanted.empty() && wanted[k] == 0) return std::optional<utils::SimdRing>();
    return std::optional<utils::SimdRing>(utils::SimdRing::new_3d(shells[k].exterior));
  });
}

std::optional<std::uint64_t> ContainmentForest::find_parent(const std::vector<Polygon3D>& shells,
                                                            const std::vector<Coord3D>& hole,
                                                            TouchPolicy policy) const {
  check_invariant(hit_order == HitOrder::RTree, "find_parent needs the forest's R-tree order");
  return search_parent(shells, hole, policy).parent;
}

ContainmentForest::ParentSearch ContainmentForest::search_parent(const std::vector<Polygon3D>& shells,
                                                                 const std::vector<Coord3D>& hole,
                                                                 TouchPolicy policy) const {
  if (hole.empty()) return {};
  utils::ScratchLease<std::uint64_t, struct ParentCandidates> candidates_lease;
  std::vector<std::uint64_t>& candidates = candidates_lease.list();
  query_ring(*shell_index, hole, candidates);
  const auto probe = guaranteed_interior_probe(hole);
  if (!probe) return {};

  // The parent is the passing candidate of smallest area, the first the index yields among equal
  // areas. Taking the candidates by (area, query position) and stopping at the first that passes
  // gives exactly that, and spares the containment tests of every larger shell (deeply nested input
  // has thousands of them per hole).
  const double threshold = parent_area_threshold(hole);
  struct Candidate {
    double area;
    std::size_t position;
    std::uint64_t shell;
  };
  utils::ScratchLease<Candidate, struct ParentsByArea> by_area_lease;
  std::vector<Candidate>& by_area = by_area_lease.list();
  by_area.clear();
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const std::uint64_t k = candidates[position];
    const auto& area = shell_areas.at(k);
    if (!area_passes(area, threshold)) continue;
    by_area.push_back({*area, position, k});
  }
  // Taken from a heap in (area, position) order: the first candidates usually settle the search,
  // so the rest are never ordered.
  const auto later = [](const Candidate& a, const Candidate& b) {
    return a.area != b.area ? a.area > b.area : a.position > b.position;
  };
  std::make_heap(by_area.begin(), by_area.end(), later);
  const auto next = [&] {
    std::pop_heap(by_area.begin(), by_area.end(), later);
    const Candidate c = by_area.back();
    by_area.pop_back();
    return c;
  };
  const auto passes = [&](const Candidate& c) {
    return ring_contains(shell_rings.at(c.shell), *probe) && touch_policy_allows(policy, shells.at(c.shell).exterior, hole);
  };
  while (!by_area.empty()) {
    const Candidate c = next();
    if (!passes(c)) continue;
    if (hit_order == HitOrder::Any) {
      while (!by_area.empty() && by_area.front().area == c.area) {
        if (passes(next())) return ParentSearch{std::nullopt, true};
      }
    }
    return ParentSearch{c.shell, false};
  }
  return {};
}

namespace {

// The near-ring index of the shells, built by the first search that asks for it and shared by all;
// searches that ask while it is being built join in building it (in isolation, so no thread picks up
// another search meanwhile).
class LazyNearRings {
 public:
  explicit LazyNearRings(const std::vector<Polygon3D>& shells) : shells_(shells) {}

  const NearRings& get() {
    tbb::collaborative_call_once(once_, [&] {
      near_.emplace(shells_);
      ready_.store(true, std::memory_order_release);
    });
    return *near_;
  }

  // The index when some search has built it already, else null.
  const NearRings* if_built() const { return ready_.load(std::memory_order_acquire) ? &*near_ : nullptr; }

 private:
  const std::vector<Polygon3D>& shells_;
  tbb::collaborative_once_flag once_;
  std::atomic<bool> ready_{false};
  std::optional<NearRings> near_;
};

}  // namespace

std::vector<bool> nesting_keep_flags(const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
                                     TouchPolicy policy, double near_rings_from) {
  // A touch test scans both rings against each other. Where the shells nest deep (contour-like line
  // work) the pairs to test grow with the square of the shells, so once one shell's tests have cost
  // more than near_rings_from vertex products the near-ring index is built, and from then on it
  // tells first which pairs cannot touch.
  LazyNearRings near(shells);
  // Each shell's depth is found on its own, in parallel: the forest is read-only.
  const std::vector<std::uint8_t> kept = utils::par_map_index(shells.size(), [&](std::size_t i) -> std::uint8_t {
    if (shells[i].exterior.empty()) return 0;
    const auto probe = guaranteed_interior_probe(shells[i].exterior);
    if (!probe) return 0;
    utils::ScratchLease<std::uint64_t, struct NestingCandidates> candidates_lease;
    std::vector<std::uint64_t>& candidates = candidates_lease.list();
    query_ring(*forest.shell_index, shells[i].exterior, candidates);
    const auto& ai = forest.shell_areas.at(i);
    std::uint32_t depth = 0;
    double touch_cost = 0.0;
    for (std::uint64_t j : candidates) {
      if (j == i) continue;
      const auto& aj = forest.shell_areas.at(j);
      // The area test is the cheapest of the three conditions, so it goes first.
      if (!ai || !aj) continue;
      if (!(*aj > *ai || (j < i && std::fabs(*aj - *ai) < 1e-9))) continue;
      if (!ring_contains(forest.shell_rings.at(j), *probe)) continue;
      if (policy != TouchPolicy::AllowEdgeShare) {
        touch_cost += static_cast<double>(shells[j].exterior.size()) * static_cast<double>(shells[i].exterior.size());
        const NearRings* index = near.if_built();
        if (index == nullptr && touch_cost > near_rings_from) index = &near.get();
        if ((!index || index->may_touch(j, i)) &&
            !touch_policy_allows(policy, shells.at(j).exterior, shells[i].exterior)) {
          continue;
        }
      }
      ++depth;
    }
    return depth % 2 == 1 ? 0 : 1;
  });
  return std::vector<bool>(kept.begin(), kept.end());
}

}  // namespace ringloom
