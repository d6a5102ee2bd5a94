// The instruction-set versions of contains_impl and their dispatch table. For src/utils/simd.cpp and
// the tests; callers elsewhere go through contains_impl.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/cpu_features.hpp"
#include "utils/dispatch.hpp"

namespace ringloom::utils {

using ContainsImplFn = bool(std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px,
                            double py);

// Each version has the contract of contains_impl and returns the same result for every input; it may
// only run on a CPU with the features its name lists. All of them fault on a view shorter than len,
// give false for len 0 or 1, and read no entry at or past len.
__attribute__((target("avx,avx2,avx512dq,avx512f,f16c,fma,sse3,sse4.1,ssse3"))) bool
contains_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version(std::span<const double> xs,
                                                                                   std::span<const double> ys,
                                                                                   std::uint64_t len, double px,
                                                                                   double py);
__attribute__((target("avx,avx2,sse3,sse4.1,ssse3"))) bool contains_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px, double py);
__attribute__((target("avx,sse3,sse4.1,ssse3"))) bool contains_impl_avx_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> xs, std::span<const double> ys, std::uint64_t len, double px, double py);
bool contains_impl_sse_sse2_version(std::span<const double> xs, std::span<const double> ys, std::uint64_t len,
                                    double px, double py);

// The versions of contains_impl in resolver order, with the features the resolver tests for each.
struct ContainsImplKernel {
  using Fn = ContainsImplFn;
  static constexpr std::array<IsaVersion<Fn>, 4> versions{{
      {&contains_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version,
       {platform::CpuFeature::avx, platform::CpuFeature::avx2, platform::CpuFeature::avx512dq,
        platform::CpuFeature::avx512f, platform::CpuFeature::f16c, platform::CpuFeature::fma,
        platform::CpuFeature::sse3, platform::CpuFeature::sse41, platform::CpuFeature::ssse3}},
      {&contains_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version,
       {platform::CpuFeature::avx, platform::CpuFeature::avx2, platform::CpuFeature::sse3,
        platform::CpuFeature::sse41, platform::CpuFeature::ssse3}},
      {&contains_impl_avx_sse_sse2_sse3_sse41_ssse3_version,
       {platform::CpuFeature::avx, platform::CpuFeature::sse3, platform::CpuFeature::sse41,
        platform::CpuFeature::ssse3}},
      {&contains_impl_sse_sse2_version, {}},
  }};
};

// The process-wide pointer of contains_impl (ContainsImplDispatch::call) and its resolver
// (ContainsImplDispatch::resolver_fn).
using ContainsImplDispatch = IsaDispatch<ContainsImplKernel>;

}  // namespace ringloom::utils
