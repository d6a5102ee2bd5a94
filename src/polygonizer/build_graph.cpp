#include "polygonizer/build_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "graph/planar_graph.hpp"
#include "noding/advanced.hpp"
#include "noding/presnap.hpp"
#include "noding/snap.hpp"
#include "polygonizer.hpp"
#include "float_order.hpp"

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

}  // namespace

std::vector<Line3D> node_segments(std::vector<Line3D> working, const PolygonizerOptions& options) {
  // A NaN tolerance is not > 0: no pre-snap.
  if (options.pre_snap_tolerance > 0.0 && !working.empty()) {
    working = noding::pre_snap(working, options.pre_snap_tolerance);
  }
  sort_by_start_and_dedup(working);
  morton_reorder(working);
  if (options.noding.backend == NodingBackend::Advanced) return noding::AdvancedNoder::node(std::move(working));
  const noding::SnapNoder noder{options.snap_grid_size, kSnapPassLimit, options.snap_strategy};
  return noder.node(std::move(working));
}

Status Polygonizer::build_graph() {
  if (!dirty) return Unit{};
  copy_mirrors_into_options();
  if (options.node_input) {
    graph.bulk_load(node_segments(segments, options));
  } else {
    graph.bulk_load(segments);  // loaded as they are: the bulk load only reads them, no copy needed
  }
  dirty = false;
  return Unit{};
}

}  // namespace ringloom
