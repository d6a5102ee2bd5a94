// Which shell each hole belongs to, and which shells lie inside an odd number of others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "index.hpp"
#include "options.hpp"
#include "types.hpp"
#include "utils/simd.hpp"

namespace ringloom {

// What the forest's rectangle index must give: hits in the R-tree's order (the hole search takes the
// first of equal candidates), or only the set of hits (the nesting filter counts them).
enum class HitOrder { RTree, Any };

// Which shells of a forest get their SimdRing: all of them, or only those a search for the
// exteriors of `searched` can test.
struct ShellRingsFor {
  const std::vector<Polygon3D>* searched = nullptr;  // null: every shell
};

// Per-call index of the shells: an index over their rectangles, one SimdRing and one absolute area
// per shell (in shell order). Read-only once built; shared by the parallel searches.
struct ContainmentForest {
  std::vector<std::optional<utils::SimdRing>> shell_rings;
  std::vector<std::optional<double>> shell_areas;
  std::unique_ptr<const SpatialIndex2D> shell_index;

  // Builds the forest over the shells' exteriors; a shell with an empty exterior gets no rectangle.
  // With HitOrder::Any and every rectangle finite the index is a PackedBoxIndex (built in parallel),
  // or a ScanBoxIndex when `rings.searched` names only a handful of polygons; otherwise an
  // RStarBackend.
  // With `rings.searched` set, the forest serves searches for those polygons' exteriors alone: only
  // the shells that are a candidate for one of them (rectangles meet, area above the exterior's by
  // more than the threshold), which are all that search_parent and find_parent can test for them,
  // get their ring; the others' stays empty. Most shells of a large subdivision are no candidate.
  explicit ContainmentForest(const std::vector<Polygon3D>& shells, HitOrder order = HitOrder::RTree,
                             ShellRingsFor rings = {});

  HitOrder hit_order = HitOrder::RTree;  // the order the index really gives (RTree when it fell back)

  // The smallest shell whose ring contains the hole's interior probe, whose area exceeds the hole's
  // by more than 1e-6 and which the touch policy allows; of equal areas the first the R-tree yields.
  // None when no shell qualifies or the hole has no probe. Requires hit_order RTree.
  std::optional<std::uint64_t> find_parent(const std::vector<Polygon3D>& shells,
                                           const std::vector<Coord3D>& hole, TouchPolicy policy) const;

  // The same search with whatever index the forest has. `ambiguous` is set when the index gives
  // hits in no particular order and more than one shell of the smallest passing area qualifies:
  // the parent then depends on the R-tree's order and `parent` is not the answer.
  struct ParentSearch {
    std::optional<std::uint64_t> parent;
    bool ambiguous = false;
  };
  ParentSearch search_parent(const std::vector<Polygon3D>& shells, const std::vector<Coord3D>& hole,
                             TouchPolicy policy) const;
};

// One keep flag per shell: false for a shell with an empty exterior or no interior probe, and for one
// lying inside an odd number of other shells (equal areas: the lower index counts as the container).
// Once one shell's touch tests have cost more than `near_rings_from` vertex products, a NearRings
// index (built once, shared) first rules out the pairs that cannot touch; the flags are the same
// either way.
inline constexpr double kNearRingsFromCost = 1e6;
std::vector<bool> nesting_keep_flags(const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
                                     TouchPolicy policy, double near_rings_from = kNearRingsFromCost);

}  // namespace ringloom
