// Helpers shared by the noders: the snap noder and its split-point finders (noding/snap.cpp,
// noding/grid.cpp), the sweep (noding/advanced.cpp) and the pre-snap (noding/presnap.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "noding/projection.hpp"
#include "noding/snap.hpp"
#include "platform/geos_geometry.hpp"
#include "types.hpp"

namespace ringloom::noding {

inline Coord2D xy(const Coord3D& c) { return {c.x, c.y}; }

// Whether both ends have a finite x and y (z is not looked at).
inline bool is_finite_xy(const Line3D& s) {
  return std::isfinite(s.start.x) && std::isfinite(s.start.y) && std::isfinite(s.end.x) && std::isfinite(s.end.y);
}

// Intersection of two segments in x and y, `first` passed first.
inline platform::SegmentIntersection intersect_lines(const Line3D& first, const Line3D& second) {
  return platform::intersect_segments({first.start.x, first.start.y}, {first.end.x, first.end.y},
                                      {second.start.x, second.start.y}, {second.end.x, second.end.y});
}

// Whether the segment's largest |x| or |y| lies within [2^-100, 2^100]: two such segments are
// intersected in the plain floating-point arithmetic (platform::intersect_segments), never in its
// exact fallback.
inline bool in_plain_arithmetic_range(const Line3D& s) {
  double largest = 0.0;
  for (const double v : {s.start.x, s.start.y, s.end.x, s.end.y}) largest = std::max(largest, std::fabs(v));
  return largest >= 0x1p-100 && largest <= 0x1p100;
}

// A split point or end of a segment being cut, with its sort parameter along the segment.
struct ChainPoint {
  double t;
  Coord3D p;
};

// Puts points of segment `s` (its ends and split points, finite) in the order along it that cutting
// uses: by the projection parameter t in the total order, points of equal t by (x, y, z); by
// (x, y, z) alone when the squared length is 0.
void sort_chain(const Line3D& s, std::vector<ChainPoint>& chain);

// Appends the pieces joining each point of a sorted chain to the next with other x or y, carrying
// `line_id`.
void append_chain_pieces(const std::vector<ChainPoint>& chain, std::uint32_t line_id, std::vector<Line3D>& out);

// SnapNoder::node, with line bundles cut as whole lines and crossing stars given their centres, or
// (false) every pair searched and every segment cut on its own, which gives the same result (the
// tests compare the two).
std::vector<Line3D> node_with_groups(const SnapNoder& noder, std::vector<Line3D> segments, bool groups);

// node_with_groups with every pass held to `most_segments` pieces when that is not 0 (see
// SnapNoder::node_within), none when the first pass would pass it. With `cycles_cut_short`, passes
// that give back their own list, or the list of two passes before, end the noding at once with the
// list the pass limit would leave; without, every pass runs (the tests compare the two).
std::optional<std::vector<Line3D>> node_passes(const SnapNoder& noder, std::vector<Line3D> segments, bool groups,
                                               std::uint64_t most_segments, bool cycles_cut_short);

// z of `p` interpolated along `segment`: the start z when the squared length is below 1e-18, else
// at the projection parameter clamped to [0, 1] (NaN stays NaN).
inline double interpolate_z(const Line3D& segment, Coord2D p) {
  const double dx = segment.end.x - segment.start.x;
  const double dy = segment.end.y - segment.start.y;
  const double d = dx * dx + dy * dy;
  if (d < 1e-18) return segment.start.z;
  double t = projection_parameter({segment.start.x, segment.start.y}, {segment.end.x, segment.end.y}, p, dx, dy, d);
  // Clamp without touching NaN.
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  return segment.start.z + t * (segment.end.z - segment.start.z);
}

}  // namespace ringloom::noding
