#include "noding/crossing_stars.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <span>

#include "float_order.hpp"
#include "noding/snap_internal.hpp"
#include "utils/parallel.hpp"

namespace ringloom::noding {
namespace {

// Fewer segments through one point cost little pair by pair.
constexpr std::size_t kLeastStar = 64;
// Directions at least this far apart (radians) keep every pair's arithmetic far from parallel; half-
// lengths within this factor keep the orientation tests' determinants far above their rounding.
constexpr double kLeastAngle = 0x1p-30;
constexpr double kLengthRatio = 0x1p40;

// a + b / 2 when both the sum and the halving are exact (the two-sum error is zero and halving loses
// no bit), else none. An exact zero sum is +0.0.
std::optional<double> exact_half_sum(double a, double b) {
  const double sum = a + b;
  if (!std::isfinite(sum)) return std::nullopt;
  const double b_part = sum - a;
  const double error = (a - (sum - b_part)) + (b - b_part);
  if (error != 0.0) return std::nullopt;
  const double half = sum * 0.5;
  if (half * 2.0 != sum) return std::nullopt;
  return half;
}

// The exact midpoint of a segment that may be a star member (see find_crossing_stars), else none.
std::optional<Coord2D> member_midpoint(const Line3D& s) {
  if (s.start.x == s.end.x || s.start.y == s.end.y) return std::nullopt;
  if (!in_plain_arithmetic_range(s)) return std::nullopt;
  const std::optional<double> x = exact_half_sum(s.start.x, s.end.x);
  const std::optional<double> y = exact_half_sum(s.start.y, s.end.y);
  if (!x || !y) return std::nullopt;
  return Coord2D{*x, *y};
}

// A segment whose exact midpoint is `centre`.
struct Candidate {
  std::int64_t key_x;
  std::int64_t key_y;
  std::uint32_t index;
};

// A member's offset from the centre to its start, as the crossing arithmetic rounds it.
struct Offset {
  double angle;  // direction of the member's line, in (0, pi)
  double half_length;
  std::uint32_t index;
};

Offset offset_of(const Line3D& s, Coord2D centre, std::uint32_t index) {
  const double u = s.start.x - centre.x, v = s.start.y - centre.y;
  double angle = std::atan2(v, u);
  if (angle < 0.0) angle += std::numbers::pi;
  return {angle, std::max(std::fabs(u), std::fabs(v)), index};
}

// The directions pairwise at least kLeastAngle apart (around the half turn too) and the half-lengths
// within kLengthRatio; `offsets` comes back in direction order.
bool well_spread(std::vector<Offset>& offsets) {
  std::sort(offsets.begin(), offsets.end(), [](const Offset& a, const Offset& b) {
    return a.angle != b.angle ? a.angle < b.angle : a.index < b.index;
  });
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
    if (!(offsets[k + 1].angle - offsets[k].angle >= kLeastAngle)) return false;
  }
  if (!(offsets.front().angle + std::numbers::pi - offsets.back().angle >= kLeastAngle)) return false;
  const auto [shortest, longest] = std::minmax_element(
      offsets.begin(), offsets.end(), [](const Offset& a, const Offset& b) { return a.half_length < b.half_length; });
  return longest->half_length <= shortest->half_length * kLengthRatio;
}

// Whether the pair of segments i and j (intersected with the lower index first, as the finders do)
// reports `centre` bit for bit.
bool crosses_at(const std::vector<Line3D>& segments, std::uint32_t i, std::uint32_t j, Coord2D centre) {
  const platform::SegmentIntersection hit =
      intersect_lines(segments[std::min(i, j)], segments[std::max(i, j)]);
  return hit.kind == platform::SegmentIntersection::Kind::point && total_order_equal(hit.first, centre);
}

// The star of one group of candidates with a common midpoint, or none.
std::optional<CrossingStar> star_of(const std::vector<Line3D>& segments, const SnapNoder& noder,
                                    std::span<const Candidate> group) {
  CrossingStar star;
  star.centre = *member_midpoint(segments[group.front().index]);
  const Coord2D snapped = noder.snap_point(star.centre);
  if (!std::isfinite(snapped.x) || !std::isfinite(snapped.y)) return std::nullopt;
  std::vector<Offset> offsets;
  offsets.reserve(group.size());
  for (const Candidate& c : group) {
    const Line3D& s = segments[c.index];
    if ((snapped.x == s.start.x && snapped.y == s.start.y) || (snapped.x == s.end.x && snapped.y == s.end.y)) {
      return std::nullopt;
    }
    offsets.push_back(offset_of(s, star.centre, c.index));
    star.members.push_back(c.index);
  }
  if (!well_spread(offsets)) return std::nullopt;
  const std::size_t m = offsets.size();
  const bool all_cross = utils::par_reduce(
      m, true,
      [&](std::size_t k) {
        return crosses_at(segments, offsets[k].index, offsets[(k + 1) % m].index, star.centre) &&
               (k == 0 || crosses_at(segments, star.members[0], star.members[k], star.centre));
      },
      [](bool a, bool b) { return a && b; });
  if (!all_cross) return std::nullopt;
  return star;
}

}  // namespace

std::vector<CrossingStar> find_crossing_stars(const std::vector<Line3D>& segments, const SnapNoder& noder) {
  std::vector<CrossingStar> stars;
  if (segments.size() < kGridSearchFrom || segments.size() > std::numeric_limits<std::uint32_t>::max()) return stars;
  // Most line work has few segments with an exact midpoint: only those are listed (the test is
  // made again for them, not stored for every segment).
  constexpr std::size_t kBlock = 1 << 14;
  std::vector<Candidate> candidates = utils::par_compact<Candidate>(
      segments.size(), kBlock, [&](std::size_t i) { return member_midpoint(segments[i]).has_value(); },
      [&](std::size_t i) {
        const Coord2D m = *member_midpoint(segments[i]);
        return Candidate{total_order_key(m.x), total_order_key(m.y), static_cast<std::uint32_t>(i)};
      });
  if (candidates.size() < kLeastStar) return stars;
  // Indices are distinct, so the order has one outcome.
  utils::par_sort_unstable(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.key_x != b.key_x) return a.key_x < b.key_x;
    if (a.key_y != b.key_y) return a.key_y < b.key_y;
    return a.index < b.index;
  });
  for (std::size_t first = 0; first < candidates.size();) {
    std::size_t last = first + 1;
    while (last < candidates.size() && candidates[last].key_x == candidates[first].key_x &&
           candidates[last].key_y == candidates[first].key_y) {
      ++last;
    }
    if (last - first >= kLeastStar) {
      std::optional<CrossingStar> star =
          star_of(segments, noder, std::span<const Candidate>(candidates).subspan(first, last - first));
      if (star) stars.push_back(std::move(*star));
    }
    first = last;
  }
  std::sort(stars.begin(), stars.end(),
            [](const CrossingStar& a, const CrossingStar& b) { return a.members.front() < b.members.front(); });
  return stars;
}

}  // namespace ringloom::noding
