// Line bundles: many segments on one line that overlap each other again and again (a border drawn
// many times, long runs laid over each other). Split at the ends of every other segment that overlaps
// it, each would make pieces in proportion to the bundle, nearly all of them equal, so the pieces of
// one pass grow with the square of the bundle. A bundle is cut as one line instead: the pass keeps
// exactly the pieces the segment-by-segment cutting and the de-duplication after it keep, made once
// each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "noding/snap.hpp"
#include "types.hpp"

namespace ringloom::noding {

enum class LineDirection : std::uint8_t { horizontal, vertical, slanted };

// The segments of one bundle, all on the line y = line (horizontal), x = line (vertical), or through
// `from` and `to` (slanted: neither).
struct LineBundle {
  LineDirection direction = LineDirection::horizontal;
  double line = 0.0;
  Coord2D from{}, to{};  // a slanted line: its first member's ends
  std::vector<std::uint32_t> members;  // ascending segment indices
};

struct LineBundles {
  std::vector<std::uint32_t> bundle_of;  // per segment its bundle or kNoGroup; empty when no bundle
  std::vector<LineBundle> bundles;

  bool empty() const { return bundles.empty(); }
};

// The bundles of one pass's segments (as the pass gets them: normalised, finite, none of zero
// length). Every segment of a bundle must qualify: no -0.0 among its x and y, its largest |x| or |y|
// within [2^-100, 2^100] (so that every pair of them is intersected in the plain arithmetic, where an
// overlap's ends come back as the segments' own ends), one z at both ends, finite and equal for the
// whole bundle, and ends the snapping of this run leaves as they are. A line is a bundle only when it
// has at least 16 segments whose total length is at least 4 times the extent they span (they lie
// over each other); other lines are cut segment by segment. Segments of fewer than 256 make no
// bundle.
//
// A horizontal or vertical bundle holds every segment on its line. A slanted one holds segments whose
// ends lie exactly on one line (the exact orientation test), found through their slope and offset;
// its coordinates must all be multiples of one power of two 2^k below 2^(k + 50) in magnitude, so
// that every difference of two of them is a double and every product of two differences a sum of two
// doubles: the orientation tests of its pairs then come out exactly zero and each pair is an overlap
// given by their ends, as on a horizontal line (checked for each member and the one after it along
// the line). A segment on the line that such a bundle leaves out is cut on its own, its crossings
// with the members being found split points like any other.
//
// Bundles are in the order of their first segments, members ascending.
LineBundles find_line_bundles(const std::vector<Line3D>& segments, const SnapNoder& noder);

struct PointKeyHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
    return std::hash<std::uint64_t>{}(k.first * 0x9e3779b97f4a7c15ULL ^ k.second);
  }
};

// What the bundles' segments are cut into in one pass.
struct BundleCut {
  std::vector<std::uint64_t> first_piece;  // per segment + 1: its kept pieces in `pieces`
  std::vector<Line3D> pieces;              // by segment, each segment's in order along it
  std::uint64_t split_points = 0;          // split points the members have, found or not
  std::uint64_t found_split_points = 0;    // of those, the ones among the pass's found split points
  std::vector<std::pair<double, double>> horizontal_lines;  // the bundles' lines and z, ascending
  std::vector<std::pair<double, double>> vertical_lines;
  // The slanted bundles' common points (their members' ends and the found points on their lines) by
  // the bits of x and y, each with its bundle, or kNoGroup where the point is common to several; the
  // z of each bundle.
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, PointKeyHash> slanted_points;
  std::vector<double> bundle_z;

  // Whether `piece` (of a segment in no bundle) lies along one of the bundles' lines with another z
  // than the bundle's (on a slanted line: joins two of its common points, as every piece of its
  // members along it does). Such a piece could sort among repeats of a bundle's piece that the cut left
  // out, between a kept one and the others, where it would stay while they go: only cutting every
  // segment gives the result there. Along a line with the bundle's z it repeats them or has another
  // key, and the cut's pieces give the same result.
  bool may_sort_among_repeats(const Line3D& piece) const;
};

// Cuts the bundles' segments given the pass's split points (sorted and de-duplicated, found with
// the pairs within one bundle left out). A member's split points are then the ends of the other
// members inside it and its found split points; its pieces join each of those points to the next
// along it. Of the pieces the members share (all equal, the z being one), only the first member's
// (the lowest index) is kept: the de-duplication of the pass keeps that one and drops the others,
// since nothing but another member's piece can lie between them in its sort. None when the found
// split points do not fit that account (one off the line or not inside its segment, or a member
// missing a point that another member has along their common part), or when two slanted bundles on
// one line but of different z share a point: the pass must then be cut segment by segment.
std::optional<BundleCut> cut_bundles(const LineBundles& bundles, const std::vector<Line3D>& segments,
                                     std::span<const SplitPoint> splits);

}  // namespace ringloom::noding
