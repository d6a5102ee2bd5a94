/*
 * Checks that SoALines::build stores each segment's bounding box in four parallel arrays, padded
 * with NaN to a multiple of four entries. It also checks that every kernel version this CPU can
 * run returns the same 4-bit overlap mask per block as reference_mask. Each kernel version must
 * fault when a block reaches past any array, and the dispatched entry point must settle on the
 * version that select_isa_version picks for the detected CPU features.
 */
#include "utils/soa.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "error.hpp"
#include "isa_versions.hpp"
#include "platform/cpu_features.hpp"
#include "utils/dispatch.hpp"
#include "utils/soa_internal.hpp"

namespace {

using ringloom::Line3D;
using ringloom::utils::IntersectsBboxDispatch;
using ringloom::utils::IntersectsBboxFn;
using ringloom::utils::IntersectsBboxKernel;
using ringloom::utils::SoALines;
using ringloom::utils::SplattedBox;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only x and y feed the boxes, so z and the id are left at zero.
Line3D seg(double x0, double y0, double x1, double y1) { return Line3D{{x0, y0, 0.0}, {x1, y1, 0.0}, 0}; }

// The overlap rule written plainly, one entry at a time.
std::uint8_t reference_mask(const SoALines& l, const SplattedBox& q, std::size_t start) {
  // Bit k is set when entry start + k overlaps q on both axes with inclusive bounds, so touching
  // counts; a comparison with NaN is false, so NaN padding never sets a bit. Only lane 0 of each
  // bound in q is read.
  unsigned mask = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t i = start + k;
    if (q.min_x[0] <= l.max_x[i] && l.min_x[i] <= q.max_x[0] && q.min_y[0] <= l.max_y[i] && l.min_y[i] <= q.max_y[0])
      mask |= 1u << k;
  }
  return static_cast<std::uint8_t>(mask);
}

using NamedVersion = ringloom::testing::NamedVersion<IntersectsBboxFn>;

// The versions this CPU can run, plus the dispatched entry point.
std::vector<NamedVersion> runnable_versions() {
  // The dispatched entry point is passed in so that it is tested beside the individual versions.
  return ringloom::testing::runnable_versions<IntersectsBboxKernel>(
      &ringloom::utils::intersects_bbox_batch_splatted_impl);
}

TEST(SoALines, BoxesIgnoreNaNAndArePaddedWithNaN) {
  EXPECT_EQ(SoALines::build({}).padded_len(), 0u);
  EXPECT_TRUE(SoALines::build({}).max_y.empty());

  std::vector<Line3D> segs = {seg(3, 1, -2, 4), seg(kNaN, 5, 1, kNaN), seg(0, 0, 0, 0), seg(1, 1, 2, 2),
                              seg(-0.0, 7, 0.0, 6)};
  const SoALines l = SoALines::build(segs);
  // Five segments round up to the next multiple of four: 8.
  ASSERT_EQ(l.padded_len(), 8u);
  ASSERT_EQ(l.min_y.size(), 8u);
  ASSERT_EQ(l.max_x.size(), 8u);
  ASSERT_EQ(l.max_y.size(), 8u);
  EXPECT_EQ(l.min_x[0], -2.0);
  EXPECT_EQ(l.max_x[0], 3.0);
  EXPECT_EQ(l.min_y[0], 1.0);
  EXPECT_EQ(l.max_y[0], 4.0);
  // A NaN operand gives way to the number.
  EXPECT_EQ(l.min_x[1], 1.0);
  EXPECT_EQ(l.max_x[1], 1.0);
  EXPECT_EQ(l.min_y[1], 5.0);
  EXPECT_EQ(l.max_y[1], 5.0);
  // The degenerate box at index 2 and the signed-zero box at index 4 are kept as entries; only
  // indices 5 to 7 are padding.
  for (std::size_t i = 5; i < 8; ++i) {
    EXPECT_TRUE(std::isnan(l.min_x[i]) && std::isnan(l.min_y[i]) && std::isnan(l.max_x[i]) && std::isnan(l.max_y[i]));
  }
}

class KernelVersion : public ::testing::TestWithParam<NamedVersion> {};

// Touching, equal, signed-zero, infinite and NaN boxes, and the NaN padding, against the plain rule.
TEST_P(KernelVersion, MatchesThePlainRuleOnAdversarialBoxes) {
  // Signed zeros, infinities, NaN and a tiny value make ties and NaN comparisons frequent; 203
  // segments pad to 204, so the last block holds one NaN entry.
  const std::vector<double> values = {-kInf, -1.0, -0.0, 0.0, 1e-300, 0.5, 1.0, 2.0, kInf, kNaN};
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  std::vector<Line3D> segs;
  for (int i = 0; i < 203; ++i) segs.push_back(seg(values[pick(rng)], values[pick(rng)], values[pick(rng)], values[pick(rng)]));
  const SoALines lines = SoALines::build(segs);
  for (int trial = 0; trial < 400; ++trial) {
    double a = values[pick(rng)], b = values[pick(rng)], c = values[pick(rng)], d = values[pick(rng)];
    // fmin and fmax return the number when one operand is NaN, so a query bound is NaN only when
    // both picks are NaN.
    const SplattedBox q = ringloom::utils::splat_box(std::fmin(a, b), std::fmax(a, b), std::fmin(c, d), std::fmax(c, d));
    for (std::size_t s = 0; s < lines.padded_len(); s += 4) {
      ASSERT_EQ(GetParam().fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, s), reference_mask(lines, q, s))
          << "trial " << trial << " block " << s;
    }
  }
}

TEST_P(KernelVersion, SetsEveryBitOfOneBlockIndependently) {
  // Entries 0..3: overlapping, touching at a corner, disjoint, and touching along an edge; then a
  // block whose last two entries are padding.
  const std::vector<Line3D> segs = {seg(0, 0, 2, 2), seg(2, 2, 3, 3), seg(2.5, 0, 3, 1), seg(-1, 1, 0, 1),
                                    seg(0.5, 0.5, 0.6, 0.6), seg(1, 1, 1, 1)};
  const SoALines lines = SoALines::build(segs);
  const SplattedBox q = ringloom::utils::splat_box(0, 2, 0, 2);
  const auto fn = GetParam().fn;
  // With q = [0,2]x[0,2]: entry 0 overlaps, entry 1 touches at (2,2), entry 2 starts at x = 2.5,
  // and entry 3 meets q along x = 0, giving bits 0, 1 and 3.
  EXPECT_EQ(fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, 0), 0b1011);
  // Entries 4 and 5 lie inside q; entries 6 and 7 are NaN padding.
  EXPECT_EQ(fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, 4), 0b0011);
}

TEST_P(KernelVersion, FaultsOnABlockPastTheEnd) {
  const SoALines lines = SoALines::build({seg(0, 0, 1, 1), seg(0, 0, 1, 1), seg(0, 0, 1, 1), seg(0, 0, 1, 1), seg(0, 0, 1, 1)});
  const SplattedBox q = ringloom::utils::splat_box(0, 1, 0, 1);
  const auto fn = GetParam().fn;
  // The arrays hold 8 entries, so start 4 is the last block that fits; start 5 needs entries up to
  // 8, and start 8 lies wholly past the end.
  EXPECT_NO_THROW(fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, 4));
  EXPECT_THROW(fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, 5), ringloom::Fault);
  EXPECT_THROW(fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, 8), ringloom::Fault);
  // start + 4 wraps around here, and it must still fault rather than pass a wrapped bound check.
  EXPECT_THROW(fn(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, std::numeric_limits<std::size_t>::max() - 2),
               ringloom::Fault);
  // Each list is checked: a short max_y faults even when min_x is long enough.
  const std::span<const double> short_y(lines.max_y.data(), 4);
  EXPECT_THROW(fn(lines.min_x, lines.min_y, lines.max_x, short_y, q, 4), ringloom::Fault);
}

INSTANTIATE_TEST_SUITE_P(Versions, KernelVersion, ::testing::ValuesIn(runnable_versions()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelDispatch, SettlesOnTheBestVersionTheCpuRuns) {
  const SoALines lines = SoALines::build({seg(0, 0, 1, 1), seg(5, 5, 6, 6), seg(1, 1, 2, 2), seg(0, 1, 1, 0)});
  const SplattedBox q = ringloom::utils::splat_box(0, 1, 0, 1);
  // Against [0,1]x[0,1], entry 1 lies apart while entry 2 touches at (1,1): bits 0, 2 and 3.
  EXPECT_EQ(ringloom::utils::intersects_bbox_batch_splatted_impl(lines.min_x, lines.min_y, lines.max_x, lines.max_y, q, 0),
            0b1101);
  // After a call, the version that dispatch holds must equal the one chosen from the CPU features.
  EXPECT_EQ(IntersectsBboxDispatch::current(), ringloom::utils::select_isa_version(IntersectsBboxKernel::versions,
                                                                                  ringloom::platform::cpu_features()));
}

}  // namespace
