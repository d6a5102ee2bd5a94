// Instruction-set dispatch: one process-wide function pointer per kernel, set on first use to the
// best version the CPU supports.
//
// The pointer starts at a resolver with the kernel's signature. The resolver reads the cached CPU
// features, takes the first version in the kernel's list whose required features are all present,
// stores it into the pointer with a plain word-sized (relaxed atomic) store and returns that version's
// result for the same arguments. Every later call loads the pointer and reaches the version directly.
// Threads that run the resolver at once each store the same value, so no lock is needed. The pointer
// is never reset.
//
// A kernel is described by a traits type K with
//   using Fn = R(Args...);                                      the kernel's signature
//   static constexpr std::array<IsaVersion<Fn>, N> versions;    in resolver order
// where the last version requires no feature. Each traits type gets its own pointer.
//
// Every kernel comes in the same four versions, the levels of kIsaLevels. A version is compiled with
// its level's target string (RINGLOOM_TARGET_*) and chosen when its level's required features are
// present; isa_versions pairs a kernel's four functions with the levels.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "platform/cpu_features.hpp"

// The code-generation targets of the vector versions, for __attribute__((target(...))) on both the
// declaration and the definition of each version. The baseline version has no target attribute.
#define RINGLOOM_TARGET_AVX512 "avx,avx2,avx512dq,avx512f,f16c,fma,sse3,sse4.1,ssse3"
#define RINGLOOM_TARGET_AVX2 "avx,avx2,sse3,sse4.1,ssse3"
#define RINGLOOM_TARGET_AVX "avx,sse3,sse4.1,ssse3"

namespace ringloom::utils {

// One instruction-set level of the kernels: its short name, the target string its versions are
// compiled with (empty for the x86-64 baseline) and the CPU features the resolver requires for it,
// which are exactly the features the target string names.
struct IsaLevel {
  const char* name;
  const char* target;
  platform::CpuFeatureSet required;
};

// The levels in resolver order, the baseline last.
inline constexpr std::array<IsaLevel, 4> kIsaLevels{{
    {"avx512", RINGLOOM_TARGET_AVX512,
     {platform::CpuFeature::avx, platform::CpuFeature::avx2, platform::CpuFeature::avx512dq,
      platform::CpuFeature::avx512f, platform::CpuFeature::f16c, platform::CpuFeature::fma,
      platform::CpuFeature::sse3, platform::CpuFeature::sse41, platform::CpuFeature::ssse3}},
    {"avx2", RINGLOOM_TARGET_AVX2,
     {platform::CpuFeature::avx, platform::CpuFeature::avx2, platform::CpuFeature::sse3,
      platform::CpuFeature::sse41, platform::CpuFeature::ssse3}},
    {"avx", RINGLOOM_TARGET_AVX,
     {platform::CpuFeature::avx, platform::CpuFeature::sse3, platform::CpuFeature::sse41,
      platform::CpuFeature::ssse3}},
    {"sse2", "", {}},
}};

// One instruction-set version of a kernel and the CPU features it needs (those of its level).
template <typename Fn>
struct IsaVersion {
  Fn* fn;
  platform::CpuFeatureSet required;
};

// A kernel's versions in resolver order: the given functions with the features of their levels
// (versions[i] is of level kIsaLevels[i]).
template <typename Fn>
constexpr std::array<IsaVersion<Fn>, kIsaLevels.size()> isa_versions(Fn* avx512, Fn* avx2, Fn* avx, Fn* sse2) {
  const std::array<Fn*, kIsaLevels.size()> fns{avx512, avx2, avx, sse2};
  std::array<IsaVersion<Fn>, kIsaLevels.size()> versions{};
  for (std::size_t i = 0; i < fns.size(); ++i) versions[i] = {fns[i], kIsaLevels[i].required};
  return versions;
}

// The first of `versions` whose required features are all in `available`. The last version must
// require nothing; it is the answer when no other version fits.
template <typename Fn, std::size_t N>
constexpr Fn* select_isa_version(const std::array<IsaVersion<Fn>, N>& versions, platform::CpuFeatureSet available) {
  static_assert(N > 0);
  for (const IsaVersion<Fn>& version : versions) {
    if (available.contains_all(version.required)) return version.fn;
  }
  return versions[N - 1].fn;
}

template <typename Kernel, typename Fn = typename Kernel::Fn>
class IsaDispatch;

template <typename Kernel, typename R, typename... Args>
class IsaDispatch<Kernel, R(Args...)> {
 public:
  using Fn = R(Args...);

  // Calls the kernel through the process-wide pointer.
  static R call(Args... args) { return dispatched_fn.load(std::memory_order_relaxed)(args...); }

  // Chooses the version for this CPU, stores it into the pointer and runs it.
  static R resolver_fn(Args... args) {
    Fn* const chosen = select_isa_version(Kernel::versions, platform::cpu_features());
    dispatched_fn.store(chosen, std::memory_order_relaxed);
    return chosen(args...);
  }

  // Where the pointer points now: resolver_fn before the first call, the chosen version after it.
  static Fn* current() { return dispatched_fn.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<Fn*>::is_always_lock_free);
  // Constant-initialised, so it points at the resolver before any code of the process runs.
  static inline std::atomic<Fn*> dispatched_fn{&resolver_fn};
};

}  // namespace ringloom::utils
