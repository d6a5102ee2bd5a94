// The steps of the sweep-line noder's pass. For src/noding/advanced.cpp and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "noding/advanced.hpp"
#include "noding/snap.hpp"
#include "types.hpp"

namespace ringloom::noding {

// True when event a comes before event b (a is the greater in the queue).
bool comes_before(const SweepEvent& a, const SweepEvent& b);

// The sweep's event queue: a binary heap in an array, the event that comes first at the root. Events
// that neither comes before the other leave the queue in the order this exact discipline gives:
// push sifts the new event up while it comes before its parent; pop takes out the last event, moves
// the root's hole down to the bottom (always to the right child unless the left one comes before it),
// puts the taken-out event there and sifts it up.
class EventQueue {
 public:
  void reserve(std::size_t n) { heap_.reserve(n); }
  bool empty() const { return heap_.empty(); }
  void push(const SweepEvent& event);
  // Precondition: not empty.
  SweepEvent pop();

 private:
  std::vector<SweepEvent> heap_;
};

// The left end (start event) and right end of a segment, by the sweep's rule.
SweepEvent start_event(const Line3D& segment, std::uint64_t index);
SweepEvent end_event(const Line3D& segment, std::uint64_t index);

// Height of `segment` at sweep position x: the lower y of a segment whose x extent is exactly 0 (a NaN y
// ignored), else (x - start.x) * slope + start.y, the slope taken first, nothing fused.
double sweep_height(const Line3D& segment, double x);

// Where a segment of height `h` goes in `active` (indices into `segments`, possibly out of height
// order) at sweep position x, by binary search: an entry compares to it as its height at x compares to
// h, NaN counting as equal. In a list in height order a height equal to one or more entries' lands just
// before the last of them.
std::size_t insertion_position(const std::vector<std::uint64_t>& active, const std::vector<Line3D>& segments, double x,
                               double h);

// Calls visit(i, j), i < j, once for every pair of segments whose closed bounding boxes overlap
// (touching counts), leaving out every segment with a non-finite x or y and every zero-length one: the
// pair test records nothing for those. Pairs come in order of the later segment by (smallest x,
// index), then by the other segment's index. A sweep over x with the active y extents in a segment
// tree: O(n log n) plus O(log^2 n) per pair at most, so the cost follows the number of overlapping
// boxes. Runs on the calling thread; the order depends on the segments alone.
// Stops at once when visit returns false.
void for_each_box_overlap_pair(const std::vector<Line3D>& segments,
                               const std::function<bool(std::uint64_t, std::uint64_t)>& visit);

// One pass over `segments`: the split points its pair tests recorded, in the order recorded. First the
// sweep's neighbour tests, in event order: at an insertion (new segment, entry below), then (new
// segment, entry above); at a removal (entry below, entry above). Then every pair from
// for_each_box_overlap_pair, as (smaller index, larger index); pairs already tested are skipped. So
// every pair that crosses properly is tested once, and a list the neighbour tests fully split records
// nothing more.
std::vector<SplitPoint> sweep_pass(const std::vector<Line3D>& segments);

// sweep_pass, or none once it has tested more than `most_tests` pairs: it stops early then, at the
// same pair however it is run (the pass runs on the calling thread, in a fixed order).
std::optional<std::vector<SplitPoint>> sweep_pass_within(const std::vector<Line3D>& segments, std::uint64_t most_tests);

// Replaces every segment that has split points by its pieces (see AdvancedNoder::node), copying the
// others; the output keeps the list's order.
std::vector<Line3D> split_at(const std::vector<Line3D>& segments, const std::vector<SplitPoint>& splits);

}  // namespace ringloom::noding
