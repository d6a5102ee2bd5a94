// The engine object of one call and its driver.
#pragma once

#include <optional>
#include <vector>

#include "diagnostics.hpp"
#include "error.hpp"
#include "graph/planar_graph.hpp"
#include "options.hpp"
#include "containment/ring_area.hpp"
#include "types.hpp"

namespace ringloom {

// The result of one Polygonizer::polygonize call.
struct PolygonizerResult {
  std::vector<Polygon3D> polygons;
  std::vector<std::vector<Coord3D>> dangles;        // one [start, end] line per removed dangle edge
  std::vector<std::vector<Coord3D>> cut_edges;      // one [start, end] line per cut edge (one face on both sides)
  std::vector<std::vector<Coord3D>> invalid_rings;  // closed vertex lists of the kept invalid rings
  std::optional<PolygonizerDiagnostics> diagnostics;  // present only when diagnostics are enabled
};

// One engine run: construct with the options, add_segments once, polygonize once, drop.
// The mirror members repeat the main settings and win over `options`: build_graph and polygonize
// copy them into `options` first.
class Polygonizer {
 public:
  explicit Polygonizer(PolygonizerOptions options);

  // Appends the segments in order and marks the graph for (re)building, also for an empty list.
  void add_segments(std::vector<Line3D> segments);

  // Builds the planar graph from `segments` (noding them first when node_input is set) unless the
  // graph is up to date. InvalidGeometry, with the graph left as it was, when a coordinate would snap
  // beyond the float range or the coordinates span more than kMaxCoordinateSpan (build_graph.hpp).
  // Without noding the graph takes `segments` over: they are left empty once it is built.
  Status build_graph();

  // Runs the whole pipeline: graph, edge order, dangles, rings, classification, containment,
  // invalid rings, assembly, canonical order and diagnostics. Returns only build_graph's errors;
  // a broken invariant throws Fault. The graph is released once its rings are traced (without
  // noding its segments go back to `segments`), and the next build_graph makes it again: a second
  // call gives the same result.
  Result<PolygonizerResult> polygonize();

  graph::PlanarGraph graph;
  PolygonizerOptions options;
  std::vector<Line3D> segments;
  double snap_grid_size;
  bool diagnostics_enabled;
  bool report_mode;
  bool node_input;
  bool extract_only_polygonal;
  bool canonical_sort;
  bool canonical_ring_rotation;
  bool stable_tie_breaks;
  bool dirty = false;

 private:
  void copy_mirrors_into_options();

  // Frees the traced graph's storage. Without noding the graph holds the only copy of the segments:
  // they are handed back to `segments`, ahead of any put there since. Either way build_graph then
  // rebuilds the graph from `segments`, dirty or not.
  void release_graph();

  bool graph_released_ = false;
};

}  // namespace ringloom
