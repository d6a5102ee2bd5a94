#include "polygonizer/build_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "graph/planar_graph.hpp"
#include "noding/advanced.hpp"
#include "noding/presnap.hpp"
#include "noding/snap.hpp"
#include "polygonizer.hpp"
#include "float_order.hpp"
#include "formats/float_text.hpp"
#include "utils/parallel.hpp"

namespace ringloom {
namespace {

// Pass limit of the main noding run.
constexpr std::uint64_t kSnapPassLimit = 10;

bool same_six(const Line3D& a, const Line3D& b) {
  return a.start.x == b.start.x && a.start.y == b.start.y && a.end.x == b.end.x && a.end.y == b.end.y &&
         a.start.z == b.start.z && a.end.z == b.end.z;
}

// Sorts by start point (x, then y, IEEE total order; the end point takes no part) and drops each
// segment equal in all six coordinates to the last one kept. The sort runs on this thread, so the
// order of segments with the same start point, and with it which line id a run of duplicates keeps,
// depends only on the input.
void sort_by_start_and_dedup(std::vector<Line3D>& working) {
  if (working.size() < 2) return;
  std::sort(working.begin(), working.end(), [](const Line3D& a, const Line3D& b) {
    const auto ax = total_order_key(a.start.x), bx = total_order_key(b.start.x);
    if (ax != bx) return ax < bx;
    return total_order_less(a.start.y, b.start.y);
  });
  working.erase(std::unique(working.begin(), working.end(), same_six), working.end());
}

// Reorders the segments by the Z-order key of their start points (ascending; equal keys in no
// particular order, but the same for the same input).
void morton_reorder(std::vector<Line3D>& working) {
  std::vector<std::pair<std::uint64_t, Line3D>> keyed;
  keyed.reserve(working.size());
  for (const Line3D& s : working) keyed.emplace_back(graph::morton_key(s.start.x, s.start.y), s);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) working[i] = keyed[i].second;
}

// The smallest and largest finite x and y of a segment list; NaN and infinite values take no part.
struct FiniteBounds {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  void add(double x, double y) {
    if (std::isfinite(x)) {
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
    if (std::isfinite(y)) {
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
};

FiniteBounds finite_bounds(const std::vector<Line3D>& segments) {
  return utils::par_reduce(
      segments.size(), FiniteBounds{},
      [&](std::size_t i) {
        FiniteBounds b;
        b.add(segments[i].start.x, segments[i].start.y);
        b.add(segments[i].end.x, segments[i].end.y);
        return b;
      },
      [](FiniteBounds a, const FiniteBounds& b) {
        a.add(b.min_x, b.min_y);
        a.add(b.max_x, b.max_y);
        return a;
      });
}

PolygonizeError span_error(const char* axis, double low, double high) {
  return PolygonizeError::with_text(ErrorKind::InvalidGeometry,
                                    std::string("coordinates span too far: ") + axis + " runs from " +
                                        formats::format_float(low) + " to " + formats::format_float(high) +
                                        ", beyond the largest span of 2^511 (about 6.7e153) the engine computes with");
}

// A pre-snap whose pieces, or the first noding pass after it, would pass `most_segments`. Any
// tolerance above 0 pre-snaps, infinity included, which the float text form does not write: "inf".
PolygonizeError pre_snap_too_wide(double tolerance, std::uint64_t most_segments) {
  return PolygonizeError::with_text(
      ErrorKind::InvalidGeometry,
      "pre-snap tolerance " + (std::isfinite(tolerance) ? formats::format_float(tolerance) : std::string("inf")) +
          " is too wide for this line work: moving and cutting its segments at the vertices within it, and "
          "noding them, would make more than " +
          std::to_string(most_segments) + " segments (" + std::to_string(noding::kMostGrowth) +
          " times as many as the line work makes noded without a pre-snap, and at least " +
          std::to_string(noding::kLeastPreSnapBound) + ")");
}

}  // namespace

Status check_coordinate_span(const std::vector<Line3D>& segments) {
  const FiniteBounds b = finite_bounds(segments);
  // Empty axes (no finite value) have min > max and pass. A span that overflows is infinite and fails.
  if (b.min_x <= b.max_x && !(b.max_x - b.min_x <= kMaxCoordinateSpan)) return span_error("x", b.min_x, b.max_x);
  if (b.min_y <= b.max_y && !(b.max_y - b.min_y <= kMaxCoordinateSpan)) return span_error("y", b.min_y, b.max_y);
  return Unit{};
}

Result<std::vector<Line3D>> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options) {
  // A pre-snap bends the segments through the reference vertices its own noding finds, so the noding
  // after it goes on from that one: the pre-snap's pieces and every pass of the noding, the first
  // included, are held to the bound the reference noding sets. Without a pre-snap, 0: the noder's
  // first pass sets its own.
  std::uint64_t most_segments = 0;
  // A NaN tolerance is not > 0: no pre-snap.
  const bool pre_snapping = options.pre_snap_tolerance > 0.0 && !working.empty();
  if (pre_snapping) {
    noding::PreSnapped snapped = noding::pre_snap_within_bound(working, options.pre_snap_tolerance);
    if (snapped.exceeded) return pre_snap_too_wide(options.pre_snap_tolerance, snapped.most_segments);
    working = std::move(snapped.segments);
    most_segments = snapped.most_segments;
  }
  sort_by_start_and_dedup(working);
  morton_reorder(working);
  std::optional<std::vector<Line3D>> noded;
  if (options.noding.backend == NodingBackend::Advanced) {
    // The sweep neither snaps nor drops segments and cuts them only at points on them, so its output
    // spans what its input spans: checked first, it never meets coordinates it cannot compute with.
    if (Status span = check_coordinate_span(working); !span) return span.take_error();
    noded = noding::AdvancedNoder::node_within(std::move(working), most_segments);
  } else {
    const noding::SnapNoder noder{options.snap_grid_size, kSnapPassLimit, options.snap_strategy};
    if (Status snappable = noder.check_snap_range(working); !snappable) return snappable.take_error();
    noded = noder.node_within(std::move(working), most_segments);
  }
  // Only a bound given from the start can stop the first pass.
  if (!noded) return pre_snap_too_wide(options.pre_snap_tolerance, most_segments);
  return std::move(*noded);
}

Status Polygonizer::build_graph() {
  if (!dirty && !graph_released_) return Unit{};
  copy_mirrors_into_options();
  if (options.node_input) {
    Result<std::vector<Line3D>> noded = node_segments(segments, options);
    if (!noded) return noded.take_error();
    if (Status span = check_coordinate_span(noded.value()); !span) return span;
    graph.bulk_load(std::move(noded).value());
  } else {
    if (Status span = check_coordinate_span(segments); !span) return span;
    // Loaded as they are: the graph takes them over, so they are not copied.
    graph.bulk_load(std::move(segments));
    segments = {};
  }
  dirty = false;
  graph_released_ = false;
  return Unit{};
}

void Polygonizer::release_graph() {
  std::vector<Line3D> loaded = graph.release();
  if (!options.node_input) {
    loaded.insert(loaded.end(), segments.begin(), segments.end());
    segments = std::move(loaded);
  }
  graph_released_ = true;
}

}  // namespace ringloom
