#include "noding/advanced.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "error.hpp"
#include "noding/advanced_internal.hpp"
#include "noding/snap_internal.hpp"
#include "platform/orient2d.hpp"

namespace ringloom::noding {
namespace {

// Points within this squared distance of a segment end, or of the previous kept point, do not split.
constexpr double kMinSquaredDistance = 1e-9;

double squared_distance(double ax, double ay, double bx, double by) {
  const double dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

double squared_distance(const Coord3D& a, const Coord3D& b) { return squared_distance(a.x, a.y, b.x, b.y); }

bool finite_xy(const Line3D& s) {
  return std::isfinite(s.start.x) && std::isfinite(s.start.y) && std::isfinite(s.end.x) && std::isfinite(s.end.y);
}

double orient(const Coord3D& a, const Coord3D& b, const Coord3D& c) {
  return platform::orient2d(a.x, a.y, b.x, b.y, c.x, c.y);
}

// How an active entry's height compares to the new segment's; NaN on either side counts as equal.
enum class HeightOrder { less, equal, greater };

HeightOrder compare_heights(double entry, double h) {
  if (entry < h) return HeightOrder::less;
  if (entry > h) return HeightOrder::greater;
  return HeightOrder::equal;
}

}  // namespace

bool comes_before(const SweepEvent& a, const SweepEvent& b) {
  if (a.x < b.x) return true;
  if (b.x < a.x) return false;
  return a.is_start && !b.is_start;
}

void EventQueue::push(const SweepEvent& event) {
  heap_.push_back(event);
  std::size_t k = heap_.size() - 1;
  while (k > 0) {
    const std::size_t parent = (k - 1) / 2;
    if (!comes_before(heap_[k], heap_[parent])) break;
    std::swap(heap_[k], heap_[parent]);
    k = parent;
  }
}

SweepEvent EventQueue::pop() {
  check_invariant(!heap_.empty(), "sweep: pop from an empty event queue");
  SweepEvent last = heap_.back();
  heap_.pop_back();
  if (heap_.empty()) return last;
  const SweepEvent result = heap_[0];
  const std::size_t n = heap_.size();
  // Move the hole from the root to the bottom, then sift the taken-out event up from there.
  std::size_t hole = 0;
  while (2 * hole + 2 < n) {
    const std::size_t left = 2 * hole + 1, right = left + 1;
    const std::size_t child = comes_before(heap_[left], heap_[right]) ? left : right;
    heap_[hole] = heap_[child];
    hole = child;
  }
  if (2 * hole + 1 < n) {
    heap_[hole] = heap_[2 * hole + 1];
    hole = 2 * hole + 1;
  }
  heap_[hole] = last;
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / 2;
    if (!comes_before(heap_[hole], heap_[parent])) break;
    std::swap(heap_[hole], heap_[parent]);
    hole = parent;
  }
  return result;
}

namespace {

// True when the stored start is the segment's left end (NaN comparisons make it the stored end).
bool starts_at_start(const Line3D& s) {
  return s.end.x > s.start.x || (s.end.x == s.start.x && s.start.y <= s.end.y);
}

}  // namespace

SweepEvent start_event(const Line3D& segment, std::uint64_t index) {
  return {starts_at_start(segment) ? segment.start.x : segment.end.x, index, true};
}

SweepEvent end_event(const Line3D& segment, std::uint64_t index) {
  return {starts_at_start(segment) ? segment.end.x : segment.start.x, index, false};
}

double sweep_height(const Line3D& segment, double x) {
  const double dx = segment.end.x - segment.start.x;
  if (dx == 0.0) return std::fmin(segment.start.y, segment.end.y);
  const double slope = (segment.end.y - segment.start.y) / dx;
  return (x - segment.start.x) * slope + segment.start.y;
}

std::size_t insertion_position(const std::vector<std::uint64_t>& active, const std::vector<Line3D>& segments, double x,
                               double h) {
  if (active.empty()) return 0;
  const auto order_of = [&](std::size_t position) {
    return compare_heights(sweep_height(segments[active[position]], x), h);
  };
  std::size_t base = 0, size = active.size();
  while (size > 1) {
    const std::size_t half = size / 2, mid = base + half;
    if (order_of(mid) != HeightOrder::greater) base = mid;
    size -= half;
  }
  switch (order_of(base)) {
    case HeightOrder::less:
      return base + 1;
    case HeightOrder::equal:
    case HeightOrder::greater:
      break;
  }
  return base;
}

bool AdvancedNoder::check_and_record_intersection(const std::vector<Line3D>& segments, std::uint64_t a,
                                                  std::uint64_t b, TestedPairSet& tested,
                                                  std::vector<SplitPoint>& splits) {
  // Marked tested before any geometry, so a pair is tested at most once per pass whatever the outcome.
  if (!tested.emplace(std::min(a, b), std::max(a, b)).second) return false;
  check_invariant(a < segments.size() && b < segments.size(), "sweep: pair test names a segment past the list");
  const Line3D& sa = segments[a];
  const Line3D& sb = segments[b];

  const double o1 = orient(sa.start, sa.end, sb.start), o2 = orient(sa.start, sa.end, sb.end);
  const double o3 = orient(sb.start, sb.end, sa.start), o4 = orient(sb.start, sb.end, sa.end);
  // An endpoint exactly on the other segment's line: a touching, a T-junction or a collinear pair.
  if (o1 == 0.0 || o2 == 0.0 || o3 == 0.0 || o4 == 0.0) return false;
  // The values are compared, not their signs.
  if (o1 == o2 || o3 == o4) return false;

  // The geometry library rejects non-finite coordinates; such a pair has no single common point. (With
  // a NaN the distance test below would reject the point anyway.)
  if (!finite_xy(sa) || !finite_xy(sb)) return false;
  const platform::SegmentIntersection hit = intersect_lines(sa, sb);
  if (hit.kind != platform::SegmentIntersection::Kind::point) return false;
  const Coord2D p = hit.first;
  // Written as !(d > limit) so that a NaN distance also rejects the point.
  for (const Coord3D* end : {&sa.start, &sa.end, &sb.start, &sb.end}) {
    if (!(squared_distance(p.x, p.y, end->x, end->y) > kMinSquaredDistance)) return false;
  }

  const double along = std::sqrt(squared_distance(p.x, p.y, sa.start.x, sa.start.y));
  const double length = std::sqrt(squared_distance(sa.end, sa.start));
  const double z = (sa.end.z - sa.start.z) * (along / length) + sa.start.z;
  splits.push_back(SplitPoint{a, Coord3D{p.x, p.y, z}});
  splits.push_back(SplitPoint{b, Coord3D{p.x, p.y, z}});
  return true;
}

std::vector<SplitPoint> sweep_pass(const std::vector<Line3D>& segments) {
  EventQueue queue;
  queue.reserve(2 * segments.size());
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    queue.push(start_event(segments[i], i));
    queue.push(end_event(segments[i], i));
  }

  std::vector<std::uint64_t> active;
  TestedPairSet tested;
  std::vector<SplitPoint> splits;
  const auto test = [&](std::uint64_t a, std::uint64_t b) {
    AdvancedNoder::check_and_record_intersection(segments, a, b, tested, splits);
  };
  while (!queue.empty()) {
    const SweepEvent event = queue.pop();
    const std::uint64_t s = event.segment_index;
    if (event.is_start) {
      const std::size_t p = insertion_position(active, segments, event.x, sweep_height(segments[s], event.x));
      active.insert(active.begin() + static_cast<std::ptrdiff_t>(p), s);
      if (p > 0) test(s, active[p - 1]);
      if (p + 1 < active.size()) test(s, active[p + 1]);
    } else {
      const auto it = std::find(active.begin(), active.end(), s);
      if (it == active.end()) continue;
      const std::size_t p = static_cast<std::size_t>(it - active.begin());
      if (p > 0 && p + 1 < active.size()) test(active[p - 1], active[p + 1]);
      active.erase(it);
    }
  }
  return splits;
}

std::vector<Line3D> split_at(const std::vector<Line3D>& segments, const std::vector<SplitPoint>& splits) {
  std::unordered_map<std::uint64_t, std::vector<Coord3D>> points_of;
  for (const SplitPoint& sp : splits) {
    check_invariant(sp.segment_index < segments.size(), "sweep: split point names a segment past the list");
    points_of[sp.segment_index].push_back(sp.point);
  }

  std::vector<Line3D> out;
  out.reserve(segments.size() + splits.size());
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    const Line3D& s = segments[i];
    const auto found = points_of.find(i);
    if (found == points_of.end()) {
      out.push_back(s);
      continue;
    }
    std::vector<Coord3D>& points = found->second;
    // By squared distance from the start, ascending; ties keep the recorded order. A NaN distance
    // (the pair test records none) would sort last.
    std::stable_sort(points.begin(), points.end(), [&](const Coord3D& p, const Coord3D& q) {
      const double dp = squared_distance(p, s.start), dq = squared_distance(q, s.start);
      return dp < dq || (std::isnan(dq) && !std::isnan(dp));
    });
    Coord3D cur = s.start;
    for (const Coord3D& q : points) {
      if (!(squared_distance(cur, q) > kMinSquaredDistance)) continue;
      out.push_back(Line3D{cur, q, s.line_id});
      cur = q;
    }
    if (squared_distance(cur, s.end) > kMinSquaredDistance) out.push_back(Line3D{cur, s.end, s.line_id});
  }
  return out;
}

std::vector<Line3D> AdvancedNoder::node(std::vector<Line3D> segments) {
  // No pass limit. The loop ends for finite input: a pass that records anything replaces segments by
  // pieces of squared length above 1e-9 that run along them, so the count grows every pass while the
  // total length stays the same up to rounding. Non-finite segments never record (see the pair test).
  while (true) {
    const std::vector<SplitPoint> splits = sweep_pass(segments);
    if (splits.empty()) return segments;
    segments = split_at(segments, splits);
  }
}

}  // namespace ringloom::noding
