#include "utils/parallel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace ringloom::utils {
namespace {

struct Record {
  std::uint64_t a = 7;
  double b = 0.5;
};

// Growing past the size at which the fresh storage is touched in parallel keeps what was there and
// makes the new elements exactly as resize would, for value-initialised and filled growth.
TEST(ParallelResize, KeepsTheElementsAndMakesTheNewOnesAsResizeDoes) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{10}, std::size_t{1} << 18}) {
    std::vector<std::uint64_t> values(1000);
    std::iota(values.begin(), values.end(), 1);
    std::vector<std::uint64_t> expected = values;
    par_resize(values, 1000 + n);
    expected.resize(1000 + n);
    EXPECT_EQ(values, expected);
    par_resize(values, 1000 + 3 * n, std::uint64_t{42});
    expected.resize(1000 + 3 * n, 42);
    EXPECT_EQ(values, expected);
  }
  const std::vector<Record> records = par_vector<Record>(std::size_t{1} << 17);
  ASSERT_EQ(records.size(), std::size_t{1} << 17);
  for (const Record& r : records) ASSERT_TRUE(r.a == 7 && r.b == 0.5);
  EXPECT_TRUE(par_vector<int>(0).empty());
}

// Teardown work has run when its BackgroundWork is gone, and with one worker already when handed over.
TEST(BackgroundWork, RunsTheWorkByTheTimeItIsDestroyed) {
  std::vector<int> done(3, 0);
  {
    BackgroundWork work;
    for (int& d : done) work.run([&d, held = std::make_unique<int>(1)]() mutable noexcept { d = *held; held.reset(); });
  }
  EXPECT_EQ(done, (std::vector<int>{1, 1, 1}));
  tbb::task_arena single(1);
  single.execute([] {
    BackgroundWork work;
    bool ran = false;
    work.run([&ran]() noexcept { ran = true; });
    EXPECT_TRUE(ran);
  });
}

struct TestScratch;
struct OtherScratch;

// A thread's scratch list is lent to one holder at a time and keeps its storage between leases.
TEST(ScratchLease, LendsEachListOnceAtATime) {
  const int* storage = nullptr;
  {
    ScratchLease<int, TestScratch> lease;
    lease.list().assign(100, 7);
    storage = lease.list().data();
    EXPECT_THROW((ScratchLease<int, TestScratch>()), Fault);
    ScratchLease<int, OtherScratch> other;  // another purpose: its own list
    EXPECT_TRUE(other.list().empty());
  }
  ScratchLease<int, TestScratch> again;
  EXPECT_EQ(again.list().data(), storage);
}

}  // namespace
}  // namespace ringloom::utils
