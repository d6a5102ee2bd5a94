/*
 * Finds each hole's parent shell in two passes. All holes are searched in parallel against
 * `forest`, and clear results are stored at once. Holes whose search comes back ambiguous are
 * searched again in a second forest built over the shells with R-tree hit order, which is given
 * only those holes' exteriors. Each hole is then moved into a pair with its parent, in hole order,
 * so scheduling cannot change the result.
 */
#include "polygonizer/topology.hpp"

#include "utils/parallel.hpp"

namespace ringloom {

std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>> establish_topology(
    std::vector<Polygon3D> holes, const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
    const PolygonizerOptions& options) {
  const TouchPolicy policy = options.containment.touch_policy;
  const auto searches = utils::par_map(
      holes, [&](const Polygon3D& hole) { return forest.search_parent(shells, hole.exterior, policy); });
  // Slots of ambiguous holes stay empty until the second pass fills them.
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
    // The exterior is copied, not moved, because every hole is still moved whole into the result
    // below.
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
