// Canonical ring rotation and canonical order of the result lists.
//
// Every float key is compared in the IEEE 754 total order (float_order.hpp): -0.0 before +0.0, a
// positive NaN after +inf. Vertices compare by x, then y, then z. The area key of a ring is
// |signed_ring_area| (0.0 below 3 vertices; a NaN x or y gives a positive NaN, the largest key). The
// lower corner of a vertex list is the running minimum of x and of y, started at the first vertex and
// replaced only by a strictly smaller value (ordinary comparison, so NaN after the first vertex is
// passed over); (0.0, 0.0) for an empty list. Keys are computed once per element; elements are moved,
// never copied. All sorts are stable, so elements equal in every key keep their input order and the
// result depends on the input alone.
#pragma once

#include <cstdint>
#include <vector>

#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// Rotates `ring` so it starts at its smallest vertex (first of equal smallest). Rings of fewer than 2
// vertices and closed rings of 2 are unchanged. A ring is closed when its first and last vertices are
// equal coordinate by coordinate, by ordinary float equality (-0.0 equals +0.0) or bit for bit (so a
// NaN repeated exactly, as in every traced ring, still closes it); a closed ring keeps its closing vertex equal to
// the new first; an open ring whose smallest vertex is not first gets a copy of the new first appended.
// `ids` (one per edge), when given and not empty, is rotated left by the same amount modulo its length.
void canonicalize_ring(std::vector<Coord3D>& ring, std::vector<std::uint32_t>* ids);

// Sorts one polygon's holes, each with its id list, by area key descending; with `stable_tie_breaks`
// then by lower corner x, lower corner y and vertex count ascending. Precondition: the two lists have
// equal length (a mismatch is a broken invariant and throws Fault, leaving both lists unchanged).
void order_holes(std::vector<std::vector<Coord3D>>& interiors,
                 std::vector<std::vector<std::uint32_t>>& interior_line_ids, bool stable_tie_breaks);

// The final canonical pass; the caller runs it only when canonical_sort is set. In order: polygons by
// exterior area key descending (tie-breaks: lower corner x, y, interior count); with
// canonical_ring_rotation, dangles and cut edges of 2+ vertices whose last vertex is smaller than the
// first are reversed and invalid rings are rotated by canonicalize_ring; with stable_tie_breaks,
// dangles and cut edges sorted by lower corner x, y, vertex count (otherwise left in their order);
// invalid rings by area key descending (tie-breaks: lower corner x, y, vertex count).
void apply_determinism(std::vector<Polygon3D>& polygons, std::vector<std::vector<Coord3D>>& dangles,
                       std::vector<std::vector<Coord3D>>& cut_edges,
                       std::vector<std::vector<Coord3D>>& invalid_rings, const DeterminismOptions& options);

}  // namespace ringloom
