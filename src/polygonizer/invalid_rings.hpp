// Filtering of the invalid rings before they are reported.
#pragma once

#include <vector>

#include "types.hpp"

namespace ringloom {

// Keeps, by ascending bounding-box area, every finite invalid ring whose polygon contains (DE-9IM
// T*****FF*) neither an already kept ring nor any shell exterior; rings with a non-finite x or y pass
// through untouched after them, in input order, and are never handed to the geometry library.
// Returns the kept rings, moved out of the list. Shells are read only by their exteriors, and
// converted only when some finite ring is tested. Rings of equal bounding-box area are taken in input
// order (stable sort).
//
// A ring whose polygon has an empty interior (ring_interior_is_empty) contains nothing and is kept
// without a test; so is one the geometry library cannot build (fewer than 4 points, not closed). The
// other rings are tested only against the kept rings and shells that a rectangle index finds inside
// their bounding box, which containment implies. Cost: near-linear in the rings and shells plus the
// relate calls of those candidate pairs.
std::vector<std::vector<Coord3D>> process_invalid_rings(std::vector<std::vector<Coord3D>> invalid_rings,
                                                        const std::vector<Polygon3D>& shells);

// True when the closed ring provably bounds no area, so that its polygon has an empty interior:
// every edge of non-zero length is walked as often in one direction as in the other (a bridge walked
// out and back, a tree walked round, a cycle walked both ways), or all its points lie on one line by
// the exact orientation predicate. The collinearity test is made only where every non-zero x and y
// has a magnitude in [2^-100, 2^100], where the predicate's sign is exact; elsewhere only the edge
// test decides. Points are equal when their x and y are (so -0.0 equals +0.0). An empty ring has an
// empty interior. False means "not shown empty": a sliver of tiny but non-zero area, or a bow-tie
// whose signed area is zero, bounds area.
bool ring_interior_is_empty(const std::vector<Coord2D>& ring);

}  // namespace ringloom
