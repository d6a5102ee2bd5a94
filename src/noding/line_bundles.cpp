#include "noding/line_bundles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "float_order.hpp"
#include "noding/snap_internal.hpp"
#include "utils/parallel.hpp"

namespace ringloom::noding {
namespace {

// Lines with fewer segments, or whose segments cover the extent they span fewer times than this
// over (total length against extent), are cut segment by segment: the square is small there.
constexpr std::size_t kLeastBundle = 16;
constexpr double kLeastCoverage = 4.0;

bool is_negative_zero(double v) { return v == 0.0 && std::signbit(v); }

bool is_horizontal(const Line3D& s) { return s.start.y == s.end.y; }
bool is_vertical(const Line3D& s) { return s.start.x == s.end.x; }

// The coordinate along the bundle's line and the one across it.
double along(const LineBundle& b, double x, double y) { return b.horizontal ? x : y; }
double across(const LineBundle& b, double x, double y) { return b.horizontal ? y : x; }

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

std::size_t position_of(const std::vector<double>& sorted, double v) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
}

bool contains(const std::vector<double>& sorted, double v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// The point at `v` along the bundle's line on segment s: its own end when it is one, else the point
// with the z the segment-by-segment cutting gives a split point there.
Coord3D point_on(const LineBundle& b, const Line3D& s, double v) {
  if (v == along(b, s.start.x, s.start.y)) return s.start;
  if (v == along(b, s.end.x, s.end.y)) return s.end;
  const Coord2D p = b.horizontal ? Coord2D{v, b.line} : Coord2D{b.line, v};
  return {p.x, p.y, interpolate_z(s, p)};
}

// A member's found split points by gap between neighbouring ends of the bundle (`ends`, ascending):
// gap g runs from ends[g] to ends[g + 1]. None when one does not lie strictly inside the member or
// when one off the line has an end's coordinate along it.
struct MemberPoints {
  std::vector<std::pair<std::size_t, double>> on_line;               // (gap, along), ascending
  std::vector<std::pair<std::size_t, const SplitPoint*>> off_line;   // (gap, point), by gap
};

std::optional<MemberPoints> member_points(const LineBundle& b, std::span<const SplitPoint> found, double lo,
                                          double hi, const std::vector<double>& ends) {
  MemberPoints out;
  for (const SplitPoint& p : found) {
    const double v = along(b, p.point.x, p.point.y);
    if (is_negative_zero(p.point.x) || is_negative_zero(p.point.y) || !(lo < v && v < hi)) return std::nullopt;
    const bool on = across(b, p.point.x, p.point.y) == b.line;
    if (on && contains(ends, v)) continue;  // an end of another member: every member over it has it
    if (!on && contains(ends, v)) return std::nullopt;
    const std::size_t gap = position_of(ends, v) - 1;
    if (on) {
      out.on_line.emplace_back(gap, v);
    } else {
      out.off_line.emplace_back(gap, &p);
    }
  }
  std::sort(out.on_line.begin(), out.on_line.end());
  std::stable_sort(out.off_line.begin(), out.off_line.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
  return out;
}

// One bundle while it is cut.
struct BundleWork {
  const LineBundle& bundle;
  const std::vector<Line3D>& segments;
  std::vector<double> lo, hi;       // per member, along the line (a member starts at its lower end)
  std::vector<double> ends;         // the members' ends, ascending, distinct
  std::vector<MemberPoints> own;    // per member, its found split points
  std::vector<double> points;       // the common points: the ends and the found points on the line
  std::vector<std::vector<Span>> spans;  // per member, the gaps it cuts on its own, ascending

  const Line3D& member(std::size_t k) const { return segments[bundle.members[k]]; }
};

BundleWork bundle_work(const LineBundle& b, const std::vector<Line3D>& segments) {
  BundleWork w{b, segments, {}, {}, {}, {}, {}, {}};
  const std::size_t count = b.members.size();
  w.lo.resize(count);
  w.hi.resize(count);
  w.ends.reserve(2 * count);
  for (std::size_t k = 0; k < count; ++k) {
    const Line3D& s = w.member(k);
    w.lo[k] = along(b, s.start.x, s.start.y);
    w.hi[k] = along(b, s.end.x, s.end.y);
    w.ends.push_back(w.lo[k]);
    w.ends.push_back(w.hi[k]);
  }
  std::sort(w.ends.begin(), w.ends.end());
  w.ends.erase(std::unique(w.ends.begin(), w.ends.end()), w.ends.end());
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
    for (const auto& [gap, v] : m->on_line) w.points.push_back(v);
    const std::size_t ends_inside = position_of(w.ends, w.hi[k]) - position_of(w.ends, w.lo[k]) - 1;
    out.split_points += ends_inside + m->on_line.size() + m->off_line.size();
    out.found_split_points += found.size();
    w.own[k] = std::move(*m);
  }
  std::sort(w.points.begin(), w.points.end());
  w.points.erase(std::unique(w.points.begin(), w.points.end()), w.points.end());
  return true;
}

// The gaps of member k's range where its chain differs from the common points: it lacks some there
// (a crossing computed without snapping gave it another point than its neighbours), or has points
// off the line. `inner` counts the common points inside each gap; `busy` lists the gaps with some.
std::vector<std::size_t> differing_gaps(const BundleWork& w, std::size_t k, const std::vector<std::size_t>& inner,
                                        const std::vector<std::size_t>& busy) {
  const MemberPoints& m = w.own[k];
  const std::size_t first_gap = position_of(w.ends, w.lo[k]), last_gap = position_of(w.ends, w.hi[k]);
  std::vector<std::size_t> gaps;
  constexpr double kBefore = -std::numeric_limits<double>::infinity();
  for (auto g = std::lower_bound(busy.begin(), busy.end(), first_gap); g != busy.end() && *g < last_gap; ++g) {
    const auto on_first = std::lower_bound(m.on_line.begin(), m.on_line.end(), std::pair<std::size_t, double>{*g, kBefore});
    const auto on_last = std::lower_bound(on_first, m.on_line.end(), std::pair<std::size_t, double>{*g + 1, kBefore});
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
    const Coord3D from = point_on(w.bundle, member, w.ends[g]), to = point_on(w.bundle, member, w.ends[g + 1]);
    chain.assign({ChainPoint{0.0, from}, ChainPoint{0.0, to}});
    for (; on < m.on_line.size() && m.on_line[on].first < g; ++on) {}
    for (; on < m.on_line.size() && m.on_line[on].first == g; ++on) {
      chain.push_back({0.0, point_on(w.bundle, member, m.on_line[on].second)});
    }
    for (; off < m.off_line.size() && m.off_line[off].first < g; ++off) {}
    for (; off < m.off_line.size() && m.off_line[off].first == g; ++off) chain.push_back({0.0, m.off_line[off].second->point});
    sort_chain(member, chain);
    if (!total_order_equal(chain.front().p, from) || !total_order_equal(chain.back().p, to)) return false;
    Span span{position_of(w.points, w.ends[g]), position_of(w.points, w.ends[g + 1]), {}};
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
    inner[g] = position_of(w.points, w.ends[g + 1]) - position_of(w.points, w.ends[g]) - 1;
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
    for (std::size_t s = free_from(position_of(w.points, w.lo[k])); s < position_of(w.points, w.hi[k]);) {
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
    whole[owner[s]].emplace_back(s, Line3D{point_on(w.bundle, member, w.points[s]),
                                           point_on(w.bundle, member, w.points[s + 1]), member.line_id});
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
  return out;
}

}  // namespace

LineBundles find_line_bundles(const std::vector<Line3D>& segments, const SnapNoder& noder) {
  LineBundles out;
  if (segments.size() < kGridSearchFrom || segments.size() > std::numeric_limits<std::uint32_t>::max()) return out;
  // One tally per line in one pass in index order; line work without overlaps along its lines (a
  // lattice, borders met end to end) covers each line about once and is done here.
  std::unordered_map<std::uint64_t, LineTally> tallies[2];  // horizontal lines, vertical lines
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Line3D& s = segments[i];
    const bool vertical = is_vertical(s);
    if (!vertical && !is_horizontal(s)) continue;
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
  if (lines.empty()) return out;
  std::sort(lines.begin(), lines.end());
  std::unordered_map<std::uint64_t, std::size_t> bundle_at[2];
  for (const auto& [first, vertical] : lines) {
    LineBundle b;
    b.horizontal = !vertical;
    b.line = vertical ? segments[first].start.x : segments[first].start.y;
    bundle_at[vertical ? 1 : 0].emplace(line_key(b.line), out.bundles.size());
    out.bundles.push_back(std::move(b));
  }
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
  if (out.bundles.empty()) return out;
  out.bundle_of.assign(segments.size(), kNoGroup);
  for (std::size_t b = 0; b < out.bundles.size(); ++b) {
    for (const std::uint32_t i : out.bundles[b].members) out.bundle_of[i] = static_cast<std::uint32_t>(b);
  }
  return out;
}

bool BundleCut::may_sort_among_repeats(const Line3D& piece) const {
  const auto differs_on = [&](const std::vector<std::pair<double, double>>& lines, double line) {
    const auto at = std::lower_bound(lines.begin(), lines.end(), line,
                                     [](const std::pair<double, double>& l, double v) { return l.first < v; });
    return at != lines.end() && at->first == line && !(piece.start.z == at->second && piece.end.z == at->second);
  };
  return (piece.start.y == piece.end.y && differs_on(horizontal_lines, piece.start.y)) ||
         (piece.start.x == piece.end.x && differs_on(vertical_lines, piece.start.x));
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
    (bundle.horizontal ? out.horizontal_lines : out.vertical_lines)
        .emplace_back(bundle.line, segments[bundle.members.front()].start.z);
  }
  std::sort(out.horizontal_lines.begin(), out.horizontal_lines.end());
  std::sort(out.vertical_lines.begin(), out.vertical_lines.end());
  return out;
}

}  // namespace ringloom::noding
