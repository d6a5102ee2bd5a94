// The CPU's instruction-set extensions, detected once per process.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace ringloom::platform {

// Extensions the instruction-set versions of the kernels may require. SSE and SSE2 are the x86-64
// baseline and always present, so they are not listed.
enum class CpuFeature : std::uint32_t {
  sse3 = 1u << 0,
  ssse3 = 1u << 1,
  sse41 = 1u << 2,
  avx = 1u << 3,
  avx2 = 1u << 4,
  fma = 1u << 5,
  f16c = 1u << 6,
  avx512f = 1u << 7,
  avx512dq = 1u << 8,
};

// A set of CpuFeature values.
class CpuFeatureSet {
 public:
  constexpr CpuFeatureSet() = default;
  constexpr CpuFeatureSet(std::initializer_list<CpuFeature> features) {
    for (const CpuFeature f : features) bits_ |= static_cast<std::uint32_t>(f);
  }
  static constexpr CpuFeatureSet from_bits(std::uint32_t bits) {
    CpuFeatureSet set;
    set.bits_ = bits;
    return set;
  }

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool has(CpuFeature f) const { return (bits_ & static_cast<std::uint32_t>(f)) != 0; }
  // True when every feature of `required` is in this set (always true for an empty `required`).
  constexpr bool contains_all(CpuFeatureSet required) const { return (bits_ & required.bits_) == required.bits_; }

  friend constexpr bool operator==(CpuFeatureSet, CpuFeatureSet) = default;

 private:
  std::uint32_t bits_ = 0;
};

// The features this CPU and operating system support (the OS must save the AVX and AVX-512 register
// state for those to count). Detected on the first call and cached; safe to call from many threads at
// once (concurrent first calls each detect the same set and store the same value). Empty on a
// non-x86 target.
CpuFeatureSet cpu_features();

}  // namespace ringloom::platform
