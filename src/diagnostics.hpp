// Counts and phase timings of one engine run, and their JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ringloom {

// A duration on the monotonic clock: whole seconds and the nanoseconds below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

struct PhaseTimes {
  Duration ingest_and_node;
  Duration graph_build;
  Duration ring_extraction;
  Duration containment;
  Duration output_flatten;  // no stage sets it
};

struct NodingIteration {
  std::uint64_t iteration_index = 0;
  std::uint64_t intersections_found = 0;
  std::uint64_t nodes_added = 0;
};

struct SnapStats {
  std::uint64_t total_snapped_vertices = 0;
  std::string snap_strategy;
};

struct IntersectionStats {
  std::uint64_t exact_intersections = 0;
  std::uint64_t interpolated_intersections = 0;
};

// Members in declared order, which is also the key order of the JSON text.
struct PolygonizerDiagnostics {
  std::uint64_t input_segment_count = 0;
  std::uint64_t noded_segment_count = 0;
  std::uint64_t dangle_count = 0;
  std::uint64_t cut_edge_count = 0;
  std::uint64_t ring_count = 0;
  std::uint64_t shell_count = 0;
  std::uint64_t hole_count = 0;
  std::uint64_t unassigned_hole_count = 0;
  double unassigned_hole_area = 0.0;
  std::uint64_t invalid_ring_count = 0;
  std::uint64_t flat_line_count = 0;
  PhaseTimes phase_times;
  std::vector<NodingIteration> noding_iterations;
  SnapStats snap_stats;
  IntersectionStats intersection_stats;
};

// The compact JSON text of the record (no whitespace, keys in declared order, durations as
// {"secs":..,"nanos":..}, unassigned_hole_area in the float text form or null when not finite).
std::string write_diagnostics_json(const PolygonizerDiagnostics& diagnostics);

}  // namespace ringloom
