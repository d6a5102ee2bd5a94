// The instruction-set versions of intersects_bbox_batch_splatted_impl and their dispatch table. For
// src/utils/soa.cpp and the tests; callers elsewhere go through intersects_bbox_batch_splatted_impl.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/dispatch.hpp"
#include "utils/soa.hpp"

namespace ringloom::utils {

using IntersectsBboxFn = std::uint8_t(std::span<const double> min_x, std::span<const double> min_y,
                                      std::span<const double> max_x, std::span<const double> max_y,
                                      const SplattedBox& query, std::size_t start);

// Each version has the contract of intersects_bbox_batch_splatted_impl and returns the same mask for
// every input; it may only run on a CPU with the features its name lists.
__attribute__((target(RINGLOOM_TARGET_AVX512))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start);
__attribute__((target(RINGLOOM_TARGET_AVX2))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start);
__attribute__((target(RINGLOOM_TARGET_AVX))) std::uint8_t
intersects_bbox_batch_splatted_impl_avx_sse_sse2_sse3_sse41_ssse3_version(
    std::span<const double> min_x, std::span<const double> min_y, std::span<const double> max_x,
    std::span<const double> max_y, const SplattedBox& query, std::size_t start);
std::uint8_t intersects_bbox_batch_splatted_impl_sse_sse2_version(std::span<const double> min_x,
                                                                  std::span<const double> min_y,
                                                                  std::span<const double> max_x,
                                                                  std::span<const double> max_y,
                                                                  const SplattedBox& query, std::size_t start);

// The versions, one per level of kIsaLevels, in resolver order.
struct IntersectsBboxKernel {
  using Fn = IntersectsBboxFn;
  static constexpr std::array<IsaVersion<Fn>, 4> versions = isa_versions<Fn>(
      &intersects_bbox_batch_splatted_impl_avx_avx2_avx512dq_avx512f_f16c_fma_sse_sse2_sse3_sse41_ssse3_version,
      &intersects_bbox_batch_splatted_impl_avx_avx2_sse_sse2_sse3_sse41_ssse3_version,
      &intersects_bbox_batch_splatted_impl_avx_sse_sse2_sse3_sse41_ssse3_version,
      &intersects_bbox_batch_splatted_impl_sse_sse2_version);
};

// The process-wide pointer of the kernel (IntersectsBboxDispatch::call) and its resolver
// (IntersectsBboxDispatch::resolver_fn).
using IntersectsBboxDispatch = IsaDispatch<IntersectsBboxKernel>;

}  // namespace ringloom::utils
