// Shared fixtures for the engine tests: segment builders and seeded noded networks.
#pragma once

#include <tbb/task_arena.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "polygonizer.hpp"
#include "types.hpp"

namespace ringloom::testing {

inline Line3D seg(double x0, double y0, double x1, double y1, std::uint32_t id = 0) {
  return Line3D{{x0, y0, 0.0}, {x1, y1, 0.0}, id};
}

// The closed polyline through `pts` as segments, all with line id `id`.
inline std::vector<Line3D> ring_segments(const std::vector<std::pair<double, double>>& pts, std::uint32_t id = 0) {
  std::vector<Line3D> out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % pts.size()];
    out.push_back(seg(a.first, a.second, b.first, b.second, id));
  }
  return out;
}

inline std::vector<Line3D> square(double x0, double y0, double size, std::uint32_t id = 0) {
  return ring_segments({{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}}, id);
}

inline void append(std::vector<Line3D>& to, const std::vector<Line3D>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Squares of side 2 with their lower left corners at `corners`, then `more`, line ids from 1 in
// that order: taken as given, line work that crosses itself without a node where the squares
// overlap or the segments cross their sides.
inline std::vector<Line3D> squares_then(const std::vector<std::pair<double, double>>& corners,
                                        std::vector<Line3D> more) {
  std::vector<Line3D> out;
  for (const auto& [x, y] : corners) append(out, square(x, y, 2));
  append(out, more);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].line_id = static_cast<std::uint32_t>(i + 1);
  return out;
}

// A noded planar network: an n x n grid of jittered points joined to their right and upper
// neighbours, some grid edges left out (so faces merge and holes and dangles appear), a few
// diagonal-free nested squares inside cells, and random line ids.
inline std::vector<Line3D> random_noded_network(std::uint32_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_int_distribution<int> pct(0, 99);
  std::uniform_int_distribution<std::uint32_t> ids(0, 50);
  std::vector<std::vector<std::pair<double, double>>> p(n, std::vector<std::pair<double, double>>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) p[i][j] = {i * 4.0 + jitter(rng), j * 4.0 + jitter(rng)};
  std::vector<Line3D> out;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i + 1 < n && pct(rng) < 85)
        out.push_back(seg(p[i][j].first, p[i][j].second, p[i + 1][j].first, p[i + 1][j].second, ids(rng)));
      if (j + 1 < n && pct(rng) < 85)
        out.push_back(seg(p[i][j].first, p[i][j].second, p[i][j + 1].first, p[i][j + 1].second, ids(rng)));
      if (i + 1 < n && j + 1 < n && pct(rng) < 20) {
        // An island (and sometimes a lake in it) well inside the cell.
        const double cx = (p[i][j].first + p[i + 1][j + 1].first) / 2;
        const double cy = (p[i][j].second + p[i + 1][j + 1].second) / 2;
        append(out, square(cx - 1.0, cy - 1.0, 2.0, ids(rng)));
        if (pct(rng) < 50) append(out, square(cx - 0.5, cy - 0.5, 1.0, ids(rng)));
        if (pct(rng) < 30) out.push_back(seg(cx - 1.0, cy - 1.0, cx - 1.2, cy - 1.3, ids(rng)));
      }
    }
  }
  return out;
}

inline PolygonizerResult run_engine(const std::vector<Line3D>& segments, PolygonizerOptions options = {}) {
  Polygonizer engine(std::move(options));
  engine.add_segments(segments);
  auto result = engine.polygonize();
  return std::move(result).value();
}

// Runs the engine inside an arena of `threads` workers.
inline PolygonizerResult run_engine_on(int threads, const std::vector<Line3D>& segments,
                                       PolygonizerOptions options = {}) {
  tbb::task_arena arena(threads);
  PolygonizerResult out;
  arena.execute([&] { out = run_engine(segments, options); });
  return out;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_ring(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a[i].x, b[i].x) || !same_bits(a[i].y, b[i].y) || !same_bits(a[i].z, b[i].z)) return false;
  }
  return true;
}

inline bool same_rings(const std::vector<std::vector<Coord3D>>& a, const std::vector<std::vector<Coord3D>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_ring(a[i], b[i])) return false;
  return true;
}

// Bit-for-bit equality of two results (diagnostics excepted: they hold timings).
inline bool same_result(const PolygonizerResult& a, const PolygonizerResult& b) {
  if (a.polygons.size() != b.polygons.size()) return false;
  for (std::size_t i = 0; i < a.polygons.size(); ++i) {
    const Polygon3D& p = a.polygons[i];
    const Polygon3D& q = b.polygons[i];
    if (!same_ring(p.exterior, q.exterior) || !same_rings(p.interiors, q.interiors)) return false;
    if (p.exterior_line_ids != q.exterior_line_ids || p.interior_line_ids != q.interior_line_ids) return false;
    if (p.provenance.has_value() != q.provenance.has_value()) return false;
    if (p.provenance && (p.provenance->boundary_line_ids != q.provenance->boundary_line_ids ||
                         p.provenance->input_profile_id != q.provenance->input_profile_id))
      return false;
  }
  return same_rings(a.dangles, b.dangles) && same_rings(a.cut_edges, b.cut_edges) &&
         same_rings(a.invalid_rings, b.invalid_rings);
}

}  // namespace ringloom::testing
