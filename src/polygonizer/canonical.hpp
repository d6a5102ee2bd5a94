// Canonical ring rotation and canonical order of the result lists.
#pragma once

#include <cstdint>
#include <vector>

#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// Rotates `ring` so it starts at its smallest vertex (x, then y, then z in IEEE 754 total order; first
// of equal smallest). A closed ring keeps its closing vertex equal to the new first; an open ring gets
// one appended. `ids` (one per edge), when given and not empty, is rotated by the same amount.
void canonicalize_ring(std::vector<Coord3D>& ring, std::vector<std::uint32_t>* ids);

// Sorts one polygon's holes (each with its id list) by area descending, with the lower-corner and
// vertex-count tie-breaks when `stable_tie_breaks` is set.
void order_holes(std::vector<std::vector<Coord3D>>& interiors,
                 std::vector<std::vector<std::uint32_t>>& interior_line_ids, bool stable_tie_breaks);

// The final canonical pass over the result lists; the caller runs it only when canonical_sort is set.
void apply_determinism(std::vector<Polygon3D>& polygons, std::vector<std::vector<Coord3D>>& dangles,
                       std::vector<std::vector<Coord3D>>& cut_edges,
                       std::vector<std::vector<Coord3D>>& invalid_rings, const DeterminismOptions& options);

}  // namespace ringloom
