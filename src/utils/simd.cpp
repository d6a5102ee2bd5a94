#include "utils/simd.hpp"

#include <immintrin.h>

#include "error.hpp"
#include "utils/simd_internal.hpp"

#if !defined(__x86_64__)
#error "the point-in-ring kernel is written for x86-64"
#endif

// Every version applies the same per-edge rule in the same IEEE operation order; the vector versions
// compute the intersection abscissa on every lane and keep only the lanes whose edge crosses, counting
// them from the comparison mask. With -ffp-contract=off nothing is fused into a multiply-add, so all
// versions agree bit for bit with the scalar rule.

namespace ringloom::utils {
namespace {

// Number of edges tested for a ring of `len` vertices: (k, k + 1) for k = 0 .. len - 2; the closing
// edge is not tested. Faults when a view is shorter than len.
std::uint64_t checked_edge_count(std::span<const double> xs, std::span<const double> ys, std::uint64_t len) {
  check_invariant(xs.size() >= len && ys.size() >= len, "contains_impl: coordinate views shorter than len");
  return len < 2 ? 0 : len - 1;
}

// The scalar crossing rule for edge k: it crosses the ray from (px, py) towards +x when exactly one
// end lies above py, and counts when px lies strictly left of the crossing abscissa.
inline bool edge_counts(const double* xs, const double* ys, std::uint64_t k, double px, double py) {
  const double y0 = ys[k];
  const double y1 = ys[k + 1];
  if ((py < y0) == (py < y1)) return false;
  double t = py - y0;
  t = t * (xs[k + 1] - xs[k]);
  t = t / (y1 - y0);
  const double xc = t + xs[k];
  return px < xc;
}

// Counting edges among edges k .. edges - 1, one at a time.
inline std::uint64_t count_edges_scalar(const double* xs, const double* ys, std::uint64_t k, std::uint64_t edges,
                                        double px, double py) {
  std::uint64_t count = 0;
  for (; k < edges; ++k) count += edge_counts(xs, ys, k, px, py) ? 1 : 0;
  return count;
}

// Counting edges among k, k + 1 (two lanes).
inline unsigned count_two_sse2(const double* xs, const double* ys, std::uint64_t k, __m128d vpx, __m128d vpy) {
  const __m128d x0 = _mm_loadu_pd(xs + k);
  const __m128d x1 = _mm_loadu_pd(xs + k + 1);
  const __m128d y0 = _mm_loadu_pd(ys + k);
  const __m128d y1 = _mm_loadu_pd(ys + k + 1);
  const __m128d crosses = _mm_xor_pd(_mm_cmplt_pd(vpy, y0), _mm_cmplt_pd(vpy, y1));
  __m128d t = _mm_sub_pd(vpy, y0);
  t = _mm_mul_pd(t, _mm_sub_pd(x1, x0));
  t = _mm_div_pd(t, _mm_sub_pd(y1, y0));
  const __m128d xc = _mm_add_pd(t, x0);
  const auto mask = static_cast<unsigned>(_mm_movemask_pd(_mm_and_pd(crosses, _mm_cmplt_pd(vpx, xc))));
  return (mask & 1u) + (mask >> 1);
}

// Counting edges among k .. k + 3 (four lanes).
__attribute__((target("avx"), always_inline)) inline unsigned count_four_avx(const double* xs, const double* ys,
                                                                             std::uint64_t k, __m256d vpx,
                                                                             __m256d vpy) {
  const __m256d x0 = _mm256_loadu_pd(xs + k);
  const __m256d x1 = _mm256_loadu_pd(xs + k + 1);
  const __m256d y0 = _mm256_loadu_pd(ys + k);
  const __m256d y1 = _mm256_loadu_pd(ys + k + 1);
  const __m256d crosses = _mm256_xor_pd(_mm256_cmp_pd(vpy, y0, _CMP_LT_OQ), _mm256_cmp_pd(vpy, y1, _CMP_LT_OQ));
  __m256d t = _mm256_sub_pd(vpy, y0);
  t = _mm256_mul_pd(t, _mm256_sub_pd(x1, x0));
  t = _mm256_div_pd(t, _mm256_sub_pd(y1, y0));
  const __m256d xc = _mm256_add_pd(t, x0);
  const int mask = _mm256_movemask_pd(_mm256_and_pd(crosses, _mm256_cmp_pd(vpx, xc, _CMP_LT_OQ)));
  return static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(mask)));
}

// Counting edges among k .. edges - 1: four at a time, then the rest one at a time.
__attribute__((target("avx"), always_inline)) inline std::uint64_t count_edges_avx(const double* xs,
                                                                                   const double* ys,
                                                                                   std::uint64_t k,
                                                                                   std::uint64_t edges, double px,
                                                                                   double py) {
  const __m256d vpx = _mm256_set1_pd(px);
  const __m256d vpy = _mm256_set1_pd(py);
  std::uint64_t count = 0;
  for (; edges - k >= 4; k += 4) count += count_four_avx(xs, ys, k, vpx, vpy);
  return count + count_edges_scalar(xs, ys, k, edges, px, py);
}

}  // namespace

// Eight edges per step on 512-bit vectors, then the four-lane and one-at-a-time steps.
__attribute__((target(RINGLOOM_TARGET_AVX512))) bool
contains_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version(std::span<const double> xs,
                                                                                   std::span<const double> ys,
                                                                                   std::uint64_t len, double px,
                                                                                   double py) {
  const std::uint64_t edges = checked_edge_count(xs, ys, len);
  const double* x = xs.data();
  const double* y = ys.data();
  const __m512d vpx = _mm512_set1_pd(px);
  const __m512d vpy = _mm512_set1_pd(py);
  std::uint64_t count = 0;
  std::uint64_t k = 0;
  for (; edges - k >= 8; k += 8) {
    const __m512d x0 = _mm512_loadu_pd(x + k);
    const __m512d x1 = _mm512_loadu_pd(x + k + 1);
    const __m512d y0 = _mm512_loadu_pd(y + k);
    const __m512d y1 = _mm512_loadu_pd(y + k + 1);
    const __mmask8 crosses = static_cast<__mmask8>(_mm512_cmp_pd_mask(vpy, y0, _CMP_LT_OQ) ^
                                                   _mm512_cmp_pd_mask(vpy, y1, _CMP_LT_OQ));
    __m512d t = _mm512_sub_pd(vpy, y0);
    t = _mm512_mul_pd(t, _mm512_sub_pd(x1, x0));
    t = _mm512_div_pd(t, _mm512_sub_pd(y1, y0));
    const __m512d xc = _mm512_add_pd(t, x0);
    const __mmask8 counted = _mm512_mask_cmp_pd_mask(crosses, vpx, xc, _CMP_LT_OQ);
    count += static_cast<unsigned>(__builtin_popcount(counted));
  }
  count += count_edges_avx(x, y, k, edges, px, py);
  return (count & 1u) != 0;
}

// The AVX2 and AVX versions share the four-lane loop: it needs nothing beyond AVX.
__attribute__((target(RINGLOOM_TARGET_AVX2))) bool contains_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px, double py) {
  const std::uint64_t edges = checked_edge_count(xs, ys, len);
  return (count_edges_avx(xs.data(), ys.data(), 0, edges, px, py) & 1u) != 0;
}

__attribute__((target(RINGLOOM_TARGET_AVX))) bool contains_impl_avx_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px, double py) {
  const std::uint64_t edges = checked_edge_count(xs, ys, len);
  return (count_edges_avx(xs.data(), ys.data(), 0, edges, px, py) & 1u) != 0;
}

// Four edges per step as two two-lane halves, then the rest one at a time.
bool contains_impl_sse_sse2_version(std::span<const double> xs, std::span<const double> ys, std::uint64_t len,
                                    double px, double py) {
  const std::uint64_t edges = checked_edge_count(xs, ys, len);
  const double* x = xs.data();
  const double* y = ys.data();
  const __m128d vpx = _mm_set1_pd(px);
  const __m128d vpy = _mm_set1_pd(py);
  std::uint64_t count = 0;
  std::uint64_t k = 0;
  for (; edges - k >= 4; k += 4) count += count_two_sse2(x, y, k, vpx, vpy) + count_two_sse2(x, y, k + 2, vpx, vpy);
  count += count_edges_scalar(x, y, k, edges, px, py);
  return (count & 1u) != 0;
}

bool contains_impl(std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px,
                   double py) {
  return ContainsImplDispatch::call(xs, ys, len, px, py);
}

SimdRing SimdRing::new_3d(const std::vector<Coord3D>& coords) {
  const std::size_t n = coords.size();
  const std::size_t padded = (n + 3) / 4 * 4;
  SimdRing ring;
  ring.xs.reserve(padded);
  ring.ys.reserve(padded);
  for (const Coord3D& c : coords) {
    ring.xs.push_back(c.x);
    ring.ys.push_back(c.y);
  }
  if (n > 0) {
    ring.xs.resize(padded, coords.back().x);
    ring.ys.resize(padded, coords.back().y);
  }
  ring.len = n;
  return ring;
}

bool SimdRing::contains(double x, double y) const {
  if (len == 0) return false;
  return contains_impl(xs, ys, len, x, y);
}

}  // namespace ringloom::utils
