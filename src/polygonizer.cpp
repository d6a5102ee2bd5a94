#include "polygonizer.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <utility>

#include "containment.hpp"
#include "graph/chain_graph.hpp"
#include "polygonizer/canonical.hpp"
#include "polygonizer/invalid_rings.hpp"
#include "polygonizer/topology.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kInvalidAreaThreshold = 1e-9;
constexpr double kNetAreaThreshold = 1e-6;

// Time since `start`, as whole seconds and nanoseconds; a negative difference counts as zero.
Duration elapsed_since(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  if (ns <= 0) return Duration{};
  return Duration{static_cast<std::uint64_t>(ns / 1'000'000'000),
                  static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

enum class RingClass { Shell = 0, Hole = 1, Invalid = 2 };

// Ring: a vertex list, or a view of a traced ring (graph::TracedRings::Vertices).
template <typename Ring>
RingClass classify(const Ring& ring) {
  if (ring.size() < 3) return RingClass::Invalid;
  const double a = signed_ring_area(ring);
  if (!std::isfinite(a) || std::fabs(a) < kInvalidAreaThreshold) return RingClass::Invalid;
  return a > 0 ? RingClass::Shell : RingClass::Hole;
}

std::vector<std::uint64_t> boundary_line_ids(const Polygon3D& polygon) {
  std::vector<std::uint64_t> ids;
  for (std::uint32_t id : polygon.exterior_line_ids) {
    if (id != 0) ids.push_back(id);
  }
  for (const auto& ring_ids : polygon.interior_line_ids) {
    for (std::uint32_t id : ring_ids) {
      if (id != 0) ids.push_back(id);
    }
  }
  if (ids.size() >= 2) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return ids;
}

double net_area(const Polygon3D& polygon) {
  double net = absolute_ring_area(polygon.exterior);
  for (const auto& ring : polygon.interiors) net -= absolute_ring_area(ring);
  return net;
}

// The nesting filter's outcome: the shells whose flag is false go, together with the holes that
// chose them as parent (those are neither kept nor unassigned); the other shells keep their order
// and the remaining holes' parent indices follow them.
void drop_nested_shells(const std::vector<bool>& keep, std::vector<Polygon3D>& shells,
                        std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>>& hole_parents) {
  if (std::find(keep.begin(), keep.end(), false) == keep.end()) return;
  std::vector<std::uint64_t> new_index(shells.size(), 0);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < shells.size(); ++i) {
    if (!keep[i]) continue;
    new_index[i] = kept;
    if (kept != i) shells[kept] = std::move(shells[i]);
    ++kept;
  }
  std::size_t kept_holes = 0;
  for (std::size_t h = 0; h < hole_parents.size(); ++h) {
    auto& [parent, hole] = hole_parents[h];
    if (parent) {
      if (!keep[*parent]) continue;
      parent = new_index[*parent];
    }
    if (kept_holes != h) hole_parents[kept_holes] = std::move(hole_parents[h]);
    ++kept_holes;
  }
  shells.resize(kept);
  hole_parents.resize(kept_holes);
}

// The traced rings by class (signed area), each list in walk order. Shells and holes become
// polygons with their line ids; of an invalid ring only its vertices are ever reported, so it stays
// a vertex list (a polygon per ring would cost its empty hole and id lists many times over where
// the input leaves millions of invalid rings).
struct RingsByClass {
  std::vector<Polygon3D> shells;
  std::vector<Polygon3D> holes;
  std::vector<std::vector<Coord3D>> invalid;
};

// The signed areas are independent of each other and computed in parallel, from the traced rings
// where they lie; each ring then goes to its list at its rank among the rings of its class (walk
// order within every list), made there from the traced rings in parallel, one class after the
// other. The traced rings are freed before this returns, so they and the lists made from them are
// held together only here.
RingsByClass classify_rings(graph::TracedRings rings) {
  const std::vector<RingClass> classes =
      utils::par_map_index(rings.size(), [&](std::size_t r) { return classify(rings.vertices_of(r)); });
  constexpr std::size_t kClassBlock = 1 << 14;
  const auto in_class = [&](RingClass c) { return [&classes, c](std::size_t r) { return classes[r] == c; }; };
  const auto polygons_of = [&](RingClass c) {
    return utils::par_compact<Polygon3D>(rings.size(), kClassBlock, in_class(c), [&](std::size_t r) {
      Polygon3D polygon;
      polygon.exterior = rings.vertex_list(r);
      polygon.exterior_line_ids = rings.line_id_list(r);
      return polygon;
    });
  };
  RingsByClass by_class{polygons_of(RingClass::Shell), polygons_of(RingClass::Hole), {}};
  by_class.invalid = utils::par_compact<std::vector<Coord3D>>(
      rings.size(), kClassBlock, in_class(RingClass::Invalid), [&](std::size_t r) { return rings.vertex_list(r); });
  rings = {};
  return by_class;
}

// Each hole with its parent shell (none: unassigned), in hole order, and the unassigned holes'
// count and area.
struct HoleAssignment {
  std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>> parents;
  std::uint64_t unassigned_count = 0;
  double unassigned_area = +0.0;
};

// Every hole looks for its parent among all shells, the nested ones included (an island in a lake
// must not hand the lake's hole to the shell around the lake); then the nesting filter, when asked
// for, drops nested shells with the holes that chose them. The forest serves only the nesting
// filter and the hole search: without either it is not built, and it is gone when this returns.
HoleAssignment assign_holes(std::vector<Polygon3D> holes, std::vector<Polygon3D>& shells,
                            const PolygonizerOptions& options) {
  HoleAssignment assigned;
  if (holes.empty() && !(options.extract_only_polygonal && !shells.empty())) return assigned;
  // The nesting filter counts hits and the hole search settles equal candidates itself, so the
  // forest may use the index that is quickest to build. Without the nesting filter, which tests
  // shells against shells, only the shells the holes can reach need their rings.
  const bool nesting = options.extract_only_polygonal && !shells.empty();
  ContainmentForest forest(shells, HitOrder::Any, nesting ? ShellRingsFor{} : ShellRingsFor{&holes});
  const std::size_t hole_total = holes.size();
  assigned.parents = establish_topology(std::move(holes), forest, shells, options);
  check_invariant(assigned.parents.size() == hole_total, "hole search did not yield one result per hole");
  for (const auto& [parent, hole] : assigned.parents) {
    if (parent) {
      check_invariant(*parent < shells.size(), "hole parent index outside the shell list");
    } else {
      ++assigned.unassigned_count;
      assigned.unassigned_area += absolute_ring_area(hole.exterior);
    }
  }
  if (nesting) {
    drop_nested_shells(nesting_keep_flags(forest, shells, options.containment.touch_policy), shells, assigned.parents);
  }
  utils::par_release(forest.shell_rings);  // two lists per shell: freed in parallel
  return assigned;
}

// Each shell's holes, in hole order.
void attach_holes(std::vector<Polygon3D>& shells,
                  std::vector<std::pair<std::optional<std::uint64_t>, Polygon3D>> hole_parents) {
  for (auto& [parent, hole] : hole_parents) {
    if (!parent) continue;
    shells[*parent].interiors.push_back(std::move(hole.exterior));
    shells[*parent].interior_line_ids.push_back(std::move(hole.exterior_line_ids));
  }
}

// The polygons: each finished on its own, in parallel (canonical rotation, hole order, provenance),
// then those with a net area above the threshold, in shell order.
std::vector<Polygon3D> assemble_polygons(std::vector<Polygon3D> shells, const PolygonizerOptions& options) {
  const std::vector<std::uint8_t> keep = utils::par_map_index(shells.size(), [&](std::size_t k) -> std::uint8_t {
    Polygon3D& polygon = shells[k];
    if (options.determinism.canonical_ring_rotation) {
      canonicalize_ring(polygon.exterior, &polygon.exterior_line_ids);
      const std::size_t pairs = std::min(polygon.interiors.size(), polygon.interior_line_ids.size());
      for (std::size_t h = 0; h < pairs; ++h) canonicalize_ring(polygon.interiors[h], &polygon.interior_line_ids[h]);
    }
    if (options.determinism.canonical_sort) {
      order_holes(polygon.interiors, polygon.interior_line_ids, options.determinism.stable_tie_breaks);
    }
    if (options.provenance.enabled) {
      PolygonProvenance provenance;
      if (options.provenance.include_boundary_line_ids) provenance.boundary_line_ids = boundary_line_ids(polygon);
      provenance.input_profile_id = options.input_profile_id;
      polygon.provenance = std::move(provenance);
    }
    return net_area(polygon) > kNetAreaThreshold ? 1 : 0;
  });
  // Stable in-place compaction: the kept polygons keep their shell order.
  std::size_t kept_count = 0;
  for (std::size_t k = 0; k < shells.size(); ++k) {
    if (!keep[k]) continue;
    if (kept_count != k) shells[kept_count] = std::move(shells[k]);
    ++kept_count;
  }
  shells.resize(kept_count);
  return shells;
}

}  // namespace

Polygonizer::Polygonizer(PolygonizerOptions opts)
    : options(std::move(opts)),
      snap_grid_size(options.snap_grid_size),
      diagnostics_enabled(options.diagnostics.enabled),
      report_mode(options.diagnostics.report_mode),
      node_input(options.node_input),
      extract_only_polygonal(options.extract_only_polygonal),
      canonical_sort(options.determinism.canonical_sort),
      canonical_ring_rotation(options.determinism.canonical_ring_rotation),
      stable_tie_breaks(options.determinism.stable_tie_breaks) {}

void Polygonizer::add_segments(std::vector<Line3D> more) {
  if (segments.empty()) {
    segments = std::move(more);
  } else {
    segments.insert(segments.end(), more.begin(), more.end());
  }
  dirty = true;
}

void Polygonizer::copy_mirrors_into_options() {
  options.node_input = node_input;
  options.extract_only_polygonal = extract_only_polygonal;
  options.snap_grid_size = snap_grid_size;
  options.determinism.canonical_sort = canonical_sort;
  options.determinism.canonical_ring_rotation = canonical_ring_rotation;
  options.determinism.stable_tie_breaks = stable_tie_breaks;
  options.diagnostics.enabled = diagnostics_enabled;
  options.diagnostics.report_mode = report_mode;
}

Result<PolygonizerResult> Polygonizer::polygonize() {
  copy_mirrors_into_options();
  const bool diag_on = options.diagnostics.enabled;
  std::optional<PolygonizerDiagnostics> diag;
  if (diag_on) {
    diag.emplace();
    diag->input_segment_count = segments.size();
  }

  // Phase ingest_and_node: the planar graph.
  const auto t1 = Clock::now();
  Status built = build_graph();
  if (!built) return built.take_error();
  if (diag_on) {
    diag->phase_times.ingest_and_node = elapsed_since(t1);
    diag->noded_segment_count = graph.edge_count();
  }

  // Phase graph_build: edge order, dangles, rings.
  const auto t2 = Clock::now();
  PolygonizerResult result;
  graph::GraphTrace traced = graph::trace_graph(graph);
  // Nothing reads the graph past the trace. Released now, it does not add its size to the rings,
  // polygons and output lists made from here on (a million doubled segments leave a million
  // invalid rings, and a graph of about 120 MB).
  release_graph();
  result.dangles = std::move(traced.dangles);
  result.cut_edges = std::move(traced.faces.cut_edges);
  if (diag_on) {
    diag->phase_times.graph_build = elapsed_since(t2);
    diag->dangle_count = result.dangles.size();
    diag->cut_edge_count = result.cut_edges.size();
    diag->ring_count = traced.faces.rings.size();
  }

  // Phase ring_extraction: shells, holes and invalid rings.
  const auto t3 = Clock::now();
  RingsByClass rings = classify_rings(std::move(traced.faces.rings));
  if (diag_on) {
    diag->phase_times.ring_extraction = elapsed_since(t3);
    diag->shell_count = rings.shells.size();
    diag->hole_count = rings.holes.size();
    diag->invalid_ring_count = rings.invalid.size();
  }

  // Phase containment: hole parents and the nesting filter, the invalid rings, the polygons and
  // their canonical order.
  const auto t4 = Clock::now();
  HoleAssignment holes = assign_holes(std::move(rings.holes), rings.shells, options);
  // Against the shell exteriors: holes are not attached yet.
  if (!rings.invalid.empty()) result.invalid_rings = process_invalid_rings(std::move(rings.invalid), rings.shells);
  attach_holes(rings.shells, std::move(holes.parents));
  result.polygons = assemble_polygons(std::move(rings.shells), options);
  if (options.determinism.canonical_sort) {
    apply_determinism(result.polygons, result.dangles, result.cut_edges, result.invalid_rings,
                      options.determinism);
  }
  if (diag_on) {
    diag->phase_times.containment = elapsed_since(t4);
    diag->unassigned_hole_count = holes.unassigned_count;
    diag->unassigned_hole_area = holes.unassigned_area;
    result.diagnostics = std::move(diag);
  }
  return result;
}

}  // namespace ringloom
