#include "noding/snap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "error.hpp"
#include "noding/crossing_stars.hpp"
#include "noding/line_bundles.hpp"
#include "noding/projection.hpp"
#include "noding/snap_internal.hpp"
#include "float_order.hpp"
#include "formats/float_text.hpp"
#include "utils/parallel.hpp"

namespace ringloom::noding {
namespace {

bool same_xy(double ax, double ay, double bx, double by) { return ax == bx && ay == by; }

// Bit for bit the same lists: every coordinate's bits and every line id.
bool same_list(const std::vector<Line3D>& a, const std::vector<Line3D>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Line3D& p, const Line3D& q) {
    return total_order_equal(p.start, q.start) && total_order_equal(p.end, q.end) && p.line_id == q.line_id;
  });
}

// A hash of the list's bits (every coordinate and line id, in order), for telling lists apart
// cheaply: equal lists give equal fingerprints.
std::uint64_t fingerprint(const std::vector<Line3D>& list) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ list.size();
  const auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
  };
  for (const Line3D& s : list) {
    for (const double v : {s.start.x, s.start.y, s.start.z, s.end.x, s.end.y, s.end.z}) {
      mix(static_cast<std::uint64_t>(total_order_key(v)));
    }
    mix(s.line_id);
  }
  return h;
}

bool same_six(const Line3D& a, const Line3D& b) {
  return a.start.x == b.start.x && a.start.y == b.start.y && a.start.z == b.start.z && a.end.x == b.end.x &&
         a.end.y == b.end.y && a.end.z == b.end.z;
}

// Sorts by (start x, start y, end x, end y) in the IEEE total order, keeping segments of equal key in
// their order, and drops each segment equal in all six coordinates to the one before it (numeric
// equality, so a NaN z never matches; the first of a run remains): the keys and the position go into
// small records, which are sorted in parallel (no two compare equal, so the outcome is that of a
// stable sort), and only the segments that remain are gathered, in parallel, so the sorted copy is
// no larger than what is kept.
void sort_and_drop_repeats(std::vector<Line3D>& segments) {
  struct Record {
    std::int64_t key[4];
    std::size_t position;
  };
  std::vector<Record> records = utils::par_map_index(segments.size(), [&](std::size_t i) {
    const Line3D& s = segments[i];
    return Record{{total_order_key(s.start.x), total_order_key(s.start.y), total_order_key(s.end.x),
                   total_order_key(s.end.y)},
                  i};
  });
  utils::par_sort_unstable(records, [](const Record& a, const Record& b) {
    for (int k = 0; k < 4; ++k) {
      if (a.key[k] != b.key[k]) return a.key[k] < b.key[k];
    }
    return a.position < b.position;
  });
  // Numeric equality is transitive where it holds, so comparing with the one before is comparing with
  // the last one kept.
  const auto kept = [&](std::size_t k) {
    return k == 0 || !same_six(segments[records[k - 1].position], segments[records[k].position]);
  };
  constexpr std::size_t kBlock = 4096;
  segments = utils::par_compact<Line3D>(records.size(), kBlock, kept,
                                        [&](std::size_t k) { return segments[records[k].position]; });
}

// (segment index, x, y), x and y in the IEEE total order. Entries equal under it are identical: the z
// depends only on the segment and the point.
bool split_point_less(const SplitPoint& a, const SplitPoint& b) {
  if (a.segment_index != b.segment_index) return a.segment_index < b.segment_index;
  const auto ax = total_order_key(a.point.x), bx = total_order_key(b.point.x);
  if (ax != bx) return ax < bx;
  return total_order_key(a.point.y) < total_order_key(b.point.y);
}


// The record rule for one segment and one snapped point.
void record_point(std::size_t index, const Line3D& segment, Coord2D p, std::vector<SplitPoint>& out) {
  if (same_xy(p.x, p.y, segment.start.x, segment.start.y) || same_xy(p.x, p.y, segment.end.x, segment.end.y)) return;
  out.push_back(SplitPoint{index, Coord3D{p.x, p.y, interpolate_z(segment, p)}});
}

}  // namespace

void sort_chain(const Line3D& s, std::vector<ChainPoint>& chain) {
  const double dx = s.end.x - s.start.x;
  const double dy = s.end.y - s.start.y;
  const double length2 = dx * dx + dy * dy;
  const auto xy_less = [](const ChainPoint& a, const ChainPoint& b) {
    const auto ax = total_order_key(a.p.x), bx = total_order_key(b.p.x);
    if (ax != bx) return ax < bx;
    const auto ay = total_order_key(a.p.y), by = total_order_key(b.p.y);
    if (ay != by) return ay < by;
    return total_order_less(a.p.z, b.p.z);
  };
  if (length2 > 0.0) {
    for (ChainPoint& c : chain) c.t = projection_parameter(xy(s.start), xy(s.end), xy(c.p), dx, dy, length2);
    // By t; points with equal t (possible for snapped points off the line) are put in (x, y, z) order
    // so the chain never depends on the order the finders reported them in.
    std::sort(chain.begin(), chain.end(), [&](const ChainPoint& a, const ChainPoint& b) {
      const auto ta = total_order_key(a.t), tb = total_order_key(b.t);
      if (ta != tb) return ta < tb;
      return xy_less(a, b);
    });
  } else {
    std::sort(chain.begin(), chain.end(), xy_less);
  }
}

void append_chain_pieces(const std::vector<ChainPoint>& chain, std::uint32_t line_id, std::vector<Line3D>& out) {
  const ChainPoint* prev = nullptr;
  for (const ChainPoint& c : chain) {
    if (prev != nullptr && same_xy(prev->p.x, prev->p.y, c.p.x, c.p.y)) continue;
    if (prev != nullptr) out.push_back(Line3D{prev->p, c.p, line_id});
    prev = &c;
  }
}

namespace {

// Replaces segment `s` by its pieces at `splits` (the segment's sorted split points; none: the
// segment itself), appending them to `out`. `chain` is scratch storage reused from segment to segment.
void split_segment(const Line3D& s, std::span<const SplitPoint> splits, std::vector<ChainPoint>& chain,
                   std::vector<Line3D>& out) {
  if (splits.empty()) {
    out.push_back(s);
    return;
  }
  chain.clear();
  const auto add = [&](const Coord3D& p) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) chain.push_back({0.0, p});
  };
  for (const SplitPoint& sp : splits) add(sp.point);
  add(s.start);
  add(s.end);
  sort_chain(s, chain);
  append_chain_pieces(chain, s.line_id, out);
}

// Sorts the split points into (segment, x, y) order and removes repeats (numeric ==, NaN never equal).
void sort_and_dedup(std::vector<SplitPoint>& splits) {
  // Entries equal under the order are identical, so the parallel sort has exactly one outcome.
  utils::par_sort_unstable(splits, split_point_less);
  const auto same = [](const SplitPoint& a, const SplitPoint& b) {
    return a.segment_index == b.segment_index && a.point.x == b.point.x && a.point.y == b.point.y;
  };
  splits.erase(std::unique(splits.begin(), splits.end(), same), splits.end());
}

// Both snapping formulas for a finite v and g whose quotient v / g overflows. Such a quotient is an
// integer far beyond 2^53, which both roundings leave as it is, so both formulas reduce to
// (v / g) * g. It is evaluated with g scaled by a power of two, G = g * 2^k, chosen so that v / G lies
// near 2^512: a power of two commutes with every rounding here, so (v / G) * G is exactly the value
// (v / g) * g would have if the quotient had not overflowed (about v; v itself when g is 2^-1074,
// since every double is a multiple of it).
double snap_beyond_quotient_range(double v, double g) {
  const int k = std::ilogb(v) - std::ilogb(g) - 512;
  const double scaled = std::ldexp(g, k);
  return (v / scaled) * scaled;
}

enum class PassOutcome {
  NothingToSplit,   // no split point: the segments stay as they are, and noding ends
  Split,            // `out` holds the pass's segments
  LastSplit,        // likewise, and fewer than 3 split points: noding ends after this pass
  BundlesDeclined,  // the bundles' found split points do not fit a cut as whole lines
  Diverges,         // more pieces than `most_segments` or records than `most_records`: nothing is split
};

// Each segment's group for the grid search: its line bundle, its crossing star (numbered after the
// bundles) or kNoGroup. Without stars the bundles' own list serves; `merged` holds the list otherwise.
const std::vector<std::uint32_t>* pass_groups(std::size_t n, const LineBundles& bundles,
                                              const std::vector<CrossingStar>& stars,
                                              std::vector<std::uint32_t>& merged) {
  if (stars.empty()) return bundles.empty() ? nullptr : &bundles.bundle_of;
  merged = bundles.empty() ? std::vector<std::uint32_t>(n, kNoGroup) : bundles.bundle_of;
  for (std::size_t s = 0; s < stars.size(); ++s) {
    for (const std::uint32_t i : stars[s].members) merged[i] = static_cast<std::uint32_t>(bundles.bundles.size() + s);
  }
  return &merged;
}

// One split pass over `segments`, into `out`: the split points of every pair but those within one
// of `bundles` or `stars`, and each star member's record of its star's centre (the record every pair
// within the star makes for it), sorted and de-duplicated; each segment in no bundle cut at its
// points, each bundle cut as one line (cut_bundles) with the same pieces, less the repeats the
// de-duplication drops; then normalised and de-duplicated. The count of split points that ends
// noding counts those the bundles' segments have, as cutting them one by one would find them.
// With `most_segments` not 0, a pass that would cut the segments into more pieces than that (before
// de-duplication) cuts nothing, and so does one whose grid search makes more than `most_records`
// records (0: no bound), which it then stops.
PassOutcome split_pass(const SnapNoder& noder, const std::vector<Line3D>& segments, const LineBundles& bundles,
                       const std::vector<CrossingStar>& stars, std::uint64_t most_segments, std::uint64_t most_records,
                       std::vector<ChainPoint>& chain, std::vector<Line3D>& out) {
  const std::size_t n = segments.size();
  SnapNoder finder = noder;
  std::vector<std::uint32_t> merged_groups;
  finder.group_of = pass_groups(n, bundles, stars, merged_groups);
  std::vector<SplitPoint> splits;
  if (n < kGridSearchFrom) {
    splits = finder.find_splits_simd(segments);
  } else {
    std::optional<std::vector<SplitPoint>> found =
        finder.find_splits_grid_within(segments, most_records != 0 ? most_records : std::numeric_limits<std::uint64_t>::max());
    if (!found) return PassOutcome::Diverges;
    splits = std::move(*found);
  }
  for (const CrossingStar& star : stars) {
    const Coord2D p = noder.snap_point(star.centre);
    for (const std::uint32_t i : star.members) record_point(i, segments[i], p, splits);
  }
  std::vector<std::uint32_t>().swap(merged_groups);
  sort_and_dedup(splits);
  std::optional<BundleCut> cut;
  if (!bundles.empty()) {
    cut = cut_bundles(bundles, segments, splits);
    if (!cut) return PassOutcome::BundlesDeclined;
  }
  const std::uint64_t m = splits.size() + (cut ? cut->split_points - cut->found_split_points : 0);
  if (m == 0) return PassOutcome::NothingToSplit;
  check_invariant(splits.empty() || splits.back().segment_index < n, "snap noder: split point names a segment past the list");

  // The bound is on n + m, the pieces cutting every segment at its points makes (before
  // de-duplication), which do not depend on the bundles and stars.
  if (most_segments != 0 && n + m > most_segments) return PassOutcome::Diverges;
  out.clear();
  // m counts the split points the bundles' segments have, which may be many more than the pieces
  // the cut keeps for them.
  out.reserve(n + splits.size() + (cut ? cut->pieces.size() : 0));
  std::size_t next = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t end = next;
    while (end < splits.size() && splits[end].segment_index == k) ++end;
    const std::span<const SplitPoint> own = std::span<const SplitPoint>(splits).subspan(next, end - next);
    next = end;
    if (cut && bundles.bundle_of[k] != kNoGroup) {
      out.insert(out.end(), cut->pieces.begin() + static_cast<std::ptrdiff_t>(cut->first_piece[k]),
                 cut->pieces.begin() + static_cast<std::ptrdiff_t>(cut->first_piece[k + 1]));
      continue;
    }
    const std::size_t first_piece = out.size();
    split_segment(segments[k], own, chain, out);
    if (cut && std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first_piece), out.end(),
                           [&](const Line3D& piece) { return cut->may_sort_among_repeats(piece); })) {
      return PassOutcome::BundlesDeclined;
    }
  }
  std::vector<SplitPoint>().swap(splits);  // not needed past the cutting
  SnapNoder::normalize_and_dedup(out);
  return m < 3 ? PassOutcome::LastSplit : PassOutcome::Split;
}

}  // namespace

double snap_coordinate(double v, double g, SnapStrategy strategy) {
  const double q = v / g;
  if (std::isinf(q) && std::isfinite(v) && std::isfinite(g)) return snap_beyond_quotient_range(v, g);
  if (strategy == SnapStrategy::Grid) return std::round(q) * g;
  const double sign = std::isnan(q) ? q : std::copysign(1.0, q);
  return (std::floor(std::fabs(q) + 0.5) * sign) * g;
}

Coord2D SnapNoder::snap_point(Coord2D p) const {
  if (grid_size == 0.0) return p;
  return {snap_coordinate(p.x, grid_size, strategy), snap_coordinate(p.y, grid_size, strategy)};
}

void SnapNoder::record_intersection(std::size_t i, std::size_t j, const std::vector<Line3D>& segments,
                                    const platform::SegmentIntersection& hit, std::vector<SplitPoint>& out) const {
  using Kind = platform::SegmentIntersection::Kind;
  if (hit.kind == Kind::none) return;
  const auto both = [&](Coord2D raw) {
    const Coord2D p = snap_point(raw);
    record_point(i, segments[i], p, out);
    record_point(j, segments[j], p, out);
  };
  both(hit.first);
  if (hit.kind == Kind::overlap) both(hit.second);
}

void SnapNoder::normalize_and_dedup(std::vector<Line3D>& segments) {
  std::erase_if(segments, [](const Line3D& s) { return !is_finite_xy(s); });
  for (Line3D& s : segments) {
    if (s.start.x > s.end.x || (std::fabs(s.start.x - s.end.x) < 1e-12 && s.start.y > s.end.y)) {
      std::swap(s.start, s.end);
    }
  }
  if (segments.size() >= 2) sort_and_drop_repeats(segments);
}

Status SnapNoder::check_snap_range(const std::vector<Line3D>& segments) const {
  if (grid_size == 0.0 || !std::isfinite(grid_size)) return Unit{};
  // With |v| <= 2^1022 and |g| <= 2^1021 the grid point is at most |v| (1 + 2^-52) + |g| / 2 away from
  // zero, well inside the float range: only coordinates beyond that need snapping to be sure.
  const bool any_may_leave = std::fabs(grid_size) > 0x1p1021;
  const auto leaves_range = [&](double v) {
    return std::isfinite(v) && (any_may_leave || std::fabs(v) > 0x1p1022) &&
           !std::isfinite(snap_coordinate(v, grid_size, strategy));
  };
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t first = utils::par_reduce(
      segments.size(), kNone,
      [&](std::size_t i) {
        const Line3D& s = segments[i];
        const bool leaves = leaves_range(s.start.x) || leaves_range(s.start.y) || leaves_range(s.end.x) ||
                            leaves_range(s.end.y);
        return leaves ? i : kNone;
      },
      [](std::size_t a, std::size_t b) { return std::min(a, b); });
  if (first == kNone) return Unit{};
  const Line3D& s = segments[first];
  double v = s.start.x;
  for (const double c : {s.start.x, s.start.y, s.end.x, s.end.y}) {
    if (leaves_range(c)) {
      v = c;
      break;
    }
  }
  return PolygonizeError::with_text(ErrorKind::InvalidGeometry,
                                    "coordinate " + formats::format_float(v) + " cannot be snapped to the grid of size " +
                                        formats::format_float(grid_size) +
                                        ": the nearest grid point lies beyond the float range");
}

std::vector<SplitPoint> SnapNoder::check_intersection_simd(std::size_t i, const std::vector<Line3D>& segments,
                                                           const utils::SoALines& lines) const {
  std::vector<SplitPoint> out;
  const std::size_t n = segments.size();
  const Line3D& a = segments[i];
  const double qminx = std::fmin(a.start.x, a.end.x), qmaxx = std::fmax(a.start.x, a.end.x);
  const double qminy = std::fmin(a.start.y, a.end.y), qmaxy = std::fmax(a.start.y, a.end.y);
  const auto intersect = [&](std::size_t j) { record_intersection(i, j, segments, intersect_lines(a, segments[j]), out); };

  // Candidates up to the next multiple of 4, one at a time, so the blocks start aligned.
  const std::size_t head_end = i / 4 * 4 + 4;
  for (std::size_t j = i + 1; j < std::min(n, head_end); ++j) {
    const Line3D& b = segments[j];
    if (qminx <= std::fmax(b.start.x, b.end.x) && qminy <= std::fmax(b.start.y, b.end.y) &&
        std::fmin(b.start.x, b.end.x) <= qmaxx && std::fmin(b.start.y, b.end.y) <= qmaxy) {
      intersect(j);
    }
  }

  const utils::SplattedBox query = utils::splat_box(qminx, qmaxx, qminy, qmaxy);
  for (std::size_t s = head_end; s < lines.padded_len(); s += 4) {
    const std::uint8_t mask =
        utils::intersects_bbox_batch_splatted_impl(lines.min_x, lines.min_y, lines.max_x, lines.max_y, query, s);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t j = s + k;
      if ((mask >> k & 1u) != 0 && j < n && j > i) intersect(j);
    }
  }
  return out;
}

std::vector<SplitPoint> SnapNoder::find_splits_simd(const std::vector<Line3D>& segments) const {
  const utils::SoALines lines = utils::SoALines::build(segments);
  std::vector<SplitPoint> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::vector<SplitPoint> found = check_intersection_simd(i, segments, lines);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::vector<Line3D> SnapNoder::node(std::vector<Line3D> segments) const {
  return *node_passes(*this, std::move(segments), true, 0, true);
}

std::optional<std::vector<Line3D>> SnapNoder::node_within(std::vector<Line3D> segments, std::uint64_t most_segments) const {
  return node_passes(*this, std::move(segments), true, most_segments, true);
}

std::vector<Line3D> node_with_groups(const SnapNoder& noder, std::vector<Line3D> segments, bool groups) {
  return *node_passes(noder, std::move(segments), groups, 0, true);
}

std::optional<std::vector<Line3D>> node_passes(const SnapNoder& noder, std::vector<Line3D> segments, bool groups,
                                               std::uint64_t most_segments, bool cycles_cut_short) {
  const double grid_size = noder.grid_size;
  const SnapStrategy strategy = noder.strategy;
  if (!segments.empty() && grid_size != 0.0) {
    for (Line3D& s : segments) {
      s.start.x = snap_coordinate(s.start.x, grid_size, strategy);
      s.start.y = snap_coordinate(s.start.y, grid_size, strategy);
      s.end.x = snap_coordinate(s.end.x, grid_size, strategy);
      s.end.y = snap_coordinate(s.end.y, grid_size, strategy);
    }
  }
  std::erase_if(segments, [](const Line3D& s) {
    return !is_finite_xy(s) || same_xy(s.start.x, s.start.y, s.end.x, s.end.y);
  });
  SnapNoder::normalize_and_dedup(segments);

  std::vector<Line3D> scratch;
  std::vector<ChainPoint> chain;
  // Without a bound from the caller, none on the first pass.
  const bool bounded_from_the_start = most_segments != 0;
  // Fingerprints of the inputs of this pass and the one before, and the input of the pass before,
  // kept only once a list's fingerprint has come back two passes later, to confirm that it comes
  // back bit for bit (no copy of the list is held otherwise).
  std::uint64_t input_print = 0, previous_input_print = 0;
  std::optional<std::vector<Line3D>> two_back;
  for (std::uint64_t pass = 0; pass < noder.max_iterations; ++pass) {
    // Line bundles are cut as whole lines; should the found split points not fit that (which only
    // contrived line work does), the pass is made again segment by segment. Crossing stars hold
    // either way: their members' records do not depend on the rest.
    // A pass with neither searches every pair the same way with the shortcuts and without: only
    // there may the grid search's records be bounded, and the bound then acts alike. (Without the
    // shortcuts they are found for this alone.)
    std::vector<CrossingStar> stars = find_crossing_stars(segments, noder);
    LineBundles bundles = find_line_bundles(segments, noder);
    const std::uint64_t most_records =
        stars.empty() && bundles.empty() ? kMostRecordsPerSegment * most_segments : 0;
    if (!groups) {
      stars.clear();
      bundles = LineBundles{};
    }
    PassOutcome outcome = split_pass(noder, segments, bundles, stars, most_segments, most_records, chain, scratch);
    if (outcome == PassOutcome::BundlesDeclined) {
      outcome = split_pass(noder, segments, LineBundles{}, stars, most_segments, 0, chain, scratch);
    }
    if (outcome == PassOutcome::Diverges && pass == 0 && bounded_from_the_start) return std::nullopt;
    if (outcome == PassOutcome::NothingToSplit || outcome == PassOutcome::Diverges) break;
    // A pass is a function of its list once the bounds are set (from the second pass on, or from the
    // first with a bound from the caller; a bound that acts leaves the list as it is). So a pass that
    // gives back its own list bit for bit (its splits only make pieces the de-duplication drops
    // again) would do so in every pass after it, and one that gives back the list of two passes
    // before (segments whose x differ by less than 1e-12 are turned round by every normalisation)
    // repeats those two lists to the pass limit: the noding ends at once with the list it would end
    // with. A list is copied only when its fingerprint comes back two passes later, and the next
    // pass confirms the cycle bit for bit.
    const bool unchanged = cycles_cut_short && same_list(segments, scratch);
    const bool back_again = cycles_cut_short && two_back && same_list(*two_back, scratch);
    const std::uint64_t output_print = cycles_cut_short ? fingerprint(scratch) : 0;
    if (cycles_cut_short && pass >= 2 && !unchanged && output_print == previous_input_print) {
      two_back = segments;
    } else {
      two_back.reset();
    }
    previous_input_print = input_print;
    input_print = output_print;
    std::swap(segments, scratch);
    if (outcome == PassOutcome::LastSplit || unchanged) break;
    if (back_again) {
      // The passes left alternate between the list before this one and this one.
      if ((noder.max_iterations - 1 - pass) % 2 == 1) std::swap(segments, scratch);
      break;
    }
    if (most_segments == 0) most_segments = kMostGrowth * std::max<std::uint64_t>(segments.size(), 1);
  }
  return segments;
}

}  // namespace ringloom::noding
