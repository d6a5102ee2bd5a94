#include "platform/cpu_features.hpp"

#include <atomic>

#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace ringloom::platform {
namespace {

// Set in the cached word once detection has run, so that a CPU without any listed feature is not
// detected again on every call.
constexpr std::uint32_t kDetected = 1u << 31;

std::atomic<std::uint32_t> cached_bits{0};

CpuFeatureSet detect() {
  CpuFeatureSet set;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // __builtin_cpu_supports returns a non-zero mask, not necessarily 1, when the feature is present.
  const auto add = [&set](bool present, CpuFeature f) {
    if (present) set = CpuFeatureSet::from_bits(set.bits() | static_cast<std::uint32_t>(f));
  };
  add(__builtin_cpu_supports("sse3") != 0, CpuFeature::sse3);
  add(__builtin_cpu_supports("ssse3") != 0, CpuFeature::ssse3);
  add(__builtin_cpu_supports("sse4.1") != 0, CpuFeature::sse41);
  add(__builtin_cpu_supports("avx") != 0, CpuFeature::avx);
  add(__builtin_cpu_supports("avx2") != 0, CpuFeature::avx2);
  add(__builtin_cpu_supports("fma") != 0, CpuFeature::fma);
#if defined(__clang__)
  // clang's __builtin_cpu_supports does not know f16c in every version; the CPUID bit counts only
  // where the AVX state is usable, as GCC's builtin has it.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  add(__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx") != 0,
      CpuFeature::f16c);
#else
  add(__builtin_cpu_supports("f16c") != 0, CpuFeature::f16c);
#endif
  add(__builtin_cpu_supports("avx512f") != 0, CpuFeature::avx512f);
  add(__builtin_cpu_supports("avx512dq") != 0, CpuFeature::avx512dq);
#endif
  return set;
}

}  // namespace

CpuFeatureSet cpu_features() {
  std::uint32_t bits = cached_bits.load(std::memory_order_relaxed);
  if ((bits & kDetected) == 0) {
    bits = detect().bits() | kDetected;
    cached_bits.store(bits, std::memory_order_relaxed);
  }
  return CpuFeatureSet::from_bits(bits & ~kDetected);
}

}  // namespace ringloom::platform
