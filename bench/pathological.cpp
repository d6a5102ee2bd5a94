// Runs one input of the pathological family: line work that real data contains and that drives a
// naive noder or graph quadratic (nested rings, many lines through one point, long collinear
// overlaps, one segment given many times), or the same line work on its fast path. Prints one JSON
// line: the case, its size, segments in, polygons out, seconds for the engine call and the process's
// peak resident memory. bench/pathological.py runs every case in a child process of its own.
//
// An input the engine refuses prints its error's first words in place of the counts.
//
// Usage: ringloom_pathological CASE COUNT [threads]
//   rings       COUNT nested rings of 64 vertices (scaled copies of one polygon, radius 1 to COUNT,
//               so they neither cross nor touch)               node=True
//   rings_fast  the same rings                                  node=False
//   rings_only  the same rings, extract_only_polygonal          node=False
//   spokes      COUNT segments from one centre                  node=True
//   spokes_fast the same spokes                                 node=False
//   fan         the spokes plus a rim joining their ends        node=True
//   fan_fast    the same fan                                    node=False
//   hub         COUNT spokes of length 1 from one centre inside a frame of side 10,000, so that they
//               share a few cells of the grid                  node=True
//   hub_fast    the same                                        node=False
//   diameters   COUNT segments crossing at their midpoint       node=True
//   collinear   COUNT overlapping segments on one line          node=True
//   collinear_crossed  the same, crossed by COUNT / 100 slanted segments, without snapping
//                                                               node=True, snap_grid_size=0
//   collinear_slanted  COUNT overlapping segments on the line 3x = 7y, integer ends
//                                                               node=True
//   near_collinear  COUNT overlapping segments along y = x - 99.7, whose many-bit ends lie only
//               nearly on one line: snapped crossings cross anew pass after pass  node=True
//   sweep_near_collinear  the first COUNT (at most 13) of 13 segments laid over each other along
//               3x + y = 12 with decimal ends                  node=True, backend Advanced
//   sweep_frame COUNT segments like those (random ends along the same line) inside a square frame
//                                                               node=True, backend Advanced
//   presnap_wide  COUNT random segments inside [-1e-9, 1e-9]^2 node=True, pre_snap_tolerance 1e-6,
//                                                               snap_grid_size 0
//   presnap_grid  COUNT long lines 0.25 apart, crossing as a grid   node=True, pre_snap_tolerance 1
//   presnap_star  COUNT lines of length 20 through points within 0.05 of one point
//                                                               node=True, pre_snap_tolerance 0.1
//   copies      COUNT copies of one segment                     node=False
//   copies_fast the same copies                                 node=True
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "line_work_cases.hpp"
#include "polygonizer.hpp"

namespace {

using ringloom::Coord3D;
using ringloom::Line3D;

struct Case {
  std::vector<Line3D> segments;
  bool node = false;
  bool extract_only = false;
  bool no_snap = false;
  bool sweep = false;
  double pre_snap = 0.0;
  double snap = 1e-10;
};

Coord3D on_circle(double radius, double angle) { return {radius * std::cos(angle), radius * std::sin(angle), 0.0}; }

std::vector<Line3D> rings(std::size_t count) {
  std::vector<Line3D> out;
  constexpr int kVertices = 64;
  for (std::size_t r = 0; r < count; ++r) {
    const double radius = 1.0 + static_cast<double>(r);
    for (int k = 0; k < kVertices; ++k) {
      const double a0 = 2.0 * std::numbers::pi * k / kVertices;
      const double a1 = 2.0 * std::numbers::pi * ((k + 1) % kVertices) / kVertices;
      out.push_back({on_circle(radius, a0), on_circle(radius, a1), static_cast<std::uint32_t>(r + 1)});
    }
  }
  return out;
}

// Spoke k ends at angle 2 pi k / count on a circle of radius 1000; with a rim the ends are joined.
std::vector<Line3D> spokes(std::size_t count, bool rim) {
  std::vector<Line3D> out;
  const Coord3D centre{0.0, 0.0, 0.0};
  std::vector<Coord3D> ends(count);
  for (std::size_t k = 0; k < count; ++k) ends[k] = on_circle(1000.0, 2.0 * std::numbers::pi * k / count);
  std::uint32_t id = 1;
  for (std::size_t k = 0; k < count; ++k) out.push_back({centre, ends[k], id++});
  if (rim)
    for (std::size_t k = 0; k < count; ++k) out.push_back({ends[k], ends[(k + 1) % count], id++});
  return out;
}

std::vector<Line3D> hub(std::size_t count) {
  std::vector<Line3D> out = {{{0, 0, 0}, {10000, 0, 0}, 1}, {{10000, 0, 0}, {10000, 10000, 0}, 2},
                             {{10000, 10000, 0}, {0, 10000, 0}, 3}, {{0, 10000, 0}, {0, 0, 0}, 4}};
  const Coord3D centre{5000.0, 5000.0, 0.0};
  for (std::size_t k = 0; k < count; ++k) {
    const Coord3D d = on_circle(1.0, 2.0 * std::numbers::pi * k / count);
    out.push_back({centre, {centre.x + d.x, centre.y + d.y, 0.0}, static_cast<std::uint32_t>(k + 5)});
  }
  return out;
}

std::vector<Line3D> diameters(std::size_t count) {
  std::vector<Line3D> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double a = std::numbers::pi * (static_cast<double>(k) + 0.5) / count;
    const Coord3D end = on_circle(1000.0, a);
    // Exact opposites: every diameter passes through the origin itself.
    out.push_back({end, {-end.x, -end.y, 0.0}, static_cast<std::uint32_t>(k + 1)});
  }
  return out;
}

std::vector<Line3D> collinear(std::size_t count) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> at(0, 1'000'000);
  std::vector<Line3D> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double a = at(rng), b = at(rng);
    if (a == b) continue;
    out.push_back({{a, 0.0, 0.0}, {b, 0.0, 0.0}, static_cast<std::uint32_t>(k + 1)});
  }
  return out;
}

// Slanted segments across the line of `collinear`, so that without snapping their crossings with
// it are computed, not given.
std::vector<Line3D> collinear_crossed(std::size_t count) {
  std::vector<Line3D> out = collinear(count);
  const std::size_t crossings = std::max<std::size_t>(1, count / 100);
  for (std::size_t k = 0; k < crossings; ++k) {
    const double x = 1'000'000.0 * (static_cast<double>(k) + 0.37) / static_cast<double>(crossings);
    out.push_back({{x, -3.1, 0.0}, {x + 7.3, 2.9, 0.0}, static_cast<std::uint32_t>(count + k + 1)});
  }
  return out;
}

// Like `collinear`, on a line that is neither horizontal nor vertical: the ends (7a, 3a).
std::vector<Line3D> collinear_slanted(std::size_t count) {
  std::vector<Line3D> out = collinear(count);
  for (Line3D& s : out) {
    s.start = {7.0 * s.start.x, 3.0 * s.start.x, 0.0};
    s.end = {7.0 * s.end.x, 3.0 * s.end.x, 0.0};
  }
  return out;
}

std::vector<Line3D> near_collinear(std::size_t count) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> at(0, 1'000);
  std::vector<Line3D> out;
  while (out.size() < count) {
    const double a = at(rng), b = at(rng);
    if (a != b) out.push_back({{a + 100.0, a + 0.3, 0.0}, {b + 100.0, b + 0.3, 0.0}, static_cast<std::uint32_t>(out.size() + 1)});
  }
  return out;
}

// The first COUNT (at most 13) of the segments nearly on 3x + y = 12.
std::vector<Line3D> sweep_near_collinear(std::size_t count) {
  std::vector<Line3D> out = ringloom::testing::nearly_collinear_decimals();
  out.resize(std::min(count, out.size()));
  return out;
}

// COUNT segments like those of sweep_near_collinear (random tenths as x, along 3x + y = 12), inside
// a square frame that encloses them.
std::vector<Line3D> sweep_frame(std::size_t count) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> tenth(30, 70);
  std::vector<Line3D> out = {{{-20, -20, 0}, {40, -20, 0}, 1}, {{40, -20, 0}, {40, 40, 0}, 2},
                             {{40, 40, 0}, {-20, 40, 0}, 3}, {{-20, 40, 0}, {-20, -20, 0}, 4}};
  while (out.size() < count + 4) {
    const double x0 = tenth(rng) / 10.0, x1 = tenth(rng) / 10.0;
    if (x0 == x1) continue;
    out.push_back({{x0, 12.0 - 3.0 * x0, 0.0}, {x1, 12.0 - 3.0 * x1, 0.0}, static_cast<std::uint32_t>(out.size() + 1)});
  }
  return out;
}

// COUNT / 2 horizontal lines 0.25 apart and one vertical line more, each a single segment across
// the others.
std::vector<Line3D> long_grid_lines(std::size_t count) {
  const int half = static_cast<int>(count / 2);
  const double extent = 0.25 * half;
  std::vector<Line3D> out;
  for (int a = 0; a < half; ++a) out.push_back({{0.0, 0.25 * a, 0.0}, {extent, 0.25 * a, 0.0}, static_cast<std::uint32_t>(out.size() + 1)});
  for (int a = 0; a <= half; ++a) out.push_back({{0.25 * a, -0.1, 0.0}, {0.25 * a, extent, 0.0}, static_cast<std::uint32_t>(out.size() + 1)});
  return out;
}

// COUNT lines of length 20 through points within 0.05 of the origin, in x and in y.
std::vector<Line3D> near_star(std::size_t count) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> off(-0.05, 0.05);
  std::vector<Line3D> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double a = std::numbers::pi * (static_cast<double>(k) + 0.3) / static_cast<double>(count);
    const Coord3D d = on_circle(10.0, a);
    const double ox = off(rng), oy = off(rng);
    out.push_back({{ox + d.x, oy + d.y, 0.0}, {ox - d.x, oy - d.y, 0.0}, static_cast<std::uint32_t>(k + 1)});
  }
  return out;
}

std::vector<Line3D> copies(std::size_t count) {
  return std::vector<Line3D>(count, Line3D{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}, 1});
}

// The process's peak resident memory in MB (VmHWM: unlike ru_maxrss it does not carry the peak of a
// parent that forked it).
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0.0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0.0;
}

bool make_case(const std::string& name, std::size_t count, Case& c) {
  if (name == "rings") c = {rings(count), true};
  else if (name == "rings_fast") c = {rings(count), false};
  else if (name == "rings_only") c = {rings(count), false, true};
  else if (name == "spokes") c = {spokes(count, false), true};
  else if (name == "spokes_fast") c = {spokes(count, false), false};
  else if (name == "fan") c = {spokes(count, true), true};
  else if (name == "fan_fast") c = {spokes(count, true), false};
  else if (name == "hub") c = {hub(count), true};
  else if (name == "hub_fast") c = {hub(count), false};
  else if (name == "diameters") c = {diameters(count), true};
  else if (name == "collinear") c = {collinear(count), true};
  else if (name == "collinear_crossed") c = {collinear_crossed(count), true, false, true};
  else if (name == "collinear_slanted") c = {collinear_slanted(count), true};
  else if (name == "near_collinear") c = {near_collinear(count), true};
  else if (name == "sweep_near_collinear") c = {sweep_near_collinear(count), true, false, false, true};
  else if (name == "sweep_frame") c = {sweep_frame(count), true, false, false, true};
  else if (name == "presnap_wide") c = {ringloom::testing::random_segments_in_a_box(count, 1e-9, 5), true, false, false, false, 1e-6, 0.0};
  else if (name == "presnap_grid") c = {long_grid_lines(count), true, false, false, false, 1.0};
  else if (name == "presnap_star") c = {near_star(count), true, false, false, false, 0.1};
  else if (name == "copies") c = {copies(count), false};
  else if (name == "copies_fast") c = {copies(count), true};
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CASE COUNT [threads]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0) limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);

  Case c;
  if (!make_case(name, count, c)) {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }
  ringloom::PolygonizerOptions options;
  options.node_input = c.node;
  options.extract_only_polygonal = c.extract_only;
  options.snap_grid_size = c.no_snap ? 0.0 : c.snap;
  options.pre_snap_tolerance = c.pre_snap;
  if (c.sweep) options.noding.backend = ringloom::NodingBackend::Advanced;
  options.diagnostics.enabled = true;
  const std::size_t segments = c.segments.size();
  const auto t0 = std::chrono::steady_clock::now();
  ringloom::Polygonizer engine(options);
  engine.add_segments(std::move(c.segments));
  const auto result = engine.polygonize();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!result) {
    // Line work the engine refuses: the time and memory it took to say so.
    std::printf("{\"case\": \"%s\", \"count\": %zu, \"segments\": %zu, \"error\": \"%s\", \"seconds\": %.4f, "
                "\"peak_mb\": %.1f}\n",
                name.c_str(), count, segments, result.error().text.substr(0, result.error().text.find(':')).c_str(),
                seconds, peak_mb());
    return 0;
  }
  const std::uint64_t noded = result.value().diagnostics ? result.value().diagnostics->noded_segment_count : 0;
  std::printf("{\"case\": \"%s\", \"count\": %zu, \"segments\": %zu, \"polygons\": %zu, \"invalid_rings\": %zu, "
              "\"noded\": %llu, \"seconds\": %.4f, \"peak_mb\": %.1f}\n",
              name.c_str(), count, segments, result.value().polygons.size(), result.value().invalid_rings.size(),
              static_cast<unsigned long long>(noded), seconds, peak_mb());
  return 0;
}
