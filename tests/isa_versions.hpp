// The instruction-set versions of a dispatched kernel that the running CPU can execute, for the
// kernels' tests: each version runs directly, beside the dispatched entry point.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/cpu_features.hpp"
#include "utils/dispatch.hpp"

namespace ringloom::testing {

template <typename Fn>
struct NamedVersion {
  const char* name;
  Fn* fn;
};

// The versions of Kernel (a traits type of utils::IsaDispatch) whose required features this CPU has,
// in resolver order and named after their levels, then `dispatched` named "dispatched".
template <typename Kernel>
std::vector<NamedVersion<typename Kernel::Fn>> runnable_versions(typename Kernel::Fn* dispatched) {
  std::vector<NamedVersion<typename Kernel::Fn>> out;
  static_assert(Kernel::versions.size() == utils::kIsaLevels.size());
  for (std::size_t i = 0; i < Kernel::versions.size(); ++i) {
    const auto& version = Kernel::versions[i];
    if (platform::cpu_features().contains_all(version.required)) out.push_back({utils::kIsaLevels[i].name, version.fn});
  }
  out.push_back({"dispatched", dispatched});
  return out;
}

}  // namespace ringloom::testing
