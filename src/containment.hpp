// Which shell each hole belongs to, and which shells lie inside an odd number of others.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "index.hpp"
#include "options.hpp"
#include "types.hpp"
#include "utils/simd.hpp"

namespace ringloom {

// Per-call index of the shells: an R-tree over their rectangles, one SimdRing and one absolute area
// per shell (in shell order). Read-only once built; shared by the parallel hole search.
struct ContainmentForest {
  std::vector<std::optional<utils::SimdRing>> shell_rings;
  std::vector<std::optional<double>> shell_areas;
  RStarBackend shell_index;

  // Builds the forest over the shells' exteriors; a shell with an empty exterior gets no rectangle.
  explicit ContainmentForest(const std::vector<Polygon3D>& shells);

  // The smallest shell whose ring contains the hole's interior probe, whose area exceeds the hole's
  // by more than 1e-6 and which the touch policy allows; of equal areas the first the index yields.
  // None when no shell qualifies or the hole has no probe.
  std::optional<std::uint64_t> find_parent(const std::vector<Polygon3D>& shells,
                                           const std::vector<Coord3D>& hole, TouchPolicy policy) const;
};

// One keep flag per shell: false for a shell with an empty exterior or no interior probe, and for one
// lying inside an odd number of other shells (equal areas: the lower index counts as the container).
std::vector<bool> nesting_keep_flags(const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
                                     TouchPolicy policy);

}  // namespace ringloom
