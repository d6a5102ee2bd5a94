// libFuzzer target over line work through the engine, the way the Python call runs it: the fuzz
// bytes become the call's coordinates, offsets, stride, line ids and options record, which go
// through the call's own shape checks, segment cutting and guarded engine run (python/line_work,
// the part of the call that needs no interpreter). Everything the options record holds is reached:
// noding on or off, both backends and snap strategies, grid sizes from zero and subnormals to huge
// and non-finite, the pre-snap, extract_only_polygonal, the touch policies, the determinism,
// diagnostics and provenance switches; coordinates on small grids (so lines meet and rings close)
// scaled and shifted to tiny or extreme magnitudes, and every extreme value (NaN, infinities, the
// largest finite value, subnormals, -0.0).
//
// Input layout (every byte past the end reads as 0, which gives the entry points' defaults):
//   0  option switches: node_input, extract_only_polygonal, Advanced backend, GeosCompat strategy,
//      canonical_sort off, canonical_ring_rotation off, stable_tie_breaks off, stride 3
//   1  option switches: touch policy (2 bits), diagnostics enabled, report_mode, provenance
//      enabled, include_boundary_line_ids, line ids given, an input_profile_id
//   2  snap_grid_size (fuzz_support's pick_value), 3  pre_snap_tolerance (0: none, else pick_value - 1)
//   4  coordinate scale, 5  coordinate shift
//   6  shape switches: close every line, offsets as raw bytes, stride from the next byte, one
//      coordinate too many, a second run on one worker (results must be identical), then 3 bits
//      of vertices before the first line
//   7  line count (mod 33), then per line its vertex count (mod 32, cut short at 32 vertices in
//      all, 24 with a pre-snap) or raw offset, the line ids, the coordinates (one byte each, see
//      coordinate()).
//
// Checked on every input: no sanitizer report or leak; the engine does not fault (it may refuse line
// work it cannot compute with); the result keeps its documented shape (closed rings with one line id
// per edge, cut edges of two points, provenance and diagnostics exactly when enabled); with the
// one-worker switch, a run on one worker gives the same result bit for bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "fuzz_support.hpp"
#include "options.hpp"
#include "polygonizer.hpp"
#include "python/line_work.hpp"
#include "types.hpp"
#include "utils/parallel.hpp"

namespace {

using ringloom::fuzzing::Bytes;
using Limits = std::numeric_limits<double>;

constexpr double kScales[16] = {1.0,   1e-3,  1e-10, 1e-300, 1e-320, Limits::denorm_min(), 1e3,    1e10,
                                1e100, 1e300, 1e307, 0.1,    3.0,    -1.0,                 1e-150, 1e150};
constexpr double kShifts[16] = {0.0,  1.0,   1e6, -1e6, 1e15,  1e16,   1e300, -1e300,
                                1e-300, 0.5, 1e10, 4503599627370496.0, 1e-10, -1e15, 1e308, 1e100};
constexpr double kExtremes[31] = {Limits::quiet_NaN(),    -Limits::quiet_NaN(),   Limits::infinity(),
                                  -Limits::infinity(),    Limits::max(),          -Limits::max(),
                                  Limits::denorm_min(),   -Limits::denorm_min(),  Limits::min(),
                                  -Limits::min(),         1e300,                  -1e300,
                                  1e308,                  -1e308,                 1e-300,
                                  -1e-300,                -0.0,                   1e15,
                                  1e16,                   -1e16,                  9007199254740992.0,
                                  1.0 / 3.0,              1e-9,                   1e150,
                                  -1e150,                 1e-310,                 8.98846567431158e307,
                                  -8.98846567431158e307,  1e200,                  3 * Limits::denorm_min(),
                                  0.1};

// One coordinate value: a small grid (16 values) or a finer one (step 1/8), scaled and shifted; an
// extreme value as it is; or (255) the next 8 bytes as a double.
double coordinate(std::uint8_t b, double scale, double shift, Bytes& in) {
  if (b < 160) return (static_cast<double>(b % 16) - 8.0) * scale + shift;
  if (b < 224) return (static_cast<double>(b - 160) / 8.0 - 4.0) * scale + shift;
  if (b < 255) return kExtremes[b - 224];
  return in.next_double();
}

struct LineWork {
  std::vector<double> coords;
  std::vector<std::uint32_t> offsets;
  std::optional<std::vector<std::uint32_t>> line_ids;
  std::size_t stride = 2;
  ringloom::PolygonizerOptions options;
  bool one_worker_check = false;
};

LineWork decode(Bytes& in) {
  LineWork work;
  ringloom::PolygonizerOptions& options = work.options;
  const std::uint8_t a = in.next();
  const std::uint8_t b = in.next();
  options.node_input = a & 1;
  options.extract_only_polygonal = a & 2;
  options.noding.backend = (a & 4) ? ringloom::NodingBackend::Advanced : ringloom::NodingBackend::Snap;
  options.snap_strategy = (a & 8) ? ringloom::SnapStrategy::GeosCompat : ringloom::SnapStrategy::Grid;
  options.determinism.canonical_sort = !(a & 16);
  options.determinism.canonical_ring_rotation = !(a & 32);
  options.determinism.stable_tie_breaks = !(a & 64);
  work.stride = (a & 128) ? 3 : 2;
  constexpr ringloom::TouchPolicy kTouch[4] = {ringloom::TouchPolicy::AllowPointTouchDisallowEdgeShare,
                                               ringloom::TouchPolicy::TreatAnyTouchAsDisjoint,
                                               ringloom::TouchPolicy::AllowEdgeShare,
                                               ringloom::TouchPolicy::AllowPointTouchDisallowEdgeShare};
  options.containment.touch_policy = kTouch[b & 3];
  options.diagnostics.enabled = b & 4;
  options.diagnostics.report_mode = b & 8;
  options.provenance.enabled = b & 16;
  options.provenance.include_boundary_line_ids = b & 32;
  const bool with_ids = b & 64;
  if (b & 128) options.input_profile_id = "profile";
  options.snap_grid_size = ringloom::fuzzing::pick_value(in.next(), in);
  const std::uint8_t pre_snap = in.next();
  options.pre_snap_tolerance = pre_snap == 0 ? 0.0 : ringloom::fuzzing::pick_value(pre_snap - 1, in);
  const double scale = kScales[in.next() % 16];
  const double shift = kShifts[in.next() % 16];

  const std::uint8_t shape = in.next();
  const bool close_lines = shape & 1;
  const bool raw_offsets = shape & 2;
  if (shape & 4) work.stride = in.next();
  const bool surplus_coordinate = shape & 8;
  work.one_worker_check = shape & 16;
  const std::size_t before_first = shape >> 5;

  // Every input stays small, so that even under the sanitizers and coverage counters it takes at
  // most a few tenths of a second and one that takes a second is a hang: at most 32 vertices in all,
  // 24 with a pre-snap, a line's vertex count cut short where the total would pass that (fewer
  // coordinate bytes are read). The work grows much faster than the vertex count where lines cross
  // everywhere: small grids under a few huge segments, and pre-snaps wider than the line work, which
  // bend every segment through every vertex and crossing within the tolerance until the noding
  // reaches its bound (16 times the reference noding's segments, at least 1,024) and fails. 24
  // vertices still reach that bound.
  const bool pre_snapping = options.pre_snap_tolerance > 0.0;
  const std::size_t max_vertices = pre_snapping ? 24 : 32;
  const std::size_t lines = in.next() % 33;
  std::vector<std::size_t> lengths;
  std::size_t vertices = before_first;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::uint8_t value = in.next();
    if (raw_offsets) {
      work.offsets.push_back(value);
    } else {
      const std::size_t length = std::min<std::size_t>(value % 32, max_vertices - vertices);
      work.offsets.push_back(static_cast<std::uint32_t>(vertices));
      lengths.push_back(length);
      vertices += length;
    }
  }
  if (raw_offsets) vertices = in.next() % 64;
  if (with_ids) {
    const std::size_t count = raw_offsets ? in.next() % 34 : lines;
    auto& ids = work.line_ids.emplace();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t id = in.next();
      ids.push_back(id < 250 ? id % 16 : in.next_u32());
    }
  }

  // Coordinates: at least x and y for every vertex, whatever the stride says (a wrong stride is
  // the call's to reject); a closed line's last vertex repeats its first.
  const std::size_t per_vertex = work.stride == 3 ? 3 : 2;
  work.coords.reserve(vertices * per_vertex + 1);
  for (std::size_t v = 0; v < vertices; ++v)
    for (std::size_t k = 0; k < per_vertex; ++k) work.coords.push_back(coordinate(in.next(), scale, shift, in));
  if (close_lines && !raw_offsets) {
    for (std::size_t i = 0; i < lines; ++i) {
      if (lengths[i] < 3) continue;
      const std::size_t first = work.offsets[i] * per_vertex;
      const std::size_t last = (work.offsets[i] + lengths[i] - 1) * per_vertex;
      for (std::size_t k = 0; k < per_vertex; ++k) work.coords[last + k] = work.coords[first + k];
    }
  }
  if (surplus_coordinate) work.coords.push_back(coordinate(in.next(), scale, shift, in));
  return work;
}

bool same_points(const std::vector<ringloom::Coord3D>& a, const std::vector<ringloom::Coord3D>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

bool same_lines(const std::vector<std::vector<ringloom::Coord3D>>& a, const std::vector<std::vector<ringloom::Coord3D>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_points(a[i], b[i])) return false;
  return true;
}

bool same_provenance(const std::optional<ringloom::PolygonProvenance>& a,
                     const std::optional<ringloom::PolygonProvenance>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->boundary_line_ids == b->boundary_line_ids && a->input_profile_id == b->input_profile_id);
}

// Bit for bit the same polygons, dangles, cut edges and invalid rings (diagnostics hold timings).
bool same_result(const ringloom::PolygonizerResult& a, const ringloom::PolygonizerResult& b) {
  if (a.polygons.size() != b.polygons.size()) return false;
  for (std::size_t i = 0; i < a.polygons.size(); ++i) {
    const ringloom::Polygon3D& p = a.polygons[i];
    const ringloom::Polygon3D& q = b.polygons[i];
    if (!same_points(p.exterior, q.exterior) || !same_lines(p.interiors, q.interiors) ||
        p.exterior_line_ids != q.exterior_line_ids || p.interior_line_ids != q.interior_line_ids ||
        !same_provenance(p.provenance, q.provenance))
      return false;
  }
  return same_lines(a.dangles, b.dangles) && same_lines(a.cut_edges, b.cut_edges) &&
         same_lines(a.invalid_rings, b.invalid_rings);
}

// A ring as the driver builds it: closed bit for bit, one line id per edge.
void check_ring(const std::vector<ringloom::Coord3D>& ring, const std::vector<std::uint32_t>& ids) {
  if (ring.empty()) __builtin_trap();
  if (std::memcmp(&ring.front(), &ring.back(), sizeof ring.front()) != 0) __builtin_trap();
  if (ids.size() + 1 != ring.size()) __builtin_trap();
}

void check_shape(const ringloom::PolygonizerResult& result, const ringloom::PolygonizerOptions& options) {
  for (const ringloom::Polygon3D& polygon : result.polygons) {
    check_ring(polygon.exterior, polygon.exterior_line_ids);
    if (polygon.interiors.size() != polygon.interior_line_ids.size()) __builtin_trap();
    for (std::size_t h = 0; h < polygon.interiors.size(); ++h) check_ring(polygon.interiors[h], polygon.interior_line_ids[h]);
    if (polygon.provenance.has_value() != options.provenance.enabled) __builtin_trap();
  }
  if (result.diagnostics.has_value() != options.diagnostics.enabled) __builtin_trap();
  for (const auto& cut : result.cut_edges) {
    if (cut.size() != 2) __builtin_trap();
  }
}

// The call's steps after its contiguity checks: shape checks, segment cutting, the guarded engine
// run. Returns nothing where the call would raise a shape error or the engine refuses line work it
// cannot compute with (InvalidGeometry); traps on an engine fault.
std::optional<ringloom::PolygonizerResult> run_call(const LineWork& work) {
  namespace python = ringloom::python;
  if (!python::check_stride(work.coords.size(), work.stride)) return std::nullopt;
  std::span<const std::uint32_t> ids;
  if (work.line_ids) {
    if (!python::check_line_id_count(work.line_ids->size(), work.offsets.size())) return std::nullopt;
    if (!work.offsets.empty()) ids = *work.line_ids;
  }
  auto segments = python::cut_segments(work.coords, work.offsets, work.stride, ids);
  if (!segments) return std::nullopt;
  ringloom::utils::BackgroundWork teardown;
  auto outcome = python::run_engine(work.options, std::move(segments).value(), teardown);
  if (!outcome) {
    if (outcome.error().kind != ringloom::ErrorKind::InvalidGeometry) __builtin_trap();  // a fault
    return std::nullopt;
  }
  return std::move(outcome).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const LineWork work = decode(in);
  const std::optional<ringloom::PolygonizerResult> result = run_call(work);
#ifdef LINE_WORK_FUZZ_PRINT  // for writing seeds: shows where an input ends up
  if (result) {
    std::fprintf(stderr, "polygons %zu dangles %zu invalid rings %zu\n", result->polygons.size(),
                 result->dangles.size(), result->invalid_rings.size());
  } else {
    std::fprintf(stderr, "shape error\n");
  }
#endif
  if (!result) return 0;
  check_shape(*result, work.options);
  if (work.one_worker_check) {
    tbb::task_arena one_worker(1);
    const auto again = one_worker.execute([&] { return run_call(work); });
    if (!again || !same_result(*result, *again)) __builtin_trap();
  }
  return 0;
}
