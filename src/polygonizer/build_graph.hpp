// Preparation of the working segment list before the bulk load.
#pragma once

#include <vector>

#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// With node_input set: pre-snap, de-duplication, Z-order reorder and the chosen noder turn the
// working list into noded segments. This is the noding stage's seam into graph building.
std::vector<Line3D> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options);

}  // namespace ringloom
