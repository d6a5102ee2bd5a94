#include "noding/line_bundles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "noding/snap_internal.hpp"
#include "noding_support.hpp"

namespace ringloom::testing {
namespace {

using noding::LineBundles;
using noding::SnapNoder;
using noding::SplitPoint;

// What to lay over the lines of a bundle case.
enum class Extra {
  None,         // the lines alone
  Crossings,    // diagonal segments across the lines, some ending on them (at ends and between)
  MixedZ,       // one line with a constant z of its own, one whose z varies, one with a single odd z
  NearlyAlong,  // long segments at a slight angle to a line, whose split points snap onto it
  SignedZero,   // a line at y = 0 with some of its zeros negative
};

struct BundleCase {
  std::string name;
  std::uint64_t seed;
  double grid;
  double step;  // the lines' ends are multiples of it
  Extra extra;
  double spread = 1.0;  // the lines' ends and places are multiples of step * spread
  int noise = 300;      // short segments around, which also make the grid's cells small
  bool slanted = false;  // everything mapped by (x, y) -> (2x + y, x + 3y): the lines turn slanted
};

// Overlapping segments on three horizontal and two vertical lines, ends drawn from few values (so
// they fall inside each other many times and many ends coincide), with short noise segments around
// so that the pass takes the grid search.
std::vector<Line3D> bundle_work(const BundleCase& c) {
  std::mt19937_64 rng(c.seed);
  std::uniform_int_distribution<int> at(0, 60);
  std::uniform_int_distribution<int> count(40, 120);
  std::vector<Line3D> out;
  std::uint32_t id = 1;
  const auto along = [&](bool horizontal, double line, double z0, double z1) {
    const int n = count(rng);
    line *= c.spread;
    for (int k = 0; k < n; ++k) {
      const double a = at(rng) * c.step * c.spread, b = at(rng) * c.step * c.spread;
      if (a == b) continue;
      out.push_back(horizontal ? seg_z(a, line, b, line, id++, z0, z1) : seg_z(line, a, line, b, id++, z0, z1));
    }
  };
  along(true, 10.0 * c.step, 0.0, 0.0);
  along(true, 25.0 * c.step, 0.0, 0.0);
  along(false, 30.0 * c.step, 0.0, 0.0);
  along(false, 7.0 * c.step, 0.0, 0.0);
  along(true, 40.0 * c.step, c.extra == Extra::MixedZ ? 3.5 : 0.0, c.extra == Extra::MixedZ ? 3.5 : 0.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  switch (c.extra) {
    case Extra::None: break;
    case Extra::Crossings:
      for (int k = 0; k < 60; ++k) {
        const double x = at(rng) * c.step * c.spread, y = at(rng) * c.step * c.spread;
        const double dx = (at(rng) - 30) * c.step * c.spread, dy = (at(rng) - 30) * c.step * c.spread;
        out.push_back(line(x, y, x + dx, y + dy, id++));
      }
      // T-junctions: ends on the line y = 10 step, at a grid value and between two.
      for (int k = 0; k < 20; ++k) {
        const double x = (at(rng) + (k % 2 == 0 ? 0.0 : 0.5)) * c.step * c.spread;
        out.push_back(line(x, 10.0 * c.step * c.spread, x + c.step, 3.0 * c.step * c.spread, id++));
      }
      break;
    case Extra::MixedZ: {
      along(true, 50.0 * c.step, 0.0, 1.0);  // a varying z: not a bundle
      const std::size_t first = out.size();
      along(false, 50.0 * c.step, 2.0, 2.0);
      if (out.size() > first) out[first].end.z = 2.25;  // one segment off the line's z: not a bundle
      break;
    }
    case Extra::NearlyAlong:
      for (int k = 0; k < 8; ++k) {
        const double y = 25.0 * c.step + (k - 4) * 1e-3 * c.step;
        out.push_back(line(0.0, y, 60.0 * c.step, y + 2e-3 * c.step, id++));
      }
      break;
    case Extra::SignedZero: {
      const std::size_t first = out.size();
      along(true, 0.0, 0.0, 0.0);
      for (std::size_t k = first; k < out.size(); k += 3) out[k].start.y = -0.0;
      break;
    }
  }
  for (int k = 0; k < c.noise; ++k) {
    const double x = 100.0 * c.step * c.spread + unit(rng) * 50.0 * c.step, y = unit(rng) * 50.0 * c.step;
    out.push_back(line(x, y, x + unit(rng) * c.step, y + unit(rng) * c.step, id++));
  }
  if (c.slanted) {
    for (Line3D& s : out) {
      for (Coord3D* p : {&s.start, &s.end}) *p = {2.0 * p->x + p->y, p->x + 3.0 * p->y, p->z};
    }
  }
  return out;
}

class LineBundleNoding : public ::testing::TestWithParam<BundleCase> {};

// Cutting bundles as whole lines gives the bits cutting every segment gives, pass after pass.
TEST_P(LineBundleNoding, GivesTheSegmentBySegmentResult) {
  const BundleCase& c = GetParam();
  const SnapNoder noder{c.grid, 10, SnapStrategy::Grid};
  const std::vector<Line3D> input = bundle_work(c);
  EXPECT_TRUE(grouped_noding_gives_pairwise_result(noder, input));
  EXPECT_GT(noder.node(input).size(), input.size() / 2);
  // The lines laid over each other make bundles (a case where none formed would prove nothing).
  EXPECT_GE(noding::find_line_bundles(first_pass_input(noder, input), noder).bundles.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineBundleNoding,
    ::testing::Values(BundleCase{"IntegersNoSnap", 1, 0.0, 1.0, Extra::None},
                      BundleCase{"IntegersSnapped", 2, 1e-10, 1.0, Extra::None},
                      BundleCase{"Decimals", 3, 1e-10, 0.1, Extra::None},
                      BundleCase{"CrossingsNoSnap", 4, 0.0, 1.0, Extra::Crossings},
                      BundleCase{"CrossingsSnapped", 5, 1e-10, 0.1, Extra::Crossings},
                      BundleCase{"CrossingsCoarseGrid", 6, 0.5, 1.0, Extra::Crossings},
                      BundleCase{"MixedZ", 7, 1e-10, 1.0, Extra::MixedZ},
                      BundleCase{"NearlyAlongNoSnap", 8, 0.0, 1.0, Extra::NearlyAlong},
                      BundleCase{"NearlyAlongCoarseGrid", 9, 0.25, 1.0, Extra::NearlyAlong},
                      BundleCase{"SignedZero", 10, 1e-10, 1.0, Extra::SignedZero},
                      BundleCase{"Tiny", 11, 0.0, 0x1p-90, Extra::Crossings},
                      BundleCase{"Huge", 12, 0.0, 0x1p90, Extra::Crossings},
                      // Lines a hundred times longer than the noise is wide, among many short
                      // segments: the lines' segments are the grid's large segments.
                      BundleCase{"LongLinesCrossed", 14, 1e-10, 1.0, Extra::Crossings, 100.0, 20000},
                      BundleCase{"LongLinesCrossedNoSnap", 15, 0.0, 1.0, Extra::Crossings, 100.0, 20000},
                      // The same lines mapped onto slanted ones (their coordinates stay integers).
                      BundleCase{"SlantedNoSnap", 16, 0.0, 1.0, Extra::None, 1.0, 300, true},
                      BundleCase{"SlantedSnapped", 17, 1e-10, 1.0, Extra::None, 1.0, 300, true},
                      BundleCase{"SlantedCrossingsNoSnap", 18, 0.0, 1.0, Extra::Crossings, 1.0, 300, true},
                      BundleCase{"SlantedCrossingsCoarseGrid", 19, 0.5, 1.0, Extra::Crossings, 1.0, 300, true},
                      BundleCase{"SlantedMixedZ", 20, 1e-10, 1.0, Extra::MixedZ, 1.0, 300, true},
                      BundleCase{"SlantedTiny", 21, 0.0, 0x1p-90, Extra::Crossings, 1.0, 300, true},
                      BundleCase{"SlantedHuge", 22, 0.0, 0x1p90, Extra::Crossings, 1.0, 300, true},
                      BundleCase{"SlantedLongLinesCrossed", 23, 1e-10, 1.0, Extra::Crossings, 100.0, 20000, true}),
    [](const ::testing::TestParamInfo<BundleCase>& info) { return info.param.name; });

TEST(LineBundleNoding, ResultDoesNotDependOnTheWorkerCount) {
  for (const bool slanted : {false, true}) {
    const BundleCase c{"", 13, 1e-10, slanted ? 1.0 : 0.1, Extra::Crossings, 1.0, 300, slanted};
    const std::vector<Line3D> input = bundle_work(c);
    EXPECT_TRUE(noding_ignores_worker_count(SnapNoder{c.grid, 10, SnapStrategy::Grid}, input));
  }
}

// Overlapping segments on y = x and y = -x (slope 1, where the slope's two forms meet), two lines
// 2^-20 apart, each a bundle of its own, and segments the bundles leave out: on y = x one whose ends
// have many bits (0.1 is on y = x exactly), and one more such on y = -x, either with the bundle's z
// or with a z of its own, whose pieces along the line fall among the members' repeats.
TEST(LineBundleNoding, SlantedLinesWithSegmentsLeftOutGiveTheSegmentBySegmentResult) {
  for (const double odd_z : {0.0, 2.0}) {
    std::vector<Line3D> input;
    std::uint32_t id = 1;
    std::mt19937_64 rng(24);
    std::uniform_int_distribution<int> at(0, 60);
    for (int k = 0; k < 80; ++k) {
      const double a = at(rng), b = at(rng);
      if (a == b) continue;
      input.push_back(line(a, a, b, b, id++));
      input.push_back(line(a, 0.0 - a, b, 0.0 - b, id++));  // no -0.0, which would make no bundle
      input.push_back(line(a + 100.0, a, b + 100.0, b, id++));
      input.push_back(line(a + 100.0, a + 0x1p-20, b + 100.0, b + 0x1p-20, id++));
    }
    const std::size_t members = input.size();
    input.push_back(line(0.1, 0.1, 30.3, 30.3, id++));
    input.push_back(seg_z(0.7, -0.7, 40.1, -40.1, id++, odd_z, odd_z));
    for (int k = 0; k < 40; ++k) input.push_back(line(k + 0.5, -3.0, k + 1.5, 70.0, id++));  // crossings
    for (int k = 0; k < 300; ++k) input.push_back(line(300.0 + k, 50.0, 300.5 + k, 51.0, id++));
    const SnapNoder noder{0.0, 10, SnapStrategy::Grid};
    const LineBundles bundles = noding::find_line_bundles(first_pass_input(noder, input), noder);
    ASSERT_EQ(bundles.bundles.size(), 4u);
    std::size_t bundled = 0;
    for (const noding::LineBundle& b : bundles.bundles) {
      EXPECT_EQ(b.direction, noding::LineDirection::slanted);
      bundled += b.members.size();
    }
    EXPECT_LE(bundled, members);
    EXPECT_TRUE(grouped_noding_gives_pairwise_result(noder, input)) << "z " << odd_z;
  }
}

// A segment at a slight angle to a bundle's line, whose split points at two crossings snap onto the
// line, has a piece along it with a z of its own; in the sort it falls between the bundle's equal
// pieces (its index lies among theirs), where only cutting every segment gives the order.
TEST(LineBundleNoding, APieceOfAnotherSegmentAlongTheLineGivesTheSegmentBySegmentResult) {
  std::vector<Line3D> input;
  std::uint32_t id = 1;
  for (int k = 4; k <= 40; ++k) input.push_back(line(0.0, 0.0, k, 0.0, id++));  // ends inside each other
  for (int k = 1; k <= 20; ++k) input.push_back(line(k, 0.0, k + 20, 0.0, id++));
  input.push_back(seg_z(0.0, 0.0, 10.0, 1.0, id++, 7.0, 7.0));  // sorts among the [0, k] members
  for (const double x : {2.0, 3.0}) input.push_back(line(x, -5.0, x, 5.0, id++));
  for (int k = 0; k < 300; ++k) input.push_back(line(100.0 + k, 50.0, 100.5 + k, 51.0, id++));
  const SnapNoder noder{1.0, 10, SnapStrategy::Grid};
  ASSERT_EQ(noding::find_line_bundles(first_pass_input(noder, input), noder).bundles.size(), 1u);
  EXPECT_TRUE(grouped_noding_gives_pairwise_result(noder, input));
}

// Slanted lines make bundles only of coordinates with few bits (the exactness of their pairs rests on
// it), and a line whose segments do not all qualify makes none.
TEST(FindLineBundles, TakesSlantedLinesOfFewBitCoordinates) {
  const SnapNoder noder{0.0, 10, SnapStrategy::Grid};
  std::vector<Line3D> segments;
  std::uint32_t id = 1;
  // Segments [a, a + 40 step] of the line (7 t, 3 t + offset), t = a scale.
  const auto stack = [&](double x0, double step, double scale, double offset, double z_last) {
    for (int k = 0; k < 40; ++k) {
      const double a = (x0 + k * step) * scale, b = (x0 + (k + 40) * step) * scale;
      segments.push_back(seg_z(7.0 * a, 3.0 * a + offset, 7.0 * b, 3.0 * b + offset, id++, k == 39 ? z_last : 0.0, 0.0));
    }
  };
  stack(0.0, 1.0, 1.0, 0.0, 0.0);          // a bundle: integers, through the origin
  stack(1000.0, 0x1p-20, 1.0, 100.0, 0.0);  // a bundle: 2^-20 steps up to about 2^13, 33 bits
  stack(0.0, 1.0, 0x1p40, 0x1p44, 0.0);    // a bundle: multiples of 2^40
  stack(0.0, 1.0, 0x1p-80, 0x1p-70, 0.0);  // a bundle near the origin, 2^-70 off the first
  stack(1e6, 0x1p-40, 1.0, 200.0, 0.0);    // 2^-40 steps near 2^20: 60 bits, no bundle
  stack(5000.0, 1.0, 1.0, 1.0, 1.0);       // one z differs at one end
  for (int k = 0; k < 200; ++k) segments.push_back(line(k, 10.5 + k, k + 1, 11.5 + k, id++));  // end to end only
  SnapNoder::normalize_and_dedup(segments);
  const LineBundles bundles = noding::find_line_bundles(segments, noder);
  ASSERT_EQ(bundles.bundles.size(), 4u);
  for (const noding::LineBundle& b : bundles.bundles) {
    EXPECT_EQ(b.direction, noding::LineDirection::slanted);
    EXPECT_EQ(b.members.size(), 40u);
  }
}

// The lines that are bundles and those that are not.
TEST(FindLineBundles, TakesOnlyLinesWhoseSegmentsAllQualifyAndOverlapOften) {
  const SnapNoder noder{0.0, 10, SnapStrategy::Grid};
  std::vector<Line3D> segments;
  std::uint32_t id = 1;
  const auto stack = [&](double y, int n, double z_last) {
    for (int k = 0; k < n; ++k) segments.push_back(seg_z(k, y, k + 40, y, id++, k + 1 == n ? z_last : 0.0, 0.0));
  };
  stack(1.0, 40, 0.0);  // a bundle
  stack(2.0, 15, 0.0);  // too few segments
  stack(3.0, 40, 1.0);  // one z differs at one end
  for (int k = 0; k < 200; ++k) segments.push_back(line(k, 10.0, k + 1, 10.0, id++));  // end to end only
  SnapNoder::normalize_and_dedup(segments);
  const LineBundles bundles = noding::find_line_bundles(segments, noder);
  ASSERT_EQ(bundles.bundles.size(), 1u);
  EXPECT_EQ(bundles.bundles[0].direction, noding::LineDirection::horizontal);
  EXPECT_EQ(bundles.bundles[0].line, 1.0);
  EXPECT_EQ(bundles.bundles[0].members.size(), 40u);
  // Below the pass size of the grid search no bundle is made.
  segments.resize(200);
  EXPECT_TRUE(noding::find_line_bundles(segments, noder).empty());
}

// A bundle of 20 segments [k, k + 20] on y = 0 (indices 0 to 19), cut with hand-made split points.
class CutBundles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 20; ++k) segments.push_back(line(k, 0.0, k + 20, 0.0, static_cast<std::uint32_t>(k + 1)));
    bundles.bundle_of.assign(segments.size(), 0);
    bundles.bundles.push_back({noding::LineDirection::horizontal, 0.0, {}, {}, {}});
    for (std::uint32_t k = 0; k < 20; ++k) bundles.bundles[0].members.push_back(k);
  }
  std::vector<Line3D> segments;
  LineBundles bundles;
};

TEST_F(CutBundles, KeepsEachStretchOnceFromTheFirstSegmentOverIt) {
  const auto cut = noding::cut_bundles(bundles, segments, {});
  ASSERT_TRUE(cut.has_value());
  // Stretches [0, 1] .. [38, 39]: segment 0 takes [0, 20], each later one the stretch past the last.
  EXPECT_EQ(cut->first_piece[1] - cut->first_piece[0], 20u);
  for (std::size_t k = 1; k < 20; ++k) EXPECT_EQ(cut->first_piece[k + 1] - cut->first_piece[k], 1u);
  EXPECT_EQ(cut->pieces.back().start.x, 38.0);
  EXPECT_EQ(cut->pieces.back().line_id, 20u);
  // Segment k has the 19 ends of the others inside it, less those beyond its own.
  std::uint64_t expected = 0;
  for (int k = 0; k < 20; ++k) expected += 19;
  EXPECT_EQ(cut->split_points, expected);
}

TEST_F(CutBundles, DeclinesSplitPointsOutsideTheirSegmentOrAtAnEndOffTheLine) {
  const std::vector<std::vector<SplitPoint>> unfit = {
      {SplitPoint{3, {30.0, 0.0, 0.0}}},   // past the segment's end
      {SplitPoint{3, {10.5, -0.0, 0.0}}},  // a negative zero
      {SplitPoint{3, {10.0, 1e-9, 0.0}}},  // off the line at an end's x
  };
  for (const auto& splits : unfit) EXPECT_FALSE(noding::cut_bundles(bundles, segments, splits).has_value());
}

// Segment 3 alone has a point off the line at x = 10.5, segment 4 alone one on it at 10.25. Every
// segment over the gap [10, 11] but 4 lacks 10.25, and 3 has a point off the line there: they cut
// that gap on their own, as their chains run; segment 4 takes the stretches at 10.25 (the first that
// has them whole). Segment k takes [k + 19, k + 20] (none before reaches it).
TEST_F(CutBundles, SegmentsWithPointsOfTheirOwnCutThatGapThemselves) {
  const std::vector<SplitPoint> splits = {SplitPoint{3, {10.5, 1e-9, 0.0}}, SplitPoint{4, {10.25, 0.0, 0.0}}};
  const auto cut = noding::cut_bundles(bundles, segments, splits);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->found_split_points, 2u);
  const auto pieces_of = [&](std::size_t k) {
    return std::vector<Line3D>(cut->pieces.begin() + static_cast<std::ptrdiff_t>(cut->first_piece[k]),
                               cut->pieces.begin() + static_cast<std::ptrdiff_t>(cut->first_piece[k + 1]));
  };
  EXPECT_TRUE(same_lines(pieces_of(3), {line(10.0, 0.0, 10.5, 1e-9, 4), line(10.5, 1e-9, 11.0, 0.0, 4),
                                        line(22.0, 0.0, 23.0, 0.0, 4)}));
  EXPECT_TRUE(same_lines(pieces_of(4), {line(10.0, 0.0, 10.25, 0.0, 5), line(10.25, 0.0, 11.0, 0.0, 5),
                                        line(23.0, 0.0, 24.0, 0.0, 5)}));
  const std::vector<Line3D> first = pieces_of(0);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_TRUE(same_line(first[10], line(10.0, 0.0, 11.0, 0.0, 1)));
  EXPECT_TRUE(cut->may_sort_among_repeats(line(3.0, 0.0, 4.0, 0.0, 0, 0.0, 1.0)));
  EXPECT_FALSE(cut->may_sort_among_repeats(line(3.0, 0.0, 4.0, 0.0)));  // the bundle's z: a repeat
  EXPECT_FALSE(cut->may_sort_among_repeats(line(3.0, 0.0, 4.0, 1.0, 0, 5.0, 5.0)));
}

// Two slanted bundles on one line (as the rounding of their offsets can part one line's segments)
// with different z: their equal pieces would sort among each other's repeats, so the cut declines;
// with one z it holds, and a piece of another z joining two of their points may sort among them.
TEST(CutSlantedBundles, DeclinesTwoBundlesOfOneLineWithDifferentZ) {
  for (const double z : {0.0, 1.0}) {
    std::vector<Line3D> segments;
    LineBundles bundles;
    for (std::uint32_t b = 0; b < 2; ++b) {
      bundles.bundles.push_back({noding::LineDirection::slanted, 0.0, {0.0, 0.0}, {2.0, 1.0}, {}});
      for (int k = 0; k < 20; ++k) {
        bundles.bundles[b].members.push_back(static_cast<std::uint32_t>(segments.size()));
        bundles.bundle_of.push_back(b);
        segments.push_back(seg_z(2.0 * k, k, 2.0 * (k + 20), k + 20, static_cast<std::uint32_t>(segments.size() + 1),
                                 b == 0 ? 0.0 : z, b == 0 ? 0.0 : z));
      }
    }
    const auto cut = noding::cut_bundles(bundles, segments, {});
    EXPECT_EQ(cut.has_value(), z == 0.0);
    if (cut) {
      EXPECT_TRUE(cut->may_sort_among_repeats(seg_z(6.0, 3.0, 8.0, 4.0, 0, 5.0, 5.0)));
      EXPECT_FALSE(cut->may_sort_among_repeats(seg_z(6.0, 3.0, 8.0, 4.5, 0, 5.0, 5.0)));
    }
  }
}

}  // namespace
}  // namespace ringloom::testing
