#include "polygonizer/build_graph.hpp"

#include "error.hpp"
#include "polygonizer.hpp"

namespace ringloom {

std::vector<Line3D> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options) {
  (void)working;
  (void)options;
  // The noders are not part of this build yet: asking for noding is a fault rather than a silent
  // run over unnoded line work.
  throw Fault("input noding (node_input) is not available in this build");
}

Status Polygonizer::build_graph() {
  if (!dirty) return Unit{};
  copy_mirrors_into_options();
  std::vector<Line3D> working = segments;
  if (options.node_input) working = node_segments(std::move(working), options);
  graph.bulk_load(working);
  dirty = false;
  return Unit{};
}

}  // namespace ringloom
