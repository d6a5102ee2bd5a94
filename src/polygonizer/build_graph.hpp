// Preparation of the working segment list before the bulk load.
#pragma once

#include <vector>

#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// With node_input set: turns the working list into noded segments. Sorts it by start point and drops
// adjacent exact duplicates (all six coordinates; the first keeps its line id), reorders it by the
// Z-order key of the start points, then runs the snap noder (options' grid size and strategy, pass
// limit 10), also on an empty list. The result depends only on the input, not on the workers.
// The pre-snap (pre_snap_tolerance > 0 with segments) and the Advanced backend are not available in
// this build: asking for either throws Fault rather than running without it.
std::vector<Line3D> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options);

}  // namespace ringloom
