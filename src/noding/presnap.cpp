#include "noding/presnap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "noding/presnap_internal.hpp"
#include "noding/projection.hpp"
#include "noding/snap.hpp"
#include "noding/snap_internal.hpp"
#include "float_order.hpp"

namespace ringloom::noding {
namespace {

// Pass limit of the reference noding.
constexpr std::uint64_t kReferencePassLimit = 10;
// Points closer than this in both x and y to the previous point of a chain merge into it.
constexpr double kMergeDistance = 1e-12;

double square(double v) { return v * v; }

double squared_distance(double ax, double ay, double bx, double by) { return square(ax - bx) + square(ay - by); }

// (d2, x, y) of candidate a before that of b, each in the IEEE total order.
bool closer(double da, const Coord3D& a, double db, const Coord3D& b) {
  if (total_order_key(da) != total_order_key(db)) return total_order_less(da, db);
  if (total_order_key(a.x) != total_order_key(b.x)) return total_order_less(a.x, b.x);
  return total_order_less(a.y, b.y);
}

Coord3D nearest_in(const Coord3D& p, std::span<const Coord3D> references, double squared_tolerance) {
  const Coord3D* best = nullptr;
  double best_d2 = 0.0;
  for (const Coord3D& r : references) {
    const double d2 = squared_distance(r.x, r.y, p.x, p.y);
    if (!(d2 > 0.0 && d2 <= squared_tolerance)) continue;
    // Strictly closer only, so the first of a full tie stays.
    if (best == nullptr || closer(d2, r, best_d2, *best)) {
      best = &r;
      best_d2 = d2;
    }
  }
  return best != nullptr ? *best : p;
}

// The part of `references` (sorted by x in the IEEE total order, every x finite) that holds every
// reference whose x could lie within a squared distance of `squared_tolerance` of some x between
// `x0` and `x1`. Outside it, fl((r.x - x)^2) > squared_tolerance for every such x: the rounded
// difference and its rounded square only grow as r.x moves away from the interval, and adding a y
// term never makes a rounded sum smaller. So the exact tests below reject every reference left out,
// and walking the window in order meets the others in reference order. A NaN bound gives the whole list.
std::span<const Coord3D> x_window(std::span<const Coord3D> references, double x0, double x1,
                                  double squared_tolerance) {
  if (std::isnan(x0) || std::isnan(x1)) return references;
  const double lo = std::min(x0, x1), hi = std::max(x0, x1);
  const auto first = std::partition_point(references.begin(), references.end(), [&](const Coord3D& r) {
    return r.x < lo && square(r.x - lo) > squared_tolerance;
  });
  const auto last = std::partition_point(first, references.end(), [&](const Coord3D& r) {
    return !(r.x > hi && square(r.x - hi) > squared_tolerance);
  });
  return {first, last};
}

// The endpoints of the segments after a noding without a grid, sorted by (x, y, z) in the IEEE total
// order, each (x, y) kept once with its smallest z; and how many segments that noding left.
std::vector<Coord3D> reference_vertices(const std::vector<Line3D>& segments, std::uint64_t& noded_count) {
  const SnapNoder reference_noder{0.0, kReferencePassLimit, SnapStrategy::Grid};
  const std::vector<Line3D> noded = reference_noder.node(segments);
  noded_count = noded.size();
  std::vector<Coord3D> references;
  references.reserve(2 * noded.size());
  for (const Line3D& s : noded) {
    references.push_back(s.start);
    references.push_back(s.end);
  }
  // Vertices equal in the total order have the same bits, so the unstable sort is deterministic.
  std::sort(references.begin(), references.end(), [](const Coord3D& a, const Coord3D& b) { return total_order_less(a, b); });
  references.erase(std::unique(references.begin(), references.end(),
                               [](const Coord3D& kept, const Coord3D& v) { return kept.x == v.x && kept.y == v.y; }),
                   references.end());
  return references;
}

// a + t * d with d = (dx, dy) = b - a, as written while the squared length of d is finite; past that
// (where d itself may have overflowed) in the scaled coordinates of projection_parameter.
Coord2D point_along(const Coord3D& a, const Coord3D& b, double t, double dx, double dy, double length2) {
  if (!std::isinf(length2)) return {a.x + t * dx, a.y + t * dy};
  const double ax = a.x * kProjectionScale, ay = a.y * kProjectionScale;
  return {(ax + t * (b.x * kProjectionScale - ax)) / kProjectionScale,
          (ay + t * (b.y * kProjectionScale - ay)) / kProjectionScale};
}

// Orders a segment's chain by t (IEEE total order); equal t by y descending then x ascending on a
// segment at least as wide as it is tall, otherwise (NaN extents too) by x descending then y
// ascending. The sort is stable, so points equal in t, x and y keep the order they were listed in:
// the moved ends first, then the reference vertices in reference order.
void sort_pre_snap_chain(std::vector<ChainPoint>& chain, bool wide) {
  std::stable_sort(chain.begin(), chain.end(), [wide](const ChainPoint& a, const ChainPoint& b) {
    const auto ta = total_order_key(a.t), tb = total_order_key(b.t);
    if (ta != tb) return ta < tb;
    const auto ax = total_order_key(a.p.x), bx = total_order_key(b.p.x);
    const auto ay = total_order_key(a.p.y), by = total_order_key(b.p.y);
    if (wide) return ay != by ? ay > by : ax < bx;
    return ax != bx ? ax > bx : ay < by;
  });
}

}  // namespace

Coord3D nearest_reference_vertex(const Coord3D& p, const std::vector<Coord3D>& references, double squared_tolerance) {
  return nearest_in(p, references, squared_tolerance);
}

PreSnapped pre_snap_with(const std::vector<Line3D>& segments, double tolerance, ReferenceSearch search, bool bounded) {
  PreSnapped result;
  if (!(tolerance > 0.0)) {
    result.segments = segments;
    return result;
  }
  std::uint64_t noded_count = 0;
  const std::vector<Coord3D> references = reference_vertices(segments, noded_count);
  result.most_segments = std::max(kMostGrowth * noded_count, kLeastPreSnapBound);
  const std::uint64_t most_pieces = bounded ? result.most_segments : std::numeric_limits<std::uint64_t>::max();
  const double tol2 = tolerance * tolerance;
  const auto candidates = [&](double x0, double x1) -> std::span<const Coord3D> {
    if (search == ReferenceSearch::all_pairs) return references;
    return x_window(references, x0, x1, tol2);
  };

  std::vector<Line3D>& out = result.segments;
  out.reserve(segments.size());
  std::uint64_t finite_pieces = 0;
  std::vector<ChainPoint> chain;
  std::vector<Coord3D> kept;
  for (const Line3D& s : segments) {
    const Coord3D a = nearest_in(s.start, candidates(s.start.x, s.start.x), tol2);
    const Coord3D b = nearest_in(s.end, candidates(s.end.x, s.end.x), tol2);
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    if (length2 == 0.0) continue;

    chain.clear();
    chain.push_back({0.0, a});
    chain.push_back({1.0, b});
    // Every projection a + t d with t in [0, 1] has its x between a.x and fl(a.x + dx).
    for (const Coord3D& r : candidates(a.x, a.x + dx)) {
      const double t = projection_parameter({a.x, a.y}, {b.x, b.y}, {r.x, r.y}, dx, dy, length2);
      if (!(t >= 0.0 && t <= 1.0)) continue;
      const Coord2D q = point_along(a, b, t, dx, dy, length2);
      if (squared_distance(r.x, r.y, q.x, q.y) <= tol2) chain.push_back({t, r});
    }
    sort_pre_snap_chain(chain, std::fabs(dx) >= std::fabs(dy));

    kept.clear();
    for (const ChainPoint& c : chain) {
      if (!kept.empty() && std::fabs(c.p.x - kept.back().x) < kMergeDistance &&
          std::fabs(c.p.y - kept.back().y) < kMergeDistance) {
        continue;
      }
      kept.push_back(c.p);
    }
    for (std::size_t k = 1; k < kept.size(); ++k) {
      const Line3D piece{kept[k - 1], kept[k], s.line_id};
      // A piece with a non-finite x or y is never split (the snap noder drops it, the sweep carries it
      // through), so only the others count towards the bound.
      if (is_finite_xy(piece) && ++finite_pieces > most_pieces) {
        result.exceeded = true;
        std::vector<Line3D>().swap(out);
        return result;
      }
      out.push_back(piece);
    }
  }
  result.most_segments += out.size() - finite_pieces;
  return result;
}

std::vector<Line3D> pre_snap(const std::vector<Line3D>& segments, double tolerance) {
  return pre_snap_with(segments, tolerance, ReferenceSearch::x_window, false).segments;
}

PreSnapped pre_snap_within_bound(const std::vector<Line3D>& segments, double tolerance) {
  return pre_snap_with(segments, tolerance, ReferenceSearch::x_window, true);
}

}  // namespace ringloom::noding
