// The option record that steers one run of the engine, and the reader of its JSON document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"

namespace ringloom {

// Rounding formula of the snap noder. Declared order is the order of names in reader messages.
enum class SnapStrategy { Grid, GeosCompat };
// Which noder runs when node_input is set.
enum class NodingBackend { Snap, Advanced };
// Which contact between an inner ring and a candidate container rules the container out.
enum class TouchPolicy { AllowPointTouchDisallowEdgeShare, TreatAnyTouchAsDisjoint, AllowEdgeShare };

struct NodingOptions {
  NodingBackend backend = NodingBackend::Snap;
};

struct ContainmentOptions {
  TouchPolicy touch_policy = TouchPolicy::AllowPointTouchDisallowEdgeShare;
};

struct DeterminismOptions {
  bool canonical_sort = true;
  bool canonical_ring_rotation = true;
  bool stable_tie_breaks = true;
};

struct DiagnosticsOptions {
  bool enabled = false;
  bool report_mode = false;  // carried to the engine; no stage reads it
};

struct ProvenanceOptions {
  bool enabled = false;
  bool include_boundary_line_ids = false;
};

// Members in declared order (the order of the document's array form). No member is range-checked.
// The default member values are those the entry points use when no document is given.
struct PolygonizerOptions {
  bool node_input = false;
  double snap_grid_size = 1e-10;
  double pre_snap_tolerance = 0.0;
  bool extract_only_polygonal = false;
  SnapStrategy snap_strategy = SnapStrategy::Grid;
  NodingOptions noding;
  ContainmentOptions containment;
  DeterminismOptions determinism;
  DiagnosticsOptions diagnostics;
  ProvenanceOptions provenance;
  std::optional<std::string> input_profile_id;
};

// The reader's failure: one message, always ending in " at line {} column {}".
struct OptionsJsonError {
  std::string message;
};

// Reads the options document (UTF-8 text) into a record, or returns the reader's message.
// Keeps no state; safe on any thread; never reads past `text`, never recurses without bound.
std::variant<PolygonizerOptions, OptionsJsonError> parse_options_json(std::string_view text);

}  // namespace ringloom
