/*
 * Builds x-y bounding boxes of segments as four NaN-padded lists and tests a block of four of them
 * at a time against one query box. SoALines::build fills the lists, and splat_box repeats the
 * query bounds across four lanes. intersects_bbox_batch_splatted_impl forwards through the
 * dispatch pointer to one of four instruction-set versions. Each version runs check_block before
 * any load and returns a mask whose bit k is the overlap of entry start + k.
 */
#include "utils/soa.hpp"

#include <immintrin.h>

#include <cmath>
#include <limits>

#include "error.hpp"
#include "utils/soa_internal.hpp"

#if !defined(__x86_64__)
#error "the bounding-box kernel is written for x86-64"
#endif

// Every version evaluates the same four ordered, non-signalling comparisons per entry (false on NaN)
// and combines them with a logical and; only the register width differs.

namespace ringloom::utils {
namespace {

constexpr const char* kOutOfRange = "intersects_bbox_batch_splatted_impl: index out of range";

// Faults unless entries start .. start + 3 exist in all four lists (tested in that order).
void check_block(std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
                 std::span<const double> max_y, std::size_t start) {
  // The limit is tested before the addition so that start + 4 cannot wrap. For example, start =
  // SIZE_MAX - 2 would wrap end to 1, which would then pass every size check below.
  check_invariant(start <= std::numeric_limits<std::size_t>::max() - 4, kOutOfRange);
  const std::size_t end = start + 4;
  check_invariant(end <= min_x.size(), kOutOfRange);
  check_invariant(end <= min_y.size(), kOutOfRange);
  check_invariant(end <= max_x.size(), kOutOfRange);
  check_invariant(end <= max_y.size(), kOutOfRange);
}

// Two entries at once on 128-bit vectors: bits 0 and 1 of the result.
inline unsigned overlap_two_sse2(const double* min_x, const double* min_y, const double* max_x, const double* max_y,
                                 const SplattedBox& q, std::size_t at, std::size_t lane) {
  // An ordered compare with a NaN operand is false, so padding entries leave their bits clear. The
  // lane offset picks query lanes lane and lane + 1, which hold equal bounds after splat_box.
  __m128d hit = _mm_cmple_pd(_mm_loadu_pd(q.min_x + lane), _mm_loadu_pd(max_x + at));
  hit = _mm_and_pd(hit, _mm_cmple_pd(_mm_loadu_pd(min_x + at), _mm_loadu_pd(q.max_x + lane)));
  hit = _mm_and_pd(hit, _mm_cmple_pd(_mm_loadu_pd(q.min_y + lane), _mm_loadu_pd(max_y + at)));
  hit = _mm_and_pd(hit, _mm_cmple_pd(_mm_loadu_pd(min_y + at), _mm_loadu_pd(q.max_y + lane)));
  // movemask packs the sign bit of each lane, so a lane where all four compares held sets bits 0
  // or 1.
  return static_cast<unsigned>(_mm_movemask_pd(hit));
}

// Four entries at once on 256-bit vectors.
__attribute__((target("avx"), always_inline)) inline std::uint8_t overlap_four_avx(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& q, std::size_t start) {
  // Bounds are checked before the unaligned loads, which read four doubles from each list
  // beginning at start.
  check_block(min_x, min_y, max_x, max_y, start);
  __m256d hit = _mm256_cmp_pd(_mm256_loadu_pd(q.min_x), _mm256_loadu_pd(max_x.data() + start), _CMP_LE_OQ);
  hit = _mm256_and_pd(hit, _mm256_cmp_pd(_mm256_loadu_pd(min_x.data() + start), _mm256_loadu_pd(q.max_x), _CMP_LE_OQ));
  hit = _mm256_and_pd(hit, _mm256_cmp_pd(_mm256_loadu_pd(q.min_y), _mm256_loadu_pd(max_y.data() + start), _CMP_LE_OQ));
  hit = _mm256_and_pd(hit, _mm256_cmp_pd(_mm256_loadu_pd(min_y.data() + start), _mm256_loadu_pd(q.max_y), _CMP_LE_OQ));
  return static_cast<std::uint8_t>(_mm256_movemask_pd(hit));
}

}  // namespace

// Four lanes of a 512-bit register, the comparisons chained through mask registers: each compare only
// evaluates the lanes the previous ones left set.
__attribute__((target(RINGLOOM_TARGET_AVX512))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start) {
  check_block(min_x, min_y, max_x, max_y, start);
  // kFour confines loads and compares to lanes 0–3. maskz zeroes lanes 4–7 without reading memory,
  // so neither the 4-entry query arrays nor the lists are read past their fourth value.
  constexpr __mmask8 kFour = 0x0F;
  const __m512d qminx = _mm512_maskz_loadu_pd(kFour, query.min_x);
  const __m512d qmaxx = _mm512_maskz_loadu_pd(kFour, query.max_x);
  const __m512d qminy = _mm512_maskz_loadu_pd(kFour, query.min_y);
  const __m512d qmaxy = _mm512_maskz_loadu_pd(kFour, query.max_y);
  const __m512d bminx = _mm512_maskz_loadu_pd(kFour, min_x.data() + start);
  const __m512d bmaxx = _mm512_maskz_loadu_pd(kFour, max_x.data() + start);
  const __m512d bminy = _mm512_maskz_loadu_pd(kFour, min_y.data() + start);
  const __m512d bmaxy = _mm512_maskz_loadu_pd(kFour, max_y.data() + start);
  // Each compare takes the previous mask as its write mask, so a lane cleared earlier stays clear.
  // The final mask is the logical and of all four tests.
  __mmask8 hit = _mm512_mask_cmp_pd_mask(kFour, qminx, bmaxx, _CMP_LE_OQ);
  hit = _mm512_mask_cmp_pd_mask(hit, bminx, qmaxx, _CMP_LE_OQ);
  hit = _mm512_mask_cmp_pd_mask(hit, qminy, bmaxy, _CMP_LE_OQ);
  hit = _mm512_mask_cmp_pd_mask(hit, bminy, qmaxy, _CMP_LE_OQ);
  // The mask already starts from kFour. The and keeps bits 4–7 zero, as the contract requires.
  return static_cast<std::uint8_t>(hit & kFour);
}

// The AVX2 and AVX versions share the four-lane compare: double-precision compares need only AVX.
__attribute__((target(RINGLOOM_TARGET_AVX2))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start) {
  return overlap_four_avx(min_x, min_y, max_x, max_y, query, start);
}

__attribute__((target(RINGLOOM_TARGET_AVX))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start) {
  return overlap_four_avx(min_x, min_y, max_x, max_y, query, start);
}

// Two two-lane halves.
std::uint8_t intersects_bbox_batch_splatted_impl_sse_sse2_version(std::span<const double> min_x,
                                                                  std::span<const double> min_y,
                                                                  std::span<const double> max_x,
                                                                  std::span<const double> max_y,
                                                                  const SplattedBox& query, std::size_t start) {
  check_block(min_x, min_y, max_x, max_y, start);
  // low covers entries start and start + 1 against query lanes 0 and 1. high covers start + 2 and
  // start + 3 against lanes 2 and 3.
  const unsigned low = overlap_two_sse2(min_x.data(), min_y.data(), max_x.data(), max_y.data(), query, start, 0);
  const unsigned high =
      overlap_two_sse2(min_x.data(), min_y.data(), max_x.data(), max_y.data(), query, start + 2, 2);
  // For example, low = 0b01 and high = 0b10 give 0b1001, meaning entries start and start + 3
  // overlap.
  return static_cast<std::uint8_t>(low | (high << 2));
}

std::uint8_t intersects_bbox_batch_splatted_impl(std::span<const double> min_x, std::span<const double> min_y,
                                                 std::span<const double> max_x, std::span<const double> max_y,
                                                 const SplattedBox& query, std::size_t start) {
  // The dispatch pointer chooses the version for this CPU. Every version yields the same mask, so
  // the choice does not change results.
  return IntersectsBboxDispatch::call(min_x, min_y, max_x, max_y, query, start);
}

SplattedBox splat_box(double min_x, double max_x, double min_y, double max_y) {
  SplattedBox box;
  // All four lanes are filled because the 256-bit and 512-bit versions load lanes 0–3 and the SSE2
  // version reads lanes 0–1 and 2–3.
  for (int lane = 0; lane < 4; ++lane) {
    box.min_x[lane] = min_x;
    box.max_x[lane] = max_x;
    box.min_y[lane] = min_y;
    box.max_y[lane] = max_y;
  }
  return box;
}

SoALines SoALines::build(const std::vector<Line3D>& segments) {
  const std::size_t n = segments.size();
  // The length is rounded up to a multiple of 4, so n = 5 gives 8, n = 4 gives 4 and n = 0 gives
  // 0.
  const std::size_t padded = (n + 3) / 4 * 4;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  SoALines soa;
  // Reserving the padded length up front means neither the push_back calls nor the final resize
  // reallocate.
  soa.min_x.reserve(padded);
  soa.min_y.reserve(padded);
  soa.max_x.reserve(padded);
  soa.max_y.reserve(padded);
  for (const Line3D& s : segments) {
    // fmin and fmax ignore a NaN operand.
    soa.min_x.push_back(std::fmin(s.start.x, s.end.x));
    soa.min_y.push_back(std::fmin(s.start.y, s.end.y));
    soa.max_x.push_back(std::fmax(s.start.x, s.end.x));
    soa.max_y.push_back(std::fmax(s.start.y, s.end.y));
  }
  // Only the padded - n tail entries are appended, so entries 5–7 for n = 5. NaN fails every
  // ordered compare, which means a padding entry never sets a bit in any query.
  soa.min_x.resize(padded, kNaN);
  soa.min_y.resize(padded, kNaN);
  soa.max_x.resize(padded, kNaN);
  soa.max_y.resize(padded, kNaN);
  return soa;
}

}  // namespace ringloom::utils
