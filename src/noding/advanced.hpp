// The sweep-line noder: splits segments where two of them cross properly, pass after pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "noding/snap.hpp"
#include "types.hpp"

namespace ringloom::noding {

// One end of a segment in the sweep. The start event sits at the segment's left end (the stored start
// when end x > start x, or when the x are equal and start y <= end y; otherwise, NaN included, the
// stored end), the end event at the other end. An event comes before another when its x is smaller;
// at equal x (or a NaN on either side) a start event comes before an end event; nothing else orders
// events.
struct SweepEvent {
  double x = 0.0;
  std::uint64_t segment_index = 0;
  bool is_start = false;
};

// Hash of an index pair, for membership tests only: no result depends on it.
struct IndexPairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
  }
};

// The pairs of segment indices a pass has tested, stored as (smaller index, larger index).
using TestedPairSet = std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, IndexPairHash>;

// A pass after the first tests at most this many pairs per segment it may leave (kMostGrowth times
// the segments the first pass left).
inline constexpr std::uint64_t kMostPairTestsPerSegment = 4;

struct AdvancedNoder {
  // Sweeps the list over x, testing segments that become neighbours in the active list (ordered by
  // their height at the sweep position) when one of them is inserted or a segment between them is
  // removed, then every other pair whose bounding boxes overlap, and splits every segment at the
  // proper crossings found; then sweeps the result again, until a pass records nothing. That last list
  // is returned: a list without crossings comes back unchanged after one pass, in the same order, and
  // every proper crossing left in it lies within sqrt(1e-9) of an end of the two segments, unless the
  // passes diverge: segments only nearly on one line cross anew at every crossing found, and the list
  // can grow tenfold a pass. So a pass after the first that would leave more than kMostGrowth times
  // the segments the first pass left, or that tests more than kMostPairTestsPerSegment times that
  // many pairs, splits nothing, and the list is returned as the pass before left it. Reads
  // no option, does not snap, drop, orient or reorder segments; touchings, T-junctions and collinear
  // overlaps stay whole. A split segment is replaced in place by its pieces, in order from its stored
  // start, each keeping its line id; every new piece is longer than sqrt(1e-9). Segments with a NaN or
  // infinite x or y and zero-length segments pass through and are never split. The result depends on
  // the list alone. Runs on the calling thread.
  // Precondition: the finite x values, and the finite y values, span at most 2^511 (the engine
  // refuses wider line work before noding). Beyond that the squared distances of the splitting
  // overflow and the passes need not end, so a wider list is refused as a fault.
  static std::vector<Line3D> node(std::vector<Line3D> segments);

  // node, with every pass, the first included, held to `most_segments` segments when that is not 0 (a
  // noding that goes on from an earlier one, the pre-snap's). None when the first pass would leave
  // more; a later pass that would, or that tests more than kMostPairTestsPerSegment times
  // `most_segments` pairs, ends the noding as in node.
  static std::optional<std::vector<Line3D>> node_within(std::vector<Line3D> segments, std::uint64_t most_segments);

  // The pair test of segments a and b of `segments`. Returns false at once if the unordered pair is in
  // `tested`, and inserts it otherwise before looking at any geometry. Records nothing and returns
  // false when an exact orientation of an endpoint against the other segment is 0 (touching,
  // T-junction, collinear), when the orientations of both ends against one segment are equal values
  // (NaN equals nothing), when either segment has a non-finite x or y, when the segments (a first)
  // meet in anything but a single point, or when that point lies within a squared distance of 1e-9 of
  // any of the four endpoints (a NaN distance too).
  // Otherwise appends SplitPoint(a, P) and then SplitPoint(b, P), with P unsnapped and the same z for
  // both: interpolated along a by distance from its start, without clamping. Returns true then.
  static bool check_and_record_intersection(const std::vector<Line3D>& segments, std::uint64_t a, std::uint64_t b,
                                            TestedPairSet& tested, std::vector<SplitPoint>& splits);
};

}  // namespace ringloom::noding
