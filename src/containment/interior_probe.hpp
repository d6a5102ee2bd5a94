// A point strictly inside a ring, found near one of its convex corners.
#pragma once

#include <optional>
#include <vector>

#include "types.hpp"

namespace ringloom {

// For a closed ring of at least 4 points with finite |signed area| >= 1e-12: a point a tiny step
// (1e-9 of the bounding-box diagonal, at least 1e-10) inside the first convex corner whose bisector
// point tests inside; the ring's first vertex when no candidate tests inside. None for fewer than 4
// points or a non-finite or smaller area.
std::optional<Coord2D> guaranteed_interior_probe(const std::vector<Coord3D>& ring);

}  // namespace ringloom
