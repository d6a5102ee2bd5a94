#include "noding/advanced.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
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
  if (!is_finite_xy(sa) || !is_finite_xy(sb)) return false;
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

namespace {

// Closed y extents of the segments active in a sweep over x, each given as a range of ranks into the
// sorted distinct y values of all extents, so that two extents overlap exactly when their rank ranges
// do. A segment tree over the ranks: each extent is listed in the O(log m) nodes that together make up
// its range, and every node counts the live extents listed in its subtree, so a query descends only
// into subtrees that list a live extent, and every live extent listed in a node the query meets
// overlaps the query. Removal only lowers the counts; a stale listing is unlinked when a query next
// reads its node. Nodes are laid out in preorder: the left child of a node follows it, the right
// child follows the left subtree, 2m - 1 nodes in all.
class ActiveYExtents {
 public:
  // Ranks run from 0 to rank_count - 1 (rank_count > 0); ids from 0 to id_count - 1, each inserted
  // at most once.
  ActiveYExtents(std::size_t rank_count, std::size_t id_count)
      : last_rank_(rank_count - 1), head_(2 * rank_count - 1, kEnd), live_(2 * rank_count - 1, 0),
        alive_(id_count, 0), seen_(id_count, 0) {}

  void insert(std::uint32_t id, std::size_t lo, std::size_t hi) {
    alive_[id] = 1;
    update(0, 0, last_rank_, lo, hi, id, true);
  }

  // Precondition: `id` was inserted with this range and not erased yet.
  void erase(std::uint32_t id, std::size_t lo, std::size_t hi) {
    alive_[id] = 0;
    update(0, 0, last_rank_, lo, hi, id, false);
  }

  // Replaces `hits` with the ids of the live extents that overlap [lo, hi], each once, ascending.
  void overlapping(std::size_t lo, std::size_t hi, std::vector<std::uint32_t>& hits) {
    hits.clear();
    ++query_;
    collect(0, 0, last_rank_, lo, hi, hits);
    std::sort(hits.begin(), hits.end());
  }

 private:
  static constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();

  struct Listing {
    std::uint32_t id;
    std::uint32_t next;  // the node's next listing, kEnd after the last
  };

  static std::size_t right_child(std::size_t node, std::size_t node_lo, std::size_t mid) {
    return node + 2 * (mid - node_lo + 1);
  }

  void update(std::size_t node, std::size_t node_lo, std::size_t node_hi, std::size_t lo, std::size_t hi,
              std::uint32_t id, bool add) {
    if (hi < node_lo || node_hi < lo) return;
    if (add) {
      ++live_[node];
    } else {
      --live_[node];
    }
    if (lo <= node_lo && node_hi <= hi) {
      if (add) {
        check_invariant(listings_.size() < kEnd, "sweep: too many extent listings");
        listings_.push_back(Listing{id, head_[node]});
        head_[node] = static_cast<std::uint32_t>(listings_.size() - 1);
      }
      return;
    }
    const std::size_t mid = node_lo + (node_hi - node_lo) / 2;
    update(node + 1, node_lo, mid, lo, hi, id, add);
    update(right_child(node, node_lo, mid), mid + 1, node_hi, lo, hi, id, add);
  }

  void collect(std::size_t node, std::size_t node_lo, std::size_t node_hi, std::size_t lo, std::size_t hi,
               std::vector<std::uint32_t>& hits) {
    if (live_[node] == 0 || hi < node_lo || node_hi < lo) return;
    std::uint32_t* link = &head_[node];
    while (*link != kEnd) {
      Listing& listing = listings_[*link];
      if (!alive_[listing.id]) {
        *link = listing.next;  // unlinked for good: an id is never inserted again
        continue;
      }
      if (seen_[listing.id] != query_) {
        seen_[listing.id] = query_;
        hits.push_back(listing.id);
      }
      link = &listing.next;
    }
    if (node_lo == node_hi) return;
    const std::size_t mid = node_lo + (node_hi - node_lo) / 2;
    collect(node + 1, node_lo, mid, lo, hi, hits);
    collect(right_child(node, node_lo, mid), mid + 1, node_hi, lo, hi, hits);
  }

  std::size_t last_rank_;
  std::vector<std::uint32_t> head_;  // per node: its first listing, kEnd if none
  std::vector<std::uint32_t> live_;  // per node: live extents listed in its subtree
  std::vector<Listing> listings_;
  std::vector<char> alive_;
  std::vector<std::uint64_t> seen_;  // per id: the last query that reported it (0: none yet)
  std::uint64_t query_ = 0;
};

bool is_point(const Line3D& s) { return s.start.x == s.end.x && s.start.y == s.end.y; }

}  // namespace

void for_each_box_overlap_pair(const std::vector<Line3D>& segments,
                               const std::function<bool(std::uint64_t, std::uint64_t)>& visit) {
  // The segments that can cross at all: the pair test rejects every pair with a non-finite x or y or
  // with a zero-length segment (an orientation against it is exactly 0).
  struct Box {
    double x_lo, x_hi, y_lo, y_hi;
    std::uint64_t index;
  };
  std::vector<Box> boxes;
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    const Line3D& s = segments[i];
    if (!is_finite_xy(s) || is_point(s)) continue;
    boxes.push_back(Box{std::min(s.start.x, s.end.x), std::max(s.start.x, s.end.x), std::min(s.start.y, s.end.y),
                        std::max(s.start.y, s.end.y), i});
  }
  if (boxes.size() < 2) return;
  check_invariant(boxes.size() <= std::numeric_limits<std::uint32_t>::max(), "sweep: too many segments");

  std::vector<double> ys;
  ys.reserve(2 * boxes.size());
  for (const Box& b : boxes) {
    ys.push_back(b.y_lo);
    ys.push_back(b.y_hi);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // -0.0 and 0.0 are one value here, as they are to every comparison.
  const auto rank = [&](double y) {
    return static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin());
  };
  std::vector<std::size_t> lo_rank(boxes.size()), hi_rank(boxes.size());
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    lo_rank[k] = rank(boxes[k].y_lo);
    hi_rank[k] = rank(boxes[k].y_hi);
  }

  // Boxes enter in order of left x and leave once the sweep passes their right x; the segment index
  // breaks ties, so the order is total.
  std::vector<std::uint32_t> by_left(boxes.size()), by_right(boxes.size());
  for (std::uint32_t k = 0; k < boxes.size(); ++k) by_left[k] = by_right[k] = k;
  std::sort(by_left.begin(), by_left.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].x_lo != boxes[b].x_lo ? boxes[a].x_lo < boxes[b].x_lo : boxes[a].index < boxes[b].index;
  });
  std::sort(by_right.begin(), by_right.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].x_hi != boxes[b].x_hi ? boxes[a].x_hi < boxes[b].x_hi : boxes[a].index < boxes[b].index;
  });

  ActiveYExtents active(ys.size(), boxes.size());
  std::vector<std::uint32_t> hits;
  std::size_t leaving = 0;
  for (const std::uint32_t k : by_left) {
    // A box whose right x is below this left x entered earlier (its left x is smaller still) and can
    // overlap no box still to come. Touching boxes stay: closed extents.
    while (leaving < by_right.size() && boxes[by_right[leaving]].x_hi < boxes[k].x_lo) {
      const std::uint32_t gone = by_right[leaving++];
      active.erase(gone, lo_rank[gone], hi_rank[gone]);
    }
    // Every active box starts at or left of this one and ends at or right of its left x.
    // Box numbers ascend with segment index, so the hits come in index order.
    active.overlapping(lo_rank[k], hi_rank[k], hits);
    for (const std::uint32_t other : hits) {
      const std::uint64_t i = boxes[k].index, j = boxes[other].index;
      if (!visit(std::min(i, j), std::max(i, j))) return;
    }
    active.insert(k, lo_rank[k], hi_rank[k]);
  }
}

std::optional<std::vector<SplitPoint>> sweep_pass_within(const std::vector<Line3D>& segments, std::uint64_t most_tests) {
  EventQueue queue;
  queue.reserve(2 * segments.size());
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    queue.push(start_event(segments[i], i));
    queue.push(end_event(segments[i], i));
  }

  std::vector<std::uint64_t> active;
  TestedPairSet tested;
  std::vector<SplitPoint> splits;
  // False once the pass has tested more pairs than it may.
  const auto test = [&](std::uint64_t a, std::uint64_t b) {
    AdvancedNoder::check_and_record_intersection(segments, a, b, tested, splits);
    return tested.size() <= most_tests;
  };
  while (!queue.empty()) {
    const SweepEvent event = queue.pop();
    const std::uint64_t s = event.segment_index;
    if (event.is_start) {
      const std::size_t p = insertion_position(active, segments, event.x, sweep_height(segments[s], event.x));
      active.insert(active.begin() + static_cast<std::ptrdiff_t>(p), s);
      if (p > 0 && !test(s, active[p - 1])) return std::nullopt;
      if (p + 1 < active.size() && !test(s, active[p + 1])) return std::nullopt;
    } else {
      const auto it = std::find(active.begin(), active.end(), s);
      if (it == active.end()) continue;
      const std::size_t p = static_cast<std::size_t>(it - active.begin());
      if (p > 0 && p + 1 < active.size() && !test(active[p - 1], active[p + 1])) return std::nullopt;
      active.erase(it);
    }
  }
  // The neighbour tests miss pairs that cross without ever being neighbours at an insertion or a
  // removal (no crossing events). Every pair that crosses properly has overlapping boxes, so testing
  // those after the sweep finds the rest; the pairs the sweep tested are skipped by the tested set,
  // and a list the sweep noded fully records nothing more here.
  bool within = true;
  for_each_box_overlap_pair(segments, [&](std::uint64_t a, std::uint64_t b) { return within = test(a, b); });
  if (!within) return std::nullopt;
  return splits;
}

std::vector<SplitPoint> sweep_pass(const std::vector<Line3D>& segments) {
  return *sweep_pass_within(segments, std::numeric_limits<std::uint64_t>::max());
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

namespace {

// Whether the finite x values, and the finite y values, of the segments span at most 2^511.
bool span_is_computable(const std::vector<Line3D>& segments) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo_x = kInf, hi_x = -kInf, lo_y = kInf, hi_y = -kInf;
  for (const Line3D& s : segments) {
    for (const Coord3D& p : {s.start, s.end}) {
      if (std::isfinite(p.x)) {
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
      }
      if (std::isfinite(p.y)) {
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
      }
    }
  }
  constexpr double kMaxSpan = 0x1p511;  // the engine's own limit on the span it computes with
  return (lo_x > hi_x || hi_x - lo_x <= kMaxSpan) && (lo_y > hi_y || hi_y - lo_y <= kMaxSpan);
}

}  // namespace

std::optional<std::vector<Line3D>> AdvancedNoder::node_within(std::vector<Line3D> segments, std::uint64_t most_segments) {
  check_invariant(span_is_computable(segments), "sweep: the coordinates span more than 2^511");
  const bool bounded_from_the_start = most_segments != 0;
  // Without the bounds the loop would still end for finite input: a pass that records anything
  // replaces segments by pieces of squared length above 1e-9 that run along them, so the count grows
  // every pass while the total length stays the same up to rounding. But the growth can be geometric
  // (segments only nearly on one line cross anew at every crossing found), so the passes after the
  // first are held to kMostGrowth times the first pass's list and kMostPairTestsPerSegment times that
  // many pair tests. Non-finite segments never record (see the pair test).
  for (std::uint64_t pass = 0;; ++pass) {
    // The first pass tests every pair it meets; with a bound from the caller, its list is held to it.
    const bool bounded = most_segments != 0;
    const std::uint64_t most_tests = bounded && pass > 0 ? kMostPairTestsPerSegment * most_segments
                                                         : std::numeric_limits<std::uint64_t>::max();
    std::optional<std::vector<SplitPoint>> splits = sweep_pass_within(segments, most_tests);
    if (splits && splits->empty()) return segments;
    std::vector<Line3D> next;
    if (splits) next = split_at(segments, *splits);
    if (!splits || (bounded && next.size() > most_segments)) {
      // Diverging: the list stays as the pass before left it, unless there was none of this run's.
      if (pass == 0 && bounded_from_the_start) return std::nullopt;
      return segments;
    }
    segments = std::move(next);
    if (!bounded) most_segments = kMostGrowth * std::max<std::uint64_t>(segments.size(), 1);
  }
}

std::vector<Line3D> AdvancedNoder::node(std::vector<Line3D> segments) {
  return *node_within(std::move(segments), 0);
}

}  // namespace ringloom::noding
