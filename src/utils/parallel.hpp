// Data-parallel helpers over the process-wide work-stealing pool (oneTBB).
//
// Every helper collects results in input order or writes disjoint slots, so results never depend on
// the number of workers or on scheduling. An exception thrown by a task cancels the remaining work and
// reaches the caller with its type.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"

namespace ringloom::utils {

// Number of workers of the pool that runs the calling task (honours an enclosing task_arena or
// global_control limit).
inline std::size_t worker_count() {
  return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

// Calls f() and returns its result (exceptions pass through). While f waits for its parallel work,
// the calling thread only runs tasks created inside f, never other tasks waiting in the pool (those
// of another call, or of the caller's own parallel loop that made this call).
template <typename F>
decltype(auto) isolated(F&& f) {
  return tbb::this_task_arena::isolate(std::forward<F>(f));
}

// Calls op(i) for every i in [0, n) in parallel.
template <typename Op>
void par_for_index(std::size_t n, Op&& op) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) op(i);
  });
}

// Gives `items` room for `n` elements. When that takes fresh storage of a megabyte or more, its
// pages are touched in parallel first: the first write to a fresh page is what makes the system map
// and clear it, and made by one thread (as the element-by-element construction of resize makes it)
// that is a long sequential stall, which the workers share several times faster. The touch writes
// one zero byte per page of the still unconstructed storage; the elements are made afterwards.
template <typename T>
void par_reserve(std::vector<T>& items, std::size_t n) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kMinBytes = std::size_t{1} << 20;
  if (n <= items.capacity()) return;
  items.reserve(n);
  const std::size_t bytes = (n - items.size()) * sizeof(T);
  if (bytes < kMinBytes) return;
  auto* first = reinterpret_cast<volatile unsigned char*>(items.data() + items.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (bytes + kPage - 1) / kPage, 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t page = r.begin(); page != r.end(); ++page) first[page * kPage] = 0;
                    });
}

// items.resize(n) (or resize(n, value)) after par_reserve(items, n).
template <typename T>
void par_resize(std::vector<T>& items, std::size_t n) {
  par_reserve(items, n);
  items.resize(n);
}
template <typename T>
void par_resize(std::vector<T>& items, std::size_t n, const T& value) {
  par_reserve(items, n);
  items.resize(n, value);
}

// A vector of `n` value-initialised elements (or copies of `value`), made as par_resize makes them.
template <typename T>
std::vector<T> par_vector(std::size_t n) {
  std::vector<T> items;
  par_resize(items, n);
  return items;
}
template <typename T>
std::vector<T> par_vector(std::size_t n, const T& value) {
  std::vector<T> items;
  par_resize(items, n, value);
  return items;
}

// out[i] = f(i) for every i in [0, n), computed in parallel and returned in index order.
template <typename F>
auto par_map_index(std::size_t n, F&& f) -> std::vector<std::decay_t<decltype(f(std::size_t{}))>> {
  using R = std::decay_t<decltype(f(std::size_t{}))>;
  std::vector<R> out = par_vector<R>(n);
  par_for_index(n, [&](std::size_t i) { out[i] = f(i); });
  return out;
}

// out[i] = f(in[i]), in parallel, collected in input order.
template <typename T, typename F>
auto par_map(const std::vector<T>& in, F&& f) -> std::vector<std::decay_t<decltype(f(in[0]))>> {
  return par_map_index(in.size(), [&](std::size_t i) { return f(in[i]); });
}

// op(i, items[i]) for every element, in parallel; each task touches only its own element.
template <typename T, typename Op>
void par_for_each_indexed(std::vector<T>& items, Op&& op) {
  par_for_index(items.size(), [&](std::size_t i) { op(i, items[i]); });
}

// op(a[k], b[k]) for k below the shorter length, in parallel.
template <typename A, typename B, typename Op>
void par_zip_for_each(std::vector<A>& a, std::vector<B>& b, Op&& op) {
  par_for_index(std::min(a.size(), b.size()), [&](std::size_t k) { op(a[k], b[k]); });
}

// Empties `items` and gives its storage back, for a working list nothing reads any more. (`items = {}`
// would not: it picks the initializer-list assignment, which clears the list and keeps its storage.)
template <typename T>
void release_storage(std::vector<T>& items) {
  std::vector<T>().swap(items);
}

// Destroys the elements of `items` in parallel and releases its storage. For long lists of elements
// that own heap memory, whose one-by-one destruction would be a long sequential tail.
template <typename T>
void par_release(std::vector<T>& items) {
  par_for_index(items.size(), [&](std::size_t i) { const T discard = std::move(items[i]); });
  std::vector<T>().swap(items);
}

// [0, n) in blocks of `block` indices: for every block, the number of indices i before it with
// pred(i) (counted per block in parallel, the block counts then summed in order); `total` gets the
// count over all of [0, n). A block can then place its selected indices at their ranks in parallel.
template <typename Pred>
std::vector<std::uint64_t> par_block_ranks(std::size_t n, std::size_t block, Pred&& pred, std::uint64_t& total) {
  std::vector<std::uint64_t> first = par_map_index((n + block - 1) / block, [&](std::size_t b) {
    std::uint64_t count = 0;
    for (std::size_t i = b * block; i < std::min(n, (b + 1) * block); ++i) count += pred(i) ? 1 : 0;
    return count;
  });
  total = 0;
  for (std::uint64_t& f : first) total += std::exchange(f, total);
  return first;
}

// Places the indices i of [0, n) with keep(i) at their ranks (the number of kept indices before i):
// counts them per block of `block` indices in parallel, calls prepare(total) once with their number,
// then place(i, rank) for every kept i, the blocks in parallel and each block in index order. Every
// rank in [0, total) is given exactly once, so place may write slot `rank` of storage that prepare
// sized, and anything else that belongs to i alone. keep is called twice per index and must give the
// same answer both times. Returns total.
template <typename Keep, typename Prepare, typename Place>
std::uint64_t par_place(std::size_t n, std::size_t block, Keep&& keep, Prepare&& prepare, Place&& place) {
  std::uint64_t total = 0;
  const std::vector<std::uint64_t> first = par_block_ranks(n, block, keep, total);
  prepare(total);
  par_for_index(first.size(), [&](std::size_t b) {
    std::uint64_t rank = first[b];
    for (std::size_t i = b * block; i < std::min(n, (b + 1) * block); ++i) {
      if (keep(i)) place(i, rank++);
    }
  });
  return total;
}

// make(i) for the indices i of [0, n) with keep(i), in index order, made in parallel as par_place
// places them (blocks of `block` indices).
template <typename T, typename Keep, typename Make>
std::vector<T> par_compact(std::size_t n, std::size_t block, Keep&& keep, Make&& make) {
  std::vector<T> out;
  par_place(
      n, block, keep, [&](std::uint64_t total) { out = par_vector<T>(total); },
      [&](std::size_t i, std::uint64_t rank) { out[rank] = make(i); });
  return out;
}

// The calling thread's scratch list of T for the purpose `Tag` names (one list per thread, T and
// Tag), lent for the lease's lifetime; the list keeps its storage between leases. A second lease of
// the same list on the same thread while the first is held (a nested use, or a task the thread took
// up while it waited inside the first) is a Fault, never a silent overwrite. The thread's slot is
// reached through a call that is never inlined, so a lease looks the thread's storage up once: a
// thread-local named directly is looked up again at each use in a shared library, inside loops too.
template <typename T, typename Tag>
class ScratchLease {
 public:
  ScratchLease() : slot_(slot()) {
    check_invariant(!slot_.in_use, "a thread's scratch list is already lent");
    slot_.in_use = true;
  }
  ~ScratchLease() { slot_.in_use = false; }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  std::vector<T>& list() { return slot_.list; }

 private:
  struct Slot {
    std::vector<T> list;
    bool in_use = false;
  };
  [[gnu::noinline]] static Slot& slot() {
    thread_local Slot scratch;
    return scratch;
  }
  Slot& slot_;
};

// Runs work that only frees memory (the teardown of large structures) on the pool's workers while
// the calling thread goes on, and waits for it when destroyed. With a single worker the work runs
// at once on the calling thread instead, so that no memory is held longer than it would be.
class BackgroundWork {
 public:
  BackgroundWork() = default;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  ~BackgroundWork() { group_.wait(); }

  // `work` only frees memory and must not throw.
  template <typename Work>
  void run(Work&& work) {
    static_assert(std::is_nothrow_invocable_v<std::decay_t<Work>&>, "background work must be noexcept");
    if (worker_count() < 2) {
      work();
    } else {
      // The pool calls its tasks as const; the work itself may need to change what it holds.
      group_.run([held = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work))] { (*held)(); });
    }
  }

 private:
  tbb::task_group group_;
};

// Unstable parallel sort. To be independent of the worker count, `less` must be a total order under
// which elements that compare equal are interchangeable.
template <typename T, typename Less>
void par_sort_unstable(std::vector<T>& items, Less&& less) {
  tbb::parallel_sort(items.begin(), items.end(), std::forward<Less>(less));
}

// Whether pred(i) holds for every i in [0, n), tested in parallel. Once one index fails, the tasks
// stop testing (each looks at a shared flag before every few indices), so a list that fails early
// costs little; the answer never depends on the workers, only how many indices are tested does.
template <typename Pred>
bool par_all(std::size_t n, Pred&& pred) {
  std::atomic<bool> failed{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    constexpr std::size_t kLook = 256;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if ((i - r.begin()) % kLook == 0 && failed.load(std::memory_order_relaxed)) return;
      if (!pred(i)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return !failed.load();
}

// Deterministic reduction of map(i) over [0, n): the split of the range is fixed, so the result does
// not depend on workers even for non-associative combines.
template <typename R, typename Map, typename Combine>
R par_reduce(std::size_t n, R identity, Map&& map, Combine&& combine) {
  if (n == 0) return identity;
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, n, 1024), identity,
      [&](const tbb::blocked_range<std::size_t>& r, R acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) acc = combine(std::move(acc), map(i));
        return acc;
      },
      [&](R a, R b) { return combine(std::move(a), std::move(b)); });
}

}  // namespace ringloom::utils
