// Times the engine's phases on a seeded, noded grid of unit cells (and a jittered variant), or on
// segments read from a file of raw float64 records (x0, y0, x1, y1), noded first unless the third
// argument is "raw" (then loaded as they are, as a noded input is).
// Usage: ringloom_engine_phases [cells_per_side | file.f64] [threads] [raw] [repeats]
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <random>
#include <vector>

#include "polygonizer.hpp"

namespace {

std::vector<ringloom::Line3D> grid(int n, double jitter, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> j(-jitter, jitter);
  std::vector<ringloom::Coord3D> p(static_cast<std::size_t>(n + 1) * (n + 1));
  for (int x = 0; x <= n; ++x)
    for (int y = 0; y <= n; ++y) p[static_cast<std::size_t>(x) * (n + 1) + y] = {x + j(rng), y + j(rng), 0.0};
  std::vector<ringloom::Line3D> out;
  out.reserve(static_cast<std::size_t>(2) * n * (n + 1));
  std::uint32_t id = 1;
  for (int x = 0; x <= n; ++x) {
    for (int y = 0; y <= n; ++y) {
      const auto& a = p[static_cast<std::size_t>(x) * (n + 1) + y];
      if (x < n) out.push_back({a, p[static_cast<std::size_t>(x + 1) * (n + 1) + y], id++});
      if (y < n) out.push_back({a, p[static_cast<std::size_t>(x) * (n + 1) + y + 1], id++});
    }
  }
  // Random order and direction, as line work read from a file comes.
  std::shuffle(out.begin(), out.end(), rng);
  for (auto& s : out) {
    if (rng() & 1) std::swap(s.start, s.end);
  }
  return out;
}

double seconds(const ringloom::Duration& d) { return static_cast<double>(d.secs) + d.nanos * 1e-9; }

}  // namespace

std::vector<ringloom::Line3D> read_segments(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<ringloom::Line3D> out;
  double v[4];
  while (in.read(reinterpret_cast<char*>(v), sizeof v)) out.push_back({{v[0], v[1], 0.0}, {v[2], v[3], 0.0}, 0});
  return out;
}

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "700";
  const bool from_file = what.find_first_not_of("0123456789") != std::string::npos;
  const int n = from_file ? 0 : std::atoi(what.c_str());
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0) limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  const bool raw = argc > 3 && std::string(argv[3]) == "raw";
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  for (int run = 0; run < repeats * 2; ++run) {
    const double jitter = from_file ? 0.0 : (run % 2 == 0 ? 0.0 : 0.3);
    if (from_file && run >= repeats) break;
    const auto segments = from_file ? read_segments(what) : grid(n, jitter, 42);
    ringloom::PolygonizerOptions options;
    options.diagnostics.enabled = true;
    options.node_input = from_file && !raw;
    ringloom::Polygonizer engine(options);
    const auto t0 = std::chrono::steady_clock::now();
    engine.add_segments(segments);
    auto result = engine.polygonize();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto& r = result.value();
    const auto& t = r.diagnostics->phase_times;
    std::printf("grid %dx%d jitter %.1f: %zu segments, %zu polygons, total %.3fs "
                "(ingest %.3f, graph %.3f, rings %.3f, containment %.3f)\n",
                n, n, jitter, segments.size(), r.polygons.size(), total, seconds(t.ingest_and_node),
                seconds(t.graph_build), seconds(t.ring_extraction), seconds(t.containment));
  }
  return 0;
}
