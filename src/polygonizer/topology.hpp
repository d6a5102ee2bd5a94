// The parallel hole-to-shell assignment: every hole's parent shell in the containment forest.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "containment.hpp"
#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// For every hole, in hole order: its parent shell (ContainmentForest::find_parent) and the hole, moved.
// Runs the searches in parallel; the result does not depend on scheduling.
std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>> establish_topology(
    std::vector<Polygon3D> holes, const ContainmentForest& forest, const std::vector<Polygon3D>& shells,
    const PolygonizerOptions& options);

}  // namespace ringloom
