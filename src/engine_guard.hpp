// The fault guard around one engine run, shared by the Python and the Arrow entry points.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "polygonizer.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

// The fixed text of an engine fault, the same on every entry point. The fault's own payload is not
// shown to callers: it describes internals, and a fault on a worker thread may carry anything.
inline constexpr std::string_view kEngineFaultText = "a fault occurred in the ringloom core";

// The Panic error value of an engine fault, carrying kEngineFaultText.
inline PolygonizeError panic_to_error() {
  return PolygonizeError::with_text(ErrorKind::Panic, std::string(kEngineFaultText));
}

// Calls `run` (which returns a Result<T>) and turns any exception escaping it, a Fault or anything
// else, thrown on this thread or passed back from a worker, into panic_to_error(). Never throws
// itself, except what allocating the error text may throw.
template <typename Run>
auto run_guarded(Run&& run) -> decltype(std::forward<Run>(run)()) {
  try {
    return std::forward<Run>(run)();
  } catch (...) {
    return panic_to_error();
  }
}

// Hands a finished engine to `teardown`, which frees it on the workers while the entry point builds
// its output (its per-node out-edge lists in parallel, not one by one).
inline void tear_down(utils::BackgroundWork& teardown, std::unique_ptr<Polygonizer> engine) {
  teardown.run([gone = std::move(engine)]() mutable {
    utils::par_release(gone->graph.out_edges);
    gone.reset();
  });
}

}  // namespace ringloom
