/*
 * Tests the point-in-ring kernel behind SimdRing against a plain crossing-number rule that walks
 * one edge at a time, across every instruction-set version the running CPU supports plus the
 * dispatched entry point. SimdRing::new_3d pads x and y to a multiple of four by repeating the
 * last vertex, and each version gets those views together with the true length, so the tests check
 * both the answers and that nothing past len is read. Further tests cover which version the
 * resolver picks for a given feature set, where the dispatch pointer settles after first use, a
 * race of first calls from many threads, and whether CPU feature detection is stable.
 */
#include "utils/simd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "isa_versions.hpp"
#include "platform/cpu_features.hpp"
#include "utils/simd_internal.hpp"

namespace {

using ringloom::Coord3D;
using ringloom::platform::CpuFeature;
using ringloom::platform::CpuFeatureSet;
using ringloom::utils::ContainsImplFn;
using ringloom::utils::ContainsImplKernel;
using ringloom::utils::SimdRing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The crossing-number rule written plainly, one edge at a time.
bool reference_contains(const std::vector<double>& xs, const std::vector<double>& ys, std::uint64_t len, double px,
                        double py) {
  bool inside = false;
  // Visits edges k to k+1 only, with no closing edge from the last vertex back to the first. For
  // the open square {0,0},{1,0},{1,1},{0,1} and the point (-0.5, 0.5), only the right edge at x =
  // 1 is crossed, so the point counts as inside.
  for (std::uint64_t k = 0; k + 1 < len; ++k) {
    // An edge counts only when py is below exactly one of its ends, a half-open band [lower y,
    // upper y); a NaN py compares false both ways, so no edge ever counts for it.
    if ((py < ys[k]) == (py < ys[k + 1])) continue;
    // The crossing x is built in separate steps of subtraction, multiplication, division and
    // addition; since the answers are compared exactly, this order fixes how xc rounds. For the
    // edge (1,0)-(1,1) at py 0.5: t = 0.5 * 0 / 1 = 0, so xc = 1.
    double t = py - ys[k];
    t = t * (xs[k + 1] - xs[k]);
    t = t / (ys[k + 1] - ys[k]);
    const double xc = t + xs[k];
    // The comparison is strict, so a point exactly at xc is not left of the edge: the unit
    // square's left edge keeps its points inside, and its right edge leaves them outside.
    if (px < xc) inside = !inside;
  }
  return inside;
}

using NamedVersion = ringloom::testing::NamedVersion<ContainsImplFn>;

// The versions this CPU can run, plus the dispatched entry point.
std::vector<NamedVersion> runnable_versions() {
  return ringloom::testing::runnable_versions<ContainsImplKernel>(&ringloom::utils::contains_impl);
}

// Every z is 7.0; only xs and ys reach the kernels, so z has no part in the answer.
std::vector<Coord3D> ring_of(std::initializer_list<std::pair<double, double>> points) {
  std::vector<Coord3D> ring;
  for (const auto& [x, y] : points) ring.push_back({x, y, 7.0});
  return ring;
}

const std::vector<Coord3D> kClosedSquare = ring_of({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
// Without the repeated first vertex, the closing edge from (0,1) back to (0,0) is never walked,
// which is why open_ring_left_outside expects true.
const std::vector<Coord3D> kOpenSquare = ring_of({{0, 0}, {1, 0}, {1, 1}, {0, 1}});

// ring points at one of the file-level constants, which outlive every test instance.
struct ContainsCase {
  const char* name;
  const std::vector<Coord3D>* ring;
  double x;
  double y;
  bool inside;
};

class UnitSquare : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(UnitSquare, EveryVersionGivesTheExpectedAnswer) {
  const ContainsCase& c = GetParam();
  // The public contains is checked first, then each version is called directly with the padded xs
  // and ys and the true len.
  const SimdRing ring = SimdRing::new_3d(*c.ring);
  EXPECT_EQ(ring.contains(c.x, c.y), c.inside);
  for (const NamedVersion& version : runnable_versions()) {
    EXPECT_EQ(version.fn(ring.xs, ring.ys, ring.len, c.x, c.y), c.inside) << version.name;
  }
}

// A single vertex makes no edge, so even its own position is outside.
const std::vector<Coord3D> kSinglePoint = ring_of({{0, 0}});

// These cases pin the half-open rule: the left edge, the bottom edge and the bottom-left corner
// are inside; the right edge, the top edge and the other three corners are outside; a NaN in
// either coordinate is outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitSquare,
    ::testing::Values(ContainsCase{"centre", &kClosedSquare, 0.5, 0.5, true},
                      ContainsCase{"left_edge", &kClosedSquare, 0.0, 0.5, true},
                      ContainsCase{"bottom_edge", &kClosedSquare, 0.5, 0.0, true},
                      ContainsCase{"bottom_left_corner", &kClosedSquare, 0.0, 0.0, true},
                      ContainsCase{"right_edge", &kClosedSquare, 1.0, 0.5, false},
                      ContainsCase{"top_edge", &kClosedSquare, 0.5, 1.0, false},
                      ContainsCase{"bottom_right_corner", &kClosedSquare, 1.0, 0.0, false},
                      ContainsCase{"top_right_corner", &kClosedSquare, 1.0, 1.0, false},
                      ContainsCase{"top_left_corner", &kClosedSquare, 0.0, 1.0, false},
                      ContainsCase{"left_outside", &kClosedSquare, -0.5, 0.5, false},
                      ContainsCase{"nan_x", &kClosedSquare, kNaN, 0.5, false},
                      ContainsCase{"nan_y", &kClosedSquare, 0.5, kNaN, false},
                      ContainsCase{"open_ring_left_outside", &kOpenSquare, -0.5, 0.5, true},
                      ContainsCase{"open_ring_centre", &kOpenSquare, 0.5, 0.5, true},
                      ContainsCase{"single_vertex", &kSinglePoint, 0.0, 0.0, false}),
    [](const ::testing::TestParamInfo<ContainsCase>& info) { return std::string(info.param.name); });

// An empty ring has len 0, so no edge is visited and the answer is false.
TEST(SimdRing, EmptyRingContainsNothing) {
  const SimdRing ring = SimdRing::new_3d({});
  EXPECT_FALSE(ring.contains(0.0, 0.0));
  for (const NamedVersion& version : runnable_versions()) {
    EXPECT_FALSE(version.fn(ring.xs, ring.ys, 0, 0.0, 0.0)) << version.name;
  }
}

class SimdRingPadding : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SimdRingPadding, PadsToAMultipleOfFourWithTheLastVertex) {
  const std::size_t n = GetParam();
  std::vector<Coord3D> coords;
  for (std::size_t i = 0; i < n; ++i) coords.push_back({1.0 + i, 100.0 + i, -5.0});
  const SimdRing ring = SimdRing::new_3d(coords);
  // (n + 3) / 4 * 4 rounds n up to a multiple of four: 5 gives 8, 9 gives 12, and 0 stays 0.
  const std::size_t padded = (n + 3) / 4 * 4;
  EXPECT_EQ(ring.len, n);
  ASSERT_EQ(ring.xs.size(), padded);
  ASSERT_EQ(ring.ys.size(), padded);
  for (std::size_t i = 0; i < padded; ++i) {
    // Entries past n must repeat the last vertex; for n = 0 the loop never runs, so the wrapped n
    // - 1 is never used.
    const Coord3D& source = coords[std::min(i, n - 1)];
    EXPECT_EQ(ring.xs[i], source.x) << i;
    EXPECT_EQ(ring.ys[i], source.y) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SimdRingPadding, ::testing::Values(0, 1, 4, 5, 8, 9));

// A coordinate drawn from a mix that makes points on edges and vertices likely (small integers and
// halves) and includes the awkward values: signed zeros, NaN, infinities, huge, tiny and subnormal.
double awkward_coordinate(std::mt19937_64& rng) {
  static const double specials[] = {0.0, -0.0, kNaN, kInf, -kInf, 1e300, -1e300, 1e-300, -1e-300, 5e-324,
                                    0.1, 1.0 / 3.0};
  // Of 20 equally likely draws, 12 give a multiple of 0.5 from -4 to 4, 6 give a uniform real in
  // [-4, 4), and 2 pick one of the specials.
  std::uniform_int_distribution<int> kind(0, 19);
  const int k = kind(rng);
  if (k < 12) return std::uniform_int_distribution<int>(-8, 8)(rng) * 0.5;
  if (k < 18) return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
  return specials[std::uniform_int_distribution<std::size_t>(0, std::size(specials) - 1)(rng)];
}

// Every runnable version against the plain rule on seeded random rings of many lengths. The views are
// exactly len long (an over-read shows under the address sanitizer) or carry trailing entries built to
// flip the answer if they were read.
TEST(ContainsImplVersions, AgreeWithThePlainRuleOnAdversarialInput) {
  // A fixed seed makes any failing round repeat exactly.
  std::mt19937_64 rng(1234567);
  const std::vector<NamedVersion> versions = runnable_versions();
  std::uniform_int_distribution<int> vertex_pick(0, 1 << 30);
  for (int round = 0; round < 3000; ++round) {
    // len cycles through 1 to 41, covering the one-vertex ring and every remainder modulo four of
    // the padded layout.
    const std::uint64_t len = 1 + static_cast<std::uint64_t>(round % 41);
    std::vector<double> xs(len);
    std::vector<double> ys(len);
    for (std::uint64_t i = 0; i < len; ++i) {
      xs[i] = awkward_coordinate(rng);
      ys[i] = awkward_coordinate(rng);
    }
    if (round % 2 == 0) {  // closed ring
      xs[len - 1] = xs[0];
      ys[len - 1] = ys[0];
    }
    // Trailing entries: a tall vertical edge right of every finite probe point, which would flip the
    // answer for almost every ray if it were read.
    std::vector<double> xs_long = xs;
    std::vector<double> ys_long = ys;
    // The three extra vertices at x = 1e9 follow xs[len-1], so one edge from the last real vertex
    // plus two vertical edges spanning y -1e9 to 1e9 would be crossed if read; len stays
    // unchanged.
    for (const double v : {1e9, 1e9, 1e9}) xs_long.push_back(v);
    for (const double v : {-1e9, 1e9, -1e9}) ys_long.push_back(v);

    for (int probe = 0; probe < 40; ++probe) {
      double px = awkward_coordinate(rng);
      double py = awkward_coordinate(rng);
      // Probes 1, 5, 9 and so on sit on a vertex, and probes 2, 6, 10 and so on sit on an edge
      // midpoint, where the half-open rule decides; the rest are random.
      if (probe % 4 == 1) {  // a vertex
        // A draw up to 2^30, reduced modulo len (or len - 1 for edges), gives a valid start index.
        const std::uint64_t k = static_cast<std::uint64_t>(vertex_pick(rng)) % len;
        px = xs[k];
        py = ys[k];
      } else if (probe % 4 == 2 && len > 1) {  // the midpoint of an edge
        const std::uint64_t k = static_cast<std::uint64_t>(vertex_pick(rng)) % (len - 1);
        px = 0.5 * (xs[k] + xs[k + 1]);
        py = 0.5 * (ys[k] + ys[k + 1]);
      }
      const bool expected = reference_contains(xs, ys, len, px, py);
      for (const NamedVersion& version : versions) {
        // ASSERT ends the test at the first disagreement, and the message names the version,
        // round, length and point.
        ASSERT_EQ(version.fn(xs, ys, len, px, py), expected)
            << version.name << " round " << round << " len " << len << " point " << px << ' ' << py;
        // The same len with the longer views: any read past len would join the trailing edges and
        // flip most answers.
        ASSERT_EQ(version.fn(xs_long, ys_long, len, px, py), expected) << version.name << " read past len";
      }
    }
  }
}

// With len 5, a view of only 4 must throw ringloom::Fault whichever of xs or ys is short, while
// two views of exactly 5 must not throw.
TEST(ContainsImplVersions, ViewShorterThanLenIsAFault) {
  const std::vector<double> five(5, 0.0);
  const std::vector<double> four(4, 0.0);
  for (const NamedVersion& version : runnable_versions()) {
    EXPECT_THROW(version.fn(four, five, 5, 0.0, 0.0), ringloom::Fault) << version.name;
    EXPECT_THROW(version.fn(five, four, 5, 0.0, 0.0), ringloom::Fault) << version.name;
    EXPECT_NO_THROW(version.fn(five, five, 5, 0.0, 0.0)) << version.name;
  }
}

// The resolver walks the table from most to least demanding: the full AVX-512 set picks 0,
// dropping only avx512dq falls to 1 (the AVX2 pick), AVX with SSE3 to SSE4.1 picks 2, and anything
// less, even no features at all, picks 3.
TEST(ContainsImplDispatch, ResolverOrderFollowsTheAvailableFeatures) {
  const auto& versions = ContainsImplKernel::versions;
  const auto pick = [&](CpuFeatureSet available) { return ringloom::utils::select_isa_version(versions, available); };
  const CpuFeatureSet sse4 = {CpuFeature::sse3, CpuFeature::ssse3, CpuFeature::sse41};
  const CpuFeatureSet avx = {CpuFeature::sse3, CpuFeature::ssse3, CpuFeature::sse41, CpuFeature::avx};
  const CpuFeatureSet avx2 = {CpuFeature::sse3, CpuFeature::ssse3, CpuFeature::sse41, CpuFeature::avx,
                              CpuFeature::avx2};
  const CpuFeatureSet avx512 = {CpuFeature::sse3, CpuFeature::ssse3,   CpuFeature::sse41,
                                CpuFeature::avx,  CpuFeature::avx2,    CpuFeature::fma,
                                CpuFeature::f16c, CpuFeature::avx512f, CpuFeature::avx512dq};
  // Clears only the avx512dq bit, with the enum value used as a mask over bits().
  const CpuFeatureSet avx512_without_dq =
      CpuFeatureSet::from_bits(avx512.bits() & ~static_cast<std::uint32_t>(CpuFeature::avx512dq));
  EXPECT_EQ(pick({}), versions[3].fn);
  EXPECT_EQ(pick(sse4), versions[3].fn);
  EXPECT_EQ(pick({CpuFeature::avx}), versions[3].fn);  // AVX alone lacks SSE3, SSSE3, SSE4.1
  EXPECT_EQ(pick(avx), versions[2].fn);
  EXPECT_EQ(pick(avx2), versions[1].fn);
  EXPECT_EQ(pick(avx512_without_dq), versions[1].fn);
  EXPECT_EQ(pick(avx512), versions[0].fn);
}

// After the first dispatched call, current() holds exactly the version that select_isa_version
// chooses for the detected features.
TEST(ContainsImplDispatch, DispatchedCallsLeaveThePointerAtTheSupportedVersion) {
  const SimdRing ring = SimdRing::new_3d(kClosedSquare);
  EXPECT_TRUE(ring.contains(0.5, 0.5));
  EXPECT_EQ(ringloom::utils::ContainsImplDispatch::current(),
            ringloom::utils::select_isa_version(ContainsImplKernel::versions, ringloom::platform::cpu_features()));
}

// A kernel with the same versions but a pointer of its own, fresh in this test: the first calls from
// many threads race through the resolver.
struct FreshContainsKernel : ContainsImplKernel {};
using FreshDispatch = ringloom::utils::IsaDispatch<FreshContainsKernel>;

TEST(ContainsImplDispatch, FirstCallsFromManyThreadsAreAllCorrect) {
  // The derived kernel type gives this test its own dispatch slot that no earlier test has called,
  // so the pointer still holds resolver_fn here.
  ASSERT_EQ(FreshDispatch::current(), &FreshDispatch::resolver_fn);
  const SimdRing ring = SimdRing::new_3d(
      ring_of({{0, 0}, {4, 0}, {4, 4}, {3, 4}, {3, 1}, {1, 1}, {1, 4}, {0, 4}, {0, 0}}));  // a U shape
  struct Probe {
    double x;
    double y;
    bool inside;
  };
  const Probe probes[] = {{0.5, 2, true}, {2, 2, false}, {3.5, 3, true}, {2, 0.5, true}, {5, 2, false}};
  constexpr int kThreads = 16;
  // The latch releases all 16 threads at once, so their first calls overlap while the pointer may
  // still point at the resolver.
  std::latch start(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int repeat = 0; repeat < 100; ++repeat) {
        const Probe& p = probes[(t + repeat) % std::size(probes)];
        // Threads start at different probes ((t + repeat) mod 5), and each adds up its own
        // mismatches in wrong[t], so no counter is shared between threads.
        wrong[t] += FreshDispatch::call(ring.xs, ring.ys, ring.len, p.x, p.y) != p.inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // Once the race is over, the pointer must have settled on the same version the resolver would
  // pick.
  EXPECT_EQ(FreshDispatch::current(),
            ringloom::utils::select_isa_version(FreshContainsKernel::versions, ringloom::platform::cpu_features()));
}

TEST(CpuFeatures, DetectionIsStableAndConsistent) {
  const CpuFeatureSet first = ringloom::platform::cpu_features();
  EXPECT_EQ(ringloom::platform::cpu_features(), first);
  // Every CPU with AVX2 or AVX-512F also reports AVX; x86-64 CPUs with AVX have SSE3 to SSE4.1.
  if (first.has(CpuFeature::avx2) || first.has(CpuFeature::avx512f)) {
    EXPECT_TRUE(first.has(CpuFeature::avx));
  }
  if (first.has(CpuFeature::avx)) {
    EXPECT_TRUE(first.contains_all({CpuFeature::sse3, CpuFeature::ssse3, CpuFeature::sse41}));
  }
  // The detected set must agree with __builtin_cpu_supports, the GCC and Clang builtin, for AVX2
  // and AVX-512DQ.
  EXPECT_EQ(first.has(CpuFeature::avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(first.has(CpuFeature::avx512dq), __builtin_cpu_supports("avx512dq") != 0);
}

}  // namespace
