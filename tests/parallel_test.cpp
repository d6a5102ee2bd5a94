#include "utils/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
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

// par_all finds a single failing index wherever it lies, on one worker and on all of them, and
// holds for an empty range.
TEST(ParallelAll, FindsAFailingIndexAnywhere) {
  constexpr std::size_t kN = std::size_t{1} << 20;
  for (const int workers : {1, 8}) {
    tbb::task_arena(workers).execute([&] {
      EXPECT_TRUE(par_all(0, [](std::size_t) { return false; }));
      EXPECT_TRUE(par_all(kN, [](std::size_t) { return true; }));
      for (const std::size_t bad : {std::size_t{0}, std::size_t{255}, std::size_t{256}, kN / 2 + 1, kN - 1}) {
        EXPECT_FALSE(par_all(kN, [bad](std::size_t i) { return i != bad; })) << bad << " on " << workers;
      }
    });
  }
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

// A block compaction case: n indices in blocks of `block`, those with keep(i, block) kept.
struct CompactCase {
  const char* name;
  std::size_t n;
  std::size_t block;
  bool (*keep)(std::size_t i, std::size_t block);
};

bool keep_none(std::size_t, std::size_t) { return false; }
bool keep_all(std::size_t, std::size_t) { return true; }
// The first and the last index of every block: ranks must carry across each block boundary.
bool keep_block_ends(std::size_t i, std::size_t block) { return i % block == 0 || i % block == block - 1; }
// Only the last index of the last (possibly partial) block of [0, 3 * block + 1).
bool keep_last_of_three_and_one(std::size_t i, std::size_t block) { return i == 3 * block; }
// An irregular pattern: whole blocks empty, others dense.
bool keep_scattered(std::size_t i, std::size_t) { return (i * 2654435761u) % 97 < (i / 500 % 3 == 1 ? 0u : 40u); }

class BlockCompaction : public ::testing::TestWithParam<CompactCase> {
 protected:
  // The kept indices, in index order, found one at a time.
  std::vector<std::uint64_t> expected_kept() const {
    const CompactCase& c = GetParam();
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < c.n; ++i) {
      if (c.keep(i, c.block)) kept.push_back(i);
    }
    return kept;
  }
  bool keep(std::size_t i) const { return GetParam().keep(i, GetParam().block); }
};

// par_compact gives make(i) of the kept indices in index order, on one worker as on many.
TEST_P(BlockCompaction, CompactKeepsTheKeptInIndexOrderOnAnyWorkerCount) {
  const CompactCase& c = GetParam();
  std::vector<std::uint64_t> expected = expected_kept();
  for (std::uint64_t& v : expected) v = 3 * v + 1;
  for (const int workers : {1, 4}) {
    std::vector<std::uint64_t> got;
    tbb::task_arena(workers).execute([&] {
      got = par_compact<std::uint64_t>(
          c.n, c.block, [&](std::size_t i) { return keep(i); }, [](std::size_t i) { return 3 * std::uint64_t{i} + 1; });
    });
    EXPECT_EQ(got, expected) << workers << " workers";
  }
}

// par_place sizes its storage once, before any placing, and gives every kept index its rank: each
// rank in [0, total) exactly once.
TEST_P(BlockCompaction, PlaceGivesEveryKeptIndexItsRankOnce) {
  const CompactCase& c = GetParam();
  const std::vector<std::uint64_t> expected = expected_kept();
  constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();
  for (const int workers : {1, 4}) {
    std::vector<std::uint64_t> placed;
    std::vector<std::atomic<int>> times;
    int prepared = 0;
    std::uint64_t total = 0;
    tbb::task_arena(workers).execute([&] {
      total = par_place(
          c.n, c.block, [&](std::size_t i) { return keep(i); },
          [&](std::uint64_t count) {
            ++prepared;
            placed.assign(count, kUnset);
            times = std::vector<std::atomic<int>>(count);
          },
          [&](std::size_t i, std::uint64_t rank) {
            placed.at(rank) = i;
            ++times.at(rank);
          });
    });
    EXPECT_EQ(prepared, 1) << workers << " workers";
    EXPECT_EQ(total, expected.size()) << workers << " workers";
    EXPECT_EQ(placed, expected) << workers << " workers";
    for (std::size_t r = 0; r < times.size(); ++r) ASSERT_EQ(times[r].load(), 1) << "rank " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockCompaction,
    ::testing::Values(CompactCase{"empty", 0, 8, keep_all}, CompactCase{"nothing_kept", 100, 7, keep_none},
                      CompactCase{"everything_kept", 100, 7, keep_all},
                      CompactCase{"one_partial_block", 6, 7, keep_all},
                      CompactCase{"block_ends", 5 * 16, 16, keep_block_ends},
                      CompactCase{"block_ends_partial_last_block", 5 * 16 + 3, 16, keep_block_ends},
                      CompactCase{"only_in_a_last_block_of_one", 3 * 16 + 1, 16, keep_last_of_three_and_one},
                      CompactCase{"block_of_one", 9, 1, keep_block_ends},
                      CompactCase{"scattered_many_blocks", 20000, 64, keep_scattered}),
    [](const ::testing::TestParamInfo<CompactCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ringloom::utils
