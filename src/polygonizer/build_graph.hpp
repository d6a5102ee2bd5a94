// Preparation of the working segment list before the bulk load.
#pragma once

#include <vector>

#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// With node_input set: turns the working list into noded segments. Pre-snaps it to its reference
// vertices when pre_snap_tolerance > 0 (not NaN) and it is not empty, sorts it by start point and drops
// adjacent exact duplicates (all six coordinates; the first keeps its line id), reorders it by the
// Z-order key of the start points, then runs the backend's noder, also on an empty list: the sweep-line
// noder for Advanced, otherwise the snap noder (options' grid size and strategy, pass limit 10). The
// result depends only on the input, not on the workers.
std::vector<Line3D> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options);

}  // namespace ringloom
