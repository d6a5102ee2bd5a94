// The fault guard around one engine run, shared by the Python and the Arrow entry points.
#pragma once

#include <memory>
#include <new>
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

// The fixed text of an engine run that ran out of memory, the same on every entry point.
inline constexpr std::string_view kOutOfMemoryText = "the ringloom core ran out of memory";

// The error value of an engine run that ran out of memory: Panic carrying kOutOfMemoryText (the
// error type has no variant of its own for it; the text tells the two apart).
inline PolygonizeError out_of_memory_error() {
  return PolygonizeError::with_text(ErrorKind::Panic, std::string(kOutOfMemoryText));
}

// True for the error of out_of_memory_error().
inline bool is_out_of_memory(const PolygonizeError& error) {
  return error.kind == ErrorKind::Panic && error.text == kOutOfMemoryText;
}

// Calls `run` (which returns a Result<T>) and turns any exception escaping it, thrown on this thread
// or passed back from a worker, into an error value: std::bad_alloc into out_of_memory_error(), a
// Fault or anything else into panic_to_error(). Never throws itself, except what allocating the
// error text may throw.
//
// `run` executes in an isolated region of the worker pool: while the calling thread waits for its
// parallel stages it only takes tasks of this run, never another call's (a thread may be inside
// several calls at once otherwise, for instance when calls are made from the caller's own parallel
// tasks, and the per-thread scratch of the ring tracing is taken once per thread).
template <typename Run>
auto run_guarded(Run&& run) -> decltype(std::forward<Run>(run)()) {
  try {
    return utils::isolated(std::forward<Run>(run));
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  } catch (...) {
    return panic_to_error();
  }
}

// Hands a finished engine to `teardown`, which frees it on a worker while the entry point builds
// its output.
inline void tear_down(utils::BackgroundWork& teardown, std::unique_ptr<Polygonizer> engine) {
  teardown.run([gone = std::move(engine)]() mutable noexcept { gone.reset(); });
}

}  // namespace ringloom
