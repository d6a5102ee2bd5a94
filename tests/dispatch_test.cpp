#include "utils/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cpu_features.hpp"

namespace {

using ringloom::platform::CpuFeature;
using ringloom::platform::CpuFeatureSet;
using ringloom::utils::IsaLevel;
using ringloom::utils::kIsaLevels;

// The compiler's name of each CPU feature the resolver knows, as written in a target string.
struct FeatureName {
  std::string_view name;
  CpuFeature feature;
};
constexpr FeatureName kFeatureNames[] = {
    {"sse3", CpuFeature::sse3}, {"ssse3", CpuFeature::ssse3}, {"sse4.1", CpuFeature::sse41},
    {"avx", CpuFeature::avx},   {"avx2", CpuFeature::avx2},   {"fma", CpuFeature::fma},
    {"f16c", CpuFeature::f16c}, {"avx512f", CpuFeature::avx512f}, {"avx512dq", CpuFeature::avx512dq},
};

class IsaLevels : public ::testing::TestWithParam<IsaLevel> {};

// The features a version is compiled for are the features the resolver checks before choosing it:
// one more in the target string would let the compiler emit instructions the CPU may lack, one fewer
// would keep the version from CPUs that could run it.
TEST_P(IsaLevels, TargetStringNamesExactlyTheRequiredFeatures) {
  const IsaLevel& level = GetParam();
  CpuFeatureSet named;
  std::string_view rest = level.target;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view token = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const FeatureName* known = nullptr;
    for (const FeatureName& f : kFeatureNames) {
      if (f.name == token) known = &f;
    }
    ASSERT_NE(known, nullptr) << "no CpuFeature for \"" << token << "\" in \"" << level.target << '"';
    EXPECT_FALSE(named.has(known->feature)) << "\"" << token << "\" named twice";
    named = CpuFeatureSet::from_bits(named.bits() | static_cast<std::uint32_t>(known->feature));
  }
  EXPECT_EQ(named, level.required) << "target \"" << level.target << "\" has bits " << named.bits()
                                   << ", the resolver requires " << level.required.bits();
}

INSTANTIATE_TEST_SUITE_P(Levels, IsaLevels, ::testing::ValuesIn(kIsaLevels),
                         [](const ::testing::TestParamInfo<IsaLevel>& info) { return std::string(info.param.name); });

// The levels form a chain, each requiring strictly more than the next, so the resolver's first fit is
// the widest level the CPU runs; the last level, the answer when nothing else fits, requires nothing.
TEST(IsaLevelOrder, EachLevelRequiresEverythingTheNextDoesAndTheLastNothing) {
  for (std::size_t i = 0; i + 1 < kIsaLevels.size(); ++i) {
    EXPECT_TRUE(kIsaLevels[i].required.contains_all(kIsaLevels[i + 1].required)) << kIsaLevels[i].name;
    EXPECT_NE(kIsaLevels[i].required, kIsaLevels[i + 1].required) << kIsaLevels[i].name;
  }
  EXPECT_EQ(kIsaLevels.back().required, CpuFeatureSet{});
  EXPECT_EQ(std::string_view(kIsaLevels.back().target), "");
}

}  // namespace
