// The instruction-set versions of intersects_bbox_batch_splatted_impl and their dispatch table. For
// src/utils/soa.cpp and the tests; callers elsewhere go through intersects_bbox_batch_splatted_impl.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/cpu_features.hpp"
#include "utils/dispatch.hpp"
#include "utils/soa.hpp"

namespace ringloom::utils {

using IntersectsBboxFn = std::uint8_t(std::span<const double> min_x, std::span<const double> min_y,
                                      std::span<const double> max_x, std::span<const double> max_y,
                                      const SplattedBox& query, std::size_t start);

// Each version has the contract of intersects_bbox_batch_splatted_impl and returns the same mask for
// every input; it may only run on a CPU with the features its name lists.
__attribute__((target("avx,avx2,avx512dq,avx512f,f16c,fma,sse3,sse4.1,ssse3"))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start);
__attribute__((target("avx,avx2,sse3,sse4.1,ssse3"))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start);
__attribute__((target("avx,sse3,sse4.1,ssse3"))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start);
std::uint8_t intersects_bbox_batch_splatted_impl_sse_sse2_version(std::span<const double> min_x,
                                                                  std::span<const double> min_y,
                                                                  std::span<const double> max_x,
                                                                  std::span<const double> max_y,
                                                                  const SplattedBox& query, std::size_t start);

// The versions in resolver order, with the features the resolver tests for each.
struct IntersectsBboxKernel {
  using Fn = IntersectsBboxFn;
  static constexpr std::array<IsaVersion<Fn>, 4> versions{{
      {&intersects_bbox_batch_splatted_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version,
       {platform::CpuFeature::avx512f, platform::CpuFeature::avx512dq, platform::CpuFeature::avx2,
        platform::CpuFeature::avx, platform::CpuFeature::fma, platform::CpuFeature::f16c,
        platform::CpuFeature::sse3, platform::CpuFeature::ssse3, platform::CpuFeature::sse41}},
      {&intersects_bbox_batch_splatted_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version,
       {platform::CpuFeature::avx2, platform::CpuFeature::avx, platform::CpuFeature::sse3,
        platform::CpuFeature::ssse3, platform::CpuFeature::sse41}},
      {&intersects_bbox_batch_splatted_impl_avx_sse_sse2_sse3_sse41_ssse3_version,
       {platform::CpuFeature::avx, platform::CpuFeature::sse3, platform::CpuFeature::ssse3,
        platform::CpuFeature::sse41}},
      {&intersects_bbox_batch_splatted_impl_sse_sse2_version, {}},
  }};
};

// The process-wide pointer of the kernel (IntersectsBboxDispatch::call) and its resolver
// (IntersectsBboxDispatch::resolver_fn).
using IntersectsBboxDispatch = IsaDispatch<IntersectsBboxKernel>;

}  // namespace ringloom::utils
