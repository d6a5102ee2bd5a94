// The instruction-set versions of contains_impl and their dispatch table. For src/utils/simd.cpp and
// the tests; callers elsewhere go through contains_impl.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "utils/dispatch.hpp"

namespace ringloom::utils {

using ContainsImplFn = bool(std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px,
                            double py);

// Each version has the contract of contains_impl and returns the same result for every input; it may
// only run on a CPU with the features its name lists. All of them fault on a view shorter than len,
// give false for len 0 or 1, and read no entry at or past len.
__attribute__((target(RINGLOOM_TARGET_AVX512))) bool
contains_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version(std::span<const double> xs,
                                                                                   std::span<const double> ys,
                                                                                   std::uint64_t len, double px,
                                                                                   double py);
__attribute__((target(RINGLOOM_TARGET_AVX2))) bool contains_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px, double py);
__attribute__((target(RINGLOOM_TARGET_AVX))) bool contains_impl_avx_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px, double py);
bool contains_impl_sse_sse2_version(std::span<const double> xs, std::span<const double> ys, std::uint64_t len,
                                    double px, double py);

// The versions of contains_impl, one per level of kIsaLevels, in resolver order.
struct ContainsImplKernel {
  using Fn = ContainsImplFn;
  static constexpr std::array<IsaVersion<Fn>, 4> versions =
      isa_versions<Fn>(&contains_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version,
                       &contains_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version,
                       &contains_impl_avx_sse_sse2_sse3_sse41_ssse3_version, &contains_impl_sse_sse2_version);
};

// The process-wide pointer of contains_impl (ContainsImplDispatch::call) and its resolver
// (ContainsImplDispatch::resolver_fn).
using ContainsImplDispatch = IsaDispatch<ContainsImplKernel>;

}  // namespace ringloom::utils
