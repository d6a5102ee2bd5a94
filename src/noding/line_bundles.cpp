#include "noding/line_bundles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "float_order.hpp"
#include "platform/orient2d.hpp"
#include "noding/snap_internal.hpp"
#include "utils/parallel.hpp"

namespace ringloom::noding {
namespace {

// Lines with fewer segments, or whose segments cover the extent they span fewer times than this
// over (total length against extent), are cut segment by segment: the square is small there.
constexpr std::size_t kLeastBundle = 16;
constexpr double kLeastCoverage = 4.0;

// Whether p lies exactly on the line through a and b.
bool on_line_through(Coord2D a, Coord2D b, Coord2D p) { return platform::orient2d(a.x, a.y, b.x, b.y, p.x, p.y) == 0.0; }

bool is_negative_zero(double v) { return v == 0.0 && std::signbit(v); }

bool is_horizontal(const Line3D& s) { return s.start.y == s.end.y; }
bool is_vertical(const Line3D& s) { return s.start.x == s.end.x; }

// The coordinate along the bundle's line: x, or y on a vertical line. Points on a line that is not
// vertical differ in x, so x alone places them.
double along(const LineBundle& b, Coord2D p) { return b.direction == LineDirection::vertical ? p.y : p.x; }

// Whether `p` lies on the bundle's line (exactly).
bool on_line(const LineBundle& b, Coord2D p) {
  switch (b.direction) {
    case LineDirection::horizontal: return p.y == b.line;
    case LineDirection::vertical: return p.x == b.line;
    case LineDirection::slanted: break;
  }
  return on_line_through(b.from, b.to, p);
}

// The conditions every segment of a bundle must meet apart from its line (see find_line_bundles).
bool qualifies(const Line3D& s, const SnapNoder& noder) {
  for (const double v : {s.start.x, s.start.y, s.end.x, s.end.y}) {
    if (is_negative_zero(v)) return false;
  }
  if (!in_plain_arithmetic_range(s)) return false;
  if (!(std::isfinite(s.start.z) && s.start.z == s.end.z)) return false;
  for (const Coord3D& c : {s.start, s.end}) {
    const Coord2D snapped = noder.snap_point({c.x, c.y});
    if (snapped.x != c.x || snapped.y != c.y || is_negative_zero(snapped.x) || is_negative_zero(snapped.y)) return false;
  }
  return true;
}

// What a line's segments add up to: their number, their total length and the extent they cover.
struct LineTally {
  std::size_t segments = 0;
  double length = 0.0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::uint32_t first = 0;  // the first segment on the line
};

// A line's key among the lines of its direction: its coordinate's bits (adding +0.0 makes -0.0 and
// +0.0 one line).
std::uint64_t line_key(double line) { return std::bit_cast<std::uint64_t>(line + 0.0); }

// A stretch of the line, from points[from] to points[to], that one member cuts on its own, and its
// pieces there.
struct Span {
  std::size_t from;
  std::size_t to;
  std::vector<Line3D> pieces;
};

// The pieces one bundle's members keep, by member position in the bundle, each member's in order
// along the line; none when the found split points do not fit (see cut_bundles).
struct BundlePieces {
  std::vector<std::vector<Line3D>> by_member;
  std::vector<Coord2D> points;  // a slanted bundle's common points
  std::uint64_t split_points = 0;
  std::uint64_t found_split_points = 0;
};

// The found split points of segment i: its range in the sorted list.
std::span<const SplitPoint> found_of(std::span<const SplitPoint> splits, std::uint32_t i) {
  const auto by_segment = [](const SplitPoint& p, std::uint64_t s) { return p.segment_index < s; };
  const auto first = std::lower_bound(splits.begin(), splits.end(), std::uint64_t{i}, by_segment);
  const auto last = std::lower_bound(first, splits.end(), std::uint64_t{i} + 1, by_segment);
  return {first, last};
}

// Points of a bundle's line in order along it.
using LinePoints = std::vector<Coord2D>;

// How many of the points lie before `v` along the line.
std::size_t position_of(const LineBundle& b, const LinePoints& sorted, double v) {
  const auto before = [&](Coord2D p, double x) { return along(b, p) < x; };
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v, before) - sorted.begin());
}

bool contains(const LineBundle& b, const LinePoints& sorted, double v) {
  const std::size_t at = position_of(b, sorted, v);
  return at < sorted.size() && along(b, sorted[at]) == v;
}

void sort_along(const LineBundle& b, LinePoints& points) {
  std::sort(points.begin(), points.end(), [&](Coord2D p, Coord2D q) { return along(b, p) < along(b, q); });
  points.erase(std::unique(points.begin(), points.end(), [&](Coord2D p, Coord2D q) { return along(b, p) == along(b, q); }),
               points.end());
}

// The point `p` of the bundle's line on segment s: its own end when it is one, else the point with
// the z the segment-by-segment cutting gives a split point there.
Coord3D point_on(const Line3D& s, Coord2D p) {
  if (p.x == s.start.x && p.y == s.start.y) return s.start;
  if (p.x == s.end.x && p.y == s.end.y) return s.end;
  return {p.x, p.y, interpolate_z(s, p)};
}

// A member's found split points by gap between neighbouring ends of the bundle (`ends`, ascending):
// gap g runs from ends[g] to ends[g + 1]. None when one does not lie strictly inside the member or
// when one off the line has an end's coordinate along it.
struct MemberPoints {
  std::vector<std::pair<std::size_t, Coord2D>> on_line;             // (gap, point), ascending
  std::vector<std::pair<std::size_t, const SplitPoint*>> off_line;   // (gap, point), by gap
};

std::optional<MemberPoints> member_points(const LineBundle& b, std::span<const SplitPoint> found, double lo,
                                          double hi, const LinePoints& ends) {
  MemberPoints out;
  for (const SplitPoint& p : found) {
    const Coord2D xy{p.point.x, p.point.y};
    const double v = along(b, xy);
    if (is_negative_zero(p.point.x) || is_negative_zero(p.point.y) || !(lo < v && v < hi)) return std::nullopt;
    const bool on = on_line(b, xy);
    if (on && contains(b, ends, v)) continue;  // an end of another member: every member over it has it
    if (!on && contains(b, ends, v)) return std::nullopt;
    const std::size_t gap = position_of(b, ends, v) - 1;
    if (on) {
      out.on_line.emplace_back(gap, xy);
    } else {
      out.off_line.emplace_back(gap, &p);
    }
  }
  std::sort(out.on_line.begin(), out.on_line.end(), [&](const auto& p, const auto& q) {
    return p.first != q.first ? p.first < q.first : along(b, p.second) < along(b, q.second);
  });
  std::stable_sort(out.off_line.begin(), out.off_line.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
  return out;
}

// One bundle while it is cut.
struct BundleWork {
  const LineBundle& bundle;
  const std::vector<Line3D>& segments;
  std::vector<double> lo, hi;       // per member, along the line (a member starts at its lower end)
  LinePoints ends;                  // the members' ends, ascending, distinct
  std::vector<MemberPoints> own;    // per member, its found split points
  LinePoints points;                // the common points: the ends and the found points on the line
  std::vector<std::vector<Span>> spans;  // per member, the gaps it cuts on its own, ascending

  const Line3D& member(std::size_t k) const { return segments[bundle.members[k]]; }
  std::size_t ends_before(double v) const { return position_of(bundle, ends, v); }
  std::size_t points_before(double v) const { return position_of(bundle, points, v); }
};

BundleWork bundle_work(const LineBundle& b, const std::vector<Line3D>& segments) {
  BundleWork w{b, segments, {}, {}, {}, {}, {}, {}};
  const std::size_t count = b.members.size();
  w.lo.resize(count);
  w.hi.resize(count);
  w.ends.reserve(2 * count);
  for (std::size_t k = 0; k < count; ++k) {
    const Line3D& s = w.member(k);
    w.lo[k] = along(b, xy(s.start));
    w.hi[k] = along(b, xy(s.end));
    w.ends.push_back(xy(s.start));
    w.ends.push_back(xy(s.end));
  }
  sort_along(b, w.ends);
  return w;
}

// The common points of the line: the ends and every member's found points on it. A member's chain
// holds the other members' ends inside it (the overlaps give them) and its own found points. Adds
// up the split points the members have and those found. False when a found point does not fit.
bool gather_points(BundleWork& w, std::span<const SplitPoint> splits, BundlePieces& out) {
  const std::size_t count = w.bundle.members.size();
  w.own.resize(count);
  w.points = w.ends;
  for (std::size_t k = 0; k < count; ++k) {
    const std::span<const SplitPoint> found = found_of(splits, w.bundle.members[k]);
    std::optional<MemberPoints> m = member_points(w.bundle, found, w.lo[k], w.hi[k], w.ends);
    if (!m) return false;
    for (const auto& [gap, p] : m->on_line) w.points.push_back(p);
    const std::size_t ends_inside = w.ends_before(w.hi[k]) - w.ends_before(w.lo[k]) - 1;
    out.split_points += ends_inside + m->on_line.size() + m->off_line.size();
    out.found_split_points += found.size();
    w.own[k] = std::move(*m);
  }
  sort_along(w.bundle, w.points);
  return true;
}

// The gaps of member k's range where its chain differs from the common points: it lacks some there
// (a crossing computed without snapping gave it another point than its neighbours), or has points
// off the line. `inner` counts the common points inside each gap; `busy` lists the gaps with some.
std::vector<std::size_t> differing_gaps(const BundleWork& w, std::size_t k, const std::vector<std::size_t>& inner,
                                        const std::vector<std::size_t>& busy) {
  const MemberPoints& m = w.own[k];
  const std::size_t first_gap = w.ends_before(w.lo[k]), last_gap = w.ends_before(w.hi[k]);
  std::vector<std::size_t> gaps;
  const auto gap_below = [](const std::pair<std::size_t, Coord2D>& p, std::size_t g) { return p.first < g; };
  for (auto g = std::lower_bound(busy.begin(), busy.end(), first_gap); g != busy.end() && *g < last_gap; ++g) {
    const auto on_first = std::lower_bound(m.on_line.begin(), m.on_line.end(), *g, gap_below);
    const auto on_last = std::lower_bound(on_first, m.on_line.end(), *g + 1, gap_below);
    if (static_cast<std::size_t>(on_last - on_first) != inner[*g]) gaps.push_back(*g);
  }
  for (const auto& [g, p] : m.off_line) gaps.push_back(g);
  std::sort(gaps.begin(), gaps.end());
  gaps.erase(std::unique(gaps.begin(), gaps.end()), gaps.end());
  return gaps;
}

// Member k cuts each of its differing gaps on its own, from end to end, as its own chain orders
// its points there (by its projection parameter). A point off the line whose parameter ties with an
// end's may fall on the far side of it; then the account does not hold (false).
bool cut_own_gaps(BundleWork& w, std::size_t k, const std::vector<std::size_t>& gaps, std::vector<ChainPoint>& chain) {
  const MemberPoints& m = w.own[k];
  const Line3D& member = w.member(k);
  std::size_t on = 0, off = 0;
  for (const std::size_t g : gaps) {
    const Coord3D from = point_on(member, w.ends[g]), to = point_on(member, w.ends[g + 1]);
    chain.assign({ChainPoint{0.0, from}, ChainPoint{0.0, to}});
    for (; on < m.on_line.size() && m.on_line[on].first < g; ++on) {}
    for (; on < m.on_line.size() && m.on_line[on].first == g; ++on) {
      chain.push_back({0.0, point_on(member, m.on_line[on].second)});
    }
    for (; off < m.off_line.size() && m.off_line[off].first < g; ++off) {}
    for (; off < m.off_line.size() && m.off_line[off].first == g; ++off) chain.push_back({0.0, m.off_line[off].second->point});
    sort_chain(member, chain);
    if (!total_order_equal(chain.front().p, from) || !total_order_equal(chain.back().p, to)) return false;
    Span span{w.points_before(along(w.bundle, w.ends[g])), w.points_before(along(w.bundle, w.ends[g + 1])), {}};
    append_chain_pieces(chain, member.line_id, span.pieces);
    w.spans[k].push_back(std::move(span));
  }
  return true;
}

bool cut_differing_gaps(BundleWork& w) {
  // Per gap between ends, how many common points lie strictly inside it; the gaps that hold some.
  std::vector<std::size_t> inner(w.ends.size(), 0);
  std::vector<std::size_t> busy;
  for (std::size_t g = 0; g + 1 < w.ends.size(); ++g) {
    inner[g] = w.points_before(along(w.bundle, w.ends[g + 1])) - w.points_before(along(w.bundle, w.ends[g])) - 1;
    if (inner[g] != 0) busy.push_back(g);
  }
  w.spans.resize(w.bundle.members.size());
  std::vector<ChainPoint> chain;
  for (std::size_t k = 0; k < w.bundle.members.size(); ++k) {
    if (!cut_own_gaps(w, k, differing_gaps(w, k, inner, busy), chain)) return false;
  }
  return true;
}

// Per stretch between neighbouring common points, the member that keeps it: the first (lowest
// index) over it outside that member's own spans. Members in index order take the stretches no
// earlier member took (next_free skips taken runs, with path halving). A member that cuts a span on
// its own keeps all its pieces there, so a stretch it shares with the taker still comes first from
// the lower of the two, and the rest repeat one of them.
std::vector<std::uint32_t> stretch_owners(const BundleWork& w) {
  const std::size_t stretches = w.points.size() - 1;
  std::vector<std::uint32_t> owner(stretches, std::numeric_limits<std::uint32_t>::max());
  std::vector<std::size_t> next_free(stretches + 1);
  std::iota(next_free.begin(), next_free.end(), std::size_t{0});
  const auto free_from = [&](std::size_t s) {
    while (next_free[s] != s) {
      next_free[s] = next_free[next_free[s]];
      s = next_free[s];
    }
    return s;
  };
  for (std::size_t k = 0; k < w.bundle.members.size(); ++k) {
    const std::vector<Span>& spans = w.spans[k];
    std::size_t next_span = 0;
    for (std::size_t s = free_from(w.points_before(w.lo[k])); s < w.points_before(w.hi[k]);) {
      while (next_span < spans.size() && spans[next_span].to <= s) ++next_span;
      if (next_span < spans.size() && spans[next_span].from <= s) {
        s = free_from(spans[next_span].to);
        continue;
      }
      owner[s] = static_cast<std::uint32_t>(k);
      next_free[s] = s + 1;
      s = free_from(s);
    }
  }
  return owner;
}

// Each member's pieces in order along it: the whole stretches it keeps, and its spans.
std::vector<std::vector<Line3D>> member_pieces(const BundleWork& w, const std::vector<std::uint32_t>& owner) {
  const std::size_t count = w.bundle.members.size();
  std::vector<std::vector<std::pair<std::size_t, Line3D>>> whole(count);
  for (std::size_t s = 0; s < owner.size(); ++s) {
    if (owner[s] == std::numeric_limits<std::uint32_t>::max()) continue;
    const Line3D& member = w.member(owner[s]);
    whole[owner[s]].emplace_back(s, Line3D{point_on(member, w.points[s]), point_on(member, w.points[s + 1]),
                                           member.line_id});
  }
  std::vector<std::vector<Line3D>> by_member(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<Line3D>& pieces = by_member[k];
    std::size_t next = 0;
    for (const Span& span : w.spans[k]) {
      for (; next < whole[k].size() && whole[k][next].first < span.from; ++next) pieces.push_back(whole[k][next].second);
      pieces.insert(pieces.end(), span.pieces.begin(), span.pieces.end());
    }
    for (; next < whole[k].size(); ++next) pieces.push_back(whole[k][next].second);
  }
  return by_member;
}

std::optional<BundlePieces> cut_one_bundle(const LineBundle& b, const std::vector<Line3D>& segments,
                                           std::span<const SplitPoint> splits) {
  BundleWork w = bundle_work(b, segments);
  BundlePieces out;
  if (!gather_points(w, splits, out) || !cut_differing_gaps(w)) return std::nullopt;
  out.by_member = member_pieces(w, stretch_owners(w));
  if (b.direction == LineDirection::slanted) out.points = std::move(w.points);
  return out;
}

// Slanted lines. Their members' coordinates have few bits: all multiples of 2^low, below
// 2^(high + 1) in magnitude, with high - low at most kSlantedBits, so below 2^(low + 50).
constexpr int kSlantedBits = 49;

struct BitRange {
  int low = std::numeric_limits<int>::max();
  int high = std::numeric_limits<int>::min();

  // False for a subnormal value, whose bits this does not read.
  bool add(double v) {
    if (v == 0.0) return true;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0) return false;
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    low = std::min(low, biased - 1075 + std::countr_zero(significand));
    high = std::max(high, biased - 1023);
    return true;
  }
  bool add(const Line3D& s) { return add(s.start.x) && add(s.start.y) && add(s.end.x) && add(s.end.y); }
  bool few_bits() const { return high - low <= kSlantedBits; }
};

// A slanted segment's slope: dy / dx, or dx / dy when steeper than 1. The differences of few-bit
// coordinates are exact, so the slope is the line's own, correctly rounded: the same for every
// segment of one line.
struct SlopeKey {
  std::uint64_t slope;
  bool steep;
  bool operator==(const SlopeKey&) const = default;
};

struct SlopeKeyHash {
  std::size_t operator()(const SlopeKey& k) const {
    return std::hash<std::uint64_t>{}(k.slope ^ (k.steep ? 0x9e3779b97f4a7c15ULL : 0));
  }
};

SlopeKey slope_key(const Line3D& s) {
  const double dx = s.end.x - s.start.x, dy = s.end.y - s.start.y;
  const bool steep = std::fabs(dy) > std::fabs(dx);
  return {std::bit_cast<std::uint64_t>(steep ? dx / dy : dy / dx), steep};
}

// The line's offset from the origin along the axis its slope is taken against (y - slope x, or
// x - slope y), within offset_error(s) of the exact offset, which all segments of one line share.
double line_offset(const Line3D& s, const SlopeKey& key) {
  const double slope = std::bit_cast<double>(key.slope);
  return key.steep ? s.start.x - slope * s.start.y : s.start.y - slope * s.start.x;
}

// The slope within 2^-53 of the exact one (|slope| <= 1), the product and the difference rounded:
// below 2^-51 (|x| + |y|) together.
double offset_error(const Line3D& s) { return 0x1p-50 * (std::fabs(s.start.x) + std::fabs(s.start.y)); }

bool on_segment_line(const Line3D& line, const Line3D& s) {
  const Coord2D a = xy(line.start), b = xy(line.end);
  return on_line_through(a, b, xy(s.start)) && on_line_through(a, b, xy(s.end));
}

// Whether every pair of the bundle's members is an overlap given by their ends, as the few bits of
// their coordinates make it: checked for each member and the next along the line that overlaps it.
bool overlaps_come_back_as_ends(const LineBundle& b, const std::vector<Line3D>& segments) {
  std::vector<std::uint32_t> order = b.members;
  std::sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
    const Line3D &s = segments[i], &t = segments[j];
    return s.start.x != t.start.x ? s.start.x < t.start.x : s.end.x < t.end.x;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Line3D &a = segments[order[k - 1]], &c = segments[order[k]];
    if (!(c.start.x < a.end.x)) continue;
    const platform::SegmentIntersection hit = intersect_lines(a, c);
    const Coord2D last = a.end.x < c.end.x ? xy(a.end) : xy(c.end);
    if (hit.kind != platform::SegmentIntersection::Kind::overlap ||
        !total_order_equal(hit.first, xy(c.start)) || !total_order_equal(hit.second, last)) {
      return false;
    }
  }
  return true;
}

// Whether the segments of one slanted line make a bundle (see find_line_bundles).
bool slanted_bundle(const LineBundle& b, const std::vector<Line3D>& segments, const SnapNoder& noder) {
  if (b.members.size() < kLeastBundle) return false;
  double length = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const std::uint32_t i : b.members) {
    length += segments[i].end.x - segments[i].start.x;
    lo = std::min(lo, segments[i].start.x);
    hi = std::max(hi, segments[i].end.x);
  }
  if (!(length >= kLeastCoverage * (hi - lo))) return false;
  const double z = segments[b.members.front()].start.z;
  BitRange bits;
  for (const std::uint32_t i : b.members) {
    if (!qualifies(segments[i], noder) || segments[i].start.z != z || !bits.add(segments[i])) return false;
  }
  return bits.few_bits() && overlaps_come_back_as_ends(b, segments);
}

// At most this many exact lines are told apart among segments of one slope and nearly one offset;
// where there are more, they make no bundle.
constexpr std::size_t kMostLinesPerKey = 4;

// The lines among `group` (segments of one slope, ascending), told apart exactly, each with its
// segments ascending; none when there are more than kMostLinesPerKey.
std::vector<LineBundle> exact_lines(const std::vector<Line3D>& segments, const std::vector<std::uint32_t>& group) {
  std::vector<LineBundle> lines;
  for (const std::uint32_t i : group) {
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const LineBundle& l) {
      return on_segment_line(segments[l.members.front()], segments[i]);
    });
    if (line != lines.end()) {
      line->members.push_back(i);
    } else if (lines.size() < kMostLinesPerKey) {
      const Line3D& s = segments[i];
      lines.push_back(LineBundle{LineDirection::slanted, 0.0, {s.start.x, s.start.y}, {s.end.x, s.end.y}, {i}});
    } else {
      return {};
    }
  }
  return lines;
}

// The slanted bundles among `candidates` (ascending indices of slanted few-bit segments). Segments
// of one slope are put in order of their offsets and parted where neighbours lie further apart than
// twice the largest offset error: the segments of one line stay together.
std::vector<LineBundle> slanted_bundles(const std::vector<Line3D>& segments, const std::vector<std::uint32_t>& candidates,
                                        const SnapNoder& noder) {
  std::vector<SlopeKey> keys(candidates.size());
  std::unordered_map<SlopeKey, std::uint32_t, SlopeKeyHash> count_of;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    keys[k] = slope_key(segments[candidates[k]]);
    ++count_of[keys[k]];
  }
  std::unordered_map<SlopeKey, std::size_t, SlopeKeyHash> group_at;
  for (const auto& [key, count] : count_of) {
    if (count >= kLeastBundle) group_at.emplace(key, group_at.size());
  }
  std::vector<LineBundle> out;
  if (group_at.empty()) return out;
  std::vector<std::vector<std::pair<double, std::uint32_t>>> groups(group_at.size());  // (offset, segment)
  std::vector<double> errors(group_at.size(), 0.0);
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const auto at = group_at.find(keys[k]);
    if (at == group_at.end()) continue;
    const Line3D& s = segments[candidates[k]];
    groups[at->second].emplace_back(line_offset(s, keys[k]), candidates[k]);
    errors[at->second] = std::max(errors[at->second], offset_error(s));
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<std::pair<double, std::uint32_t>>& group = groups[g];
    std::sort(group.begin(), group.end());
    for (std::size_t first = 0; first < group.size();) {
      // One run of near offsets; only one that lies over itself often may hold a bundle.
      LineTally run;
      std::size_t last = first;
      for (; last < group.size() && (last == first || group[last].first - group[last - 1].first <= 2.0 * errors[g]); ++last) {
        const Line3D& s = segments[group[last].second];
        run.segments++;
        run.length += s.end.x - s.start.x;
        run.lo = std::min(run.lo, s.start.x);
        run.hi = std::max(run.hi, s.end.x);
      }
      if (run.segments >= kLeastBundle && run.length >= kLeastCoverage * (run.hi - run.lo)) {
        std::vector<std::uint32_t> near;
        for (std::size_t k = first; k < last; ++k) near.push_back(group[k].second);
        std::sort(near.begin(), near.end());
        for (LineBundle& l : exact_lines(segments, near)) {
          if (slanted_bundle(l, segments, noder)) out.push_back(std::move(l));
        }
      }
      first = last;
    }
  }
  return out;
}

}  // namespace

LineBundles find_line_bundles(const std::vector<Line3D>& segments, const SnapNoder& noder) {
  LineBundles out;
  if (segments.size() < kGridSearchFrom || segments.size() > std::numeric_limits<std::uint32_t>::max()) return out;
  // One tally per horizontal or vertical line in one pass in index order; line work without overlaps
  // along its lines (a lattice, borders met end to end) covers each line about once and is done
  // here. Slanted segments with few-bit coordinates are kept for their own tally; line work of
  // measured or computed coordinates has none.
  std::unordered_map<std::uint64_t, LineTally> tallies[2];  // horizontal lines, vertical lines
  std::vector<std::uint32_t> slanted;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Line3D& s = segments[i];
    const bool vertical = is_vertical(s);
    if (!vertical && !is_horizontal(s)) {
      BitRange bits;
      if (bits.add(s) && bits.few_bits()) slanted.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    LineTally& t = tallies[vertical ? 1 : 0][line_key(vertical ? s.start.x : s.start.y)];
    const double lo = vertical ? s.start.y : s.start.x, hi = vertical ? s.end.y : s.end.x;
    if (t.segments++ == 0) t.first = static_cast<std::uint32_t>(i);
    t.length += hi - lo;
    t.lo = std::min(t.lo, lo);
    t.hi = std::max(t.hi, hi);
  }
  std::vector<std::pair<std::uint32_t, bool>> lines;  // (first segment, vertical), by first segment
  for (const bool vertical : {false, true}) {
    for (const auto& [key, t] : tallies[vertical ? 1 : 0]) {
      if (t.segments >= kLeastBundle && t.length >= kLeastCoverage * (t.hi - t.lo)) lines.emplace_back(t.first, vertical);
    }
  }
  std::sort(lines.begin(), lines.end());
  std::unordered_map<std::uint64_t, std::size_t> bundle_at[2];
  for (const auto& [first, vertical] : lines) {
    LineBundle b;
    b.direction = vertical ? LineDirection::vertical : LineDirection::horizontal;
    b.line = vertical ? segments[first].start.x : segments[first].start.y;
    bundle_at[vertical ? 1 : 0].emplace(line_key(b.line), out.bundles.size());
    out.bundles.push_back(std::move(b));
  }
  if (!lines.empty()) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Line3D& s = segments[i];
      const bool vertical = is_vertical(s);
      if (!vertical && !is_horizontal(s)) continue;
      const auto& at_line = bundle_at[vertical ? 1 : 0];
      const auto at = at_line.find(line_key(vertical ? s.start.x : s.start.y));
      if (at != at_line.end()) out.bundles[at->second].members.push_back(static_cast<std::uint32_t>(i));
    }
    // Every segment of a bundle must qualify, with one z for the bundle.
    std::erase_if(out.bundles, [&](const LineBundle& b) {
      const double z = segments[b.members.front()].start.z;
      return !std::all_of(b.members.begin(), b.members.end(), [&](std::uint32_t i) {
        return qualifies(segments[i], noder) && segments[i].start.z == z;
      });
    });
  }
  if (slanted.size() >= kLeastBundle) {
    std::vector<LineBundle> more = slanted_bundles(segments, slanted, noder);
    if (!more.empty()) {
      out.bundles.insert(out.bundles.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      std::sort(out.bundles.begin(), out.bundles.end(),
                [](const LineBundle& a, const LineBundle& b) { return a.members.front() < b.members.front(); });
    }
  }
  if (out.bundles.empty()) return out;
  out.bundle_of.assign(segments.size(), kNoGroup);
  for (std::size_t b = 0; b < out.bundles.size(); ++b) {
    for (const std::uint32_t i : out.bundles[b].members) out.bundle_of[i] = static_cast<std::uint32_t>(b);
  }
  return out;
}

namespace {

std::pair<std::uint64_t, std::uint64_t> point_key(double x, double y) {
  return {std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y)};
}

bool on_one_line(const LineBundle& a, const LineBundle& b) {
  return on_line_through(a.from, a.to, b.from) && on_line_through(a.from, a.to, b.to);
}

}  // namespace

bool BundleCut::may_sort_among_repeats(const Line3D& piece) const {
  const auto differs_on = [&](const std::vector<std::pair<double, double>>& lines, double line) {
    const auto at = std::lower_bound(lines.begin(), lines.end(), line,
                                     [](const std::pair<double, double>& l, double v) { return l.first < v; });
    return at != lines.end() && at->first == line && !(piece.start.z == at->second && piece.end.z == at->second);
  };
  if ((piece.start.y == piece.end.y && differs_on(horizontal_lines, piece.start.y)) ||
      (piece.start.x == piece.end.x && differs_on(vertical_lines, piece.start.x))) {
    return true;
  }
  if (slanted_points.empty()) return false;
  // The pieces a slanted bundle's cut leaves out join two of its common points; in the sort (by the
  // bits of x and y) only a piece joining the same two points falls among them.
  const auto first = slanted_points.find(point_key(piece.start.x, piece.start.y));
  if (first == slanted_points.end()) return false;
  const auto second = slanted_points.find(point_key(piece.end.x, piece.end.y));
  if (second == slanted_points.end()) return false;
  if (first->second == kNoGroup || second->second == kNoGroup) return true;
  const double z = bundle_z[first->second];
  return first->second == second->second && !(piece.start.z == z && piece.end.z == z);
}

std::optional<BundleCut> cut_bundles(const LineBundles& bundles, const std::vector<Line3D>& segments,
                                     std::span<const SplitPoint> splits) {
  std::vector<std::optional<BundlePieces>> cut = utils::par_map_index(
      bundles.bundles.size(), [&](std::size_t b) { return cut_one_bundle(bundles.bundles[b], segments, splits); });
  BundleCut out;
  for (const auto& one : cut) {
    if (!one) return std::nullopt;
    out.split_points += one->split_points;
    out.found_split_points += one->found_split_points;
  }
  out.bundle_z.resize(bundles.bundles.size());
  for (std::size_t b = 0; b < bundles.bundles.size(); ++b) {
    const LineBundle& bundle = bundles.bundles[b];
    out.bundle_z[b] = segments[bundle.members.front()].start.z;
    if (bundle.direction != LineDirection::slanted) continue;
    for (const Coord2D& p : cut[b]->points) {
      const auto [at, fresh] = out.slanted_points.emplace(point_key(p.x, p.y), static_cast<std::uint32_t>(b));
      if (fresh || at->second == b) continue;
      // Two bundles on one line (the offset's rounding can part one line's segments): their equal
      // pieces of different z would sort among each other's repeats.
      if (at->second != kNoGroup && out.bundle_z[at->second] != out.bundle_z[b] &&
          on_one_line(bundles.bundles[at->second], bundle)) {
        return std::nullopt;
      }
      at->second = kNoGroup;
    }
  }
  // The pieces by segment index, as the pass appends them.
  out.first_piece.assign(segments.size() + 1, 0);
  for (std::size_t b = 0; b < bundles.bundles.size(); ++b) {
    const LineBundle& bundle = bundles.bundles[b];
    for (std::size_t k = 0; k < bundle.members.size(); ++k) out.first_piece[bundle.members[k] + 1] = cut[b]->by_member[k].size();
  }
  std::partial_sum(out.first_piece.begin(), out.first_piece.end(), out.first_piece.begin());
  out.pieces.resize(out.first_piece.back());
  for (std::size_t b = 0; b < bundles.bundles.size(); ++b) {
    const LineBundle& bundle = bundles.bundles[b];
    for (std::size_t k = 0; k < bundle.members.size(); ++k) {
      std::move(cut[b]->by_member[k].begin(), cut[b]->by_member[k].end(),
                out.pieces.begin() + static_cast<std::ptrdiff_t>(out.first_piece[bundle.members[k]]));
    }
    if (bundle.direction == LineDirection::slanted) continue;
    (bundle.direction == LineDirection::horizontal ? out.horizontal_lines : out.vertical_lines)
        .emplace_back(bundle.line, out.bundle_z[b]);
  }
  std::sort(out.horizontal_lines.begin(), out.horizontal_lines.end());
  std::sort(out.vertical_lines.begin(), out.vertical_lines.end());
  return out;
}

}  // namespace ringloom::noding
