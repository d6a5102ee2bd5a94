// Touch rules between rings: a shared edge, touching vertices, and which rings can touch at all.
#pragma once

#include <cstdint>
#include <vector>

#include "options.hpp"
#include "types.hpp"

namespace ringloom {

// 1e-10 * 1e-10 in 64-bit arithmetic: the squared distance below which points touch.
inline constexpr double kTouchDistanceSquared = 1e-10 * 1e-10;

// Whether some segment of `b` lies on (within 1e-10 of) the line of a segment of `a` with an overlap
// longer than 1e-10. Not symmetric: `a` gives the lines. Segments of `a` shorter than about 1e-10 are
// never used as lines.
bool rings_share_edge(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b);

// Whether `container` may contain `inner` under the policy: AllowPointTouchDisallowEdgeShare rejects
// a shared edge, TreatAnyTouchAsDisjoint also a pair of vertices closer than 1e-10, AllowEdgeShare
// rejects nothing.
bool touch_policy_allows(TouchPolicy policy, const std::vector<Coord3D>& container,
                         const std::vector<Coord3D>& inner);

// For each of a list of rings, the other rings that come close enough to it for a touch rule to
// reject the pair: some segment (or lone vertex) of each within a margin of 1e-10 plus the rounding of
// the rule's arithmetic at the rings' largest coordinate. A pair not listed shares no edge and has no
// touching vertices, so touch_policy_allows holds for it under every policy; a ring with a
// coordinate that is not finite is listed with every ring. Safe to query from many threads.
class NearRings {
 public:
  explicit NearRings(const std::vector<Polygon3D>& shells);

  // Whether the exterior rings of shells a and b may touch.
  bool may_touch(std::uint64_t a, std::uint64_t b) const;

 private:
  std::vector<std::vector<std::uint64_t>> near_;  // per ring, ascending
  std::vector<std::uint8_t> unbounded_;            // per ring: a coordinate is not finite
};

}  // namespace ringloom
