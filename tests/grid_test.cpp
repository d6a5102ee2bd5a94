#include "noding/grid.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "noding/grid_internal.hpp"
#include "noding/snap.hpp"
#include "noding/snap_internal.hpp"
#include "float_order.hpp"
#include "noding_support.hpp"

namespace ringloom::noding {
namespace {

using testing::same_bits;
using testing::same_splits;

Line3D seg(double x0, double y0, double x1, double y1, std::uint32_t id = 0) {
  return Line3D{{x0, y0, 0.0}, {x1, y1, 0.0}, id};
}

// The split points as the noder uses them: sorted by (segment, x, y) and without repeats.
std::vector<SplitPoint> canonical(std::vector<SplitPoint> splits) {
  std::sort(splits.begin(), splits.end(), [](const SplitPoint& a, const SplitPoint& b) {
    if (a.segment_index != b.segment_index) return a.segment_index < b.segment_index;
    if (total_order_key(a.point.x) != total_order_key(b.point.x)) return total_order_less(a.point.x, b.point.x);
    return total_order_less(a.point.y, b.point.y);
  });
  splits.erase(std::unique(splits.begin(), splits.end(),
                           [](const SplitPoint& a, const SplitPoint& b) {
                             return a.segment_index == b.segment_index && a.point.x == b.point.x && a.point.y == b.point.y;
                           }),
               splits.end());
  return splits;
}

bool same_grid(const UniformGrid& a, const UniformGrid& b) {
  return a.cell_offsets == b.cell_offsets && a.cell_items == b.cell_items && a.large_segments == b.large_segments &&
         same_bits(a.cell_size, b.cell_size) && a.cols == b.cols && a.rows == b.rows &&
         same_bits(a.origin_x, b.origin_x) && same_bits(a.origin_y, b.origin_y);
}

std::vector<std::uint32_t> items_of(const UniformGrid& g, std::uint64_t c) {
  return {g.cell_items.begin() + static_cast<std::ptrdiff_t>(g.cell_offsets[c]),
          g.cell_items.begin() + static_cast<std::ptrdiff_t>(g.cell_offsets[c + 1])};
}

// Segments on the line y = 0 from x = 0 to x = 1000 (cell size exactly 1): `in_cell_zero` short
// segments inside cell 0 besides the one at the origin, and one that sets the far end.
std::vector<Line3D> line_work_on_one_row(std::size_t in_cell_zero) {
  std::vector<Line3D> segs = {seg(0, 0, 0.05, 0), seg(999.9, 0, 1000, 0)};
  for (std::size_t i = 0; i < in_cell_zero; ++i) segs.push_back(seg(0.3, 0, 0.4, 0));
  return segs;
}

// Random short segments (no large ones) with a few overlapping collinear runs on integer lines.
std::vector<Line3D> random_line_work(std::uint32_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(0.0, 60.0);
  std::uniform_real_distribution<double> step(-3.0, 3.0);
  std::uniform_int_distribution<int> lattice_x(0, 20);
  std::uniform_int_distribution<int> lattice_y(0, 10);
  std::vector<Line3D> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 10 == 0) {
      const double y = lattice_y(rng), x = lattice_x(rng);
      out.push_back(seg(x, y, x + 3.0, y, static_cast<std::uint32_t>(i)));
    } else {
      const double x = pos(rng), y = pos(rng);
      out.push_back(seg(x, y, x + step(rng), y + step(rng), static_cast<std::uint32_t>(i)));
    }
  }
  return out;
}

TEST(UniformGrid, LineWorkOnOneHorizontalLineMakesOneRow) {
  std::vector<Line3D> segs;
  for (int i = 0; i < 300; ++i) segs.push_back(seg(i * 10.0, 0, i * 10.0 + 5.0, 0));
  const UniformGrid g = UniformGrid::build(segs);
  EXPECT_EQ(g.rows, 1u);
  EXPECT_EQ(g.cell_size, 2995.0 / 1000.0);  // w / 1000 beats the area term of 1.0
  EXPECT_EQ(g.cols, static_cast<std::uint64_t>(std::ceil((2995.0 + 1e-9) / g.cell_size)));
  EXPECT_EQ(g.origin_x, 0.0);
  EXPECT_EQ(g.cell_offsets.size(), g.cols * g.rows + 1);
  EXPECT_EQ(g.cell_offsets.back(), g.cell_items.size());

  const UniformGrid short_line = UniformGrid::build({seg(0, 0, 1, 0), seg(2, 0, 3, 0)});
  EXPECT_EQ(short_line.cell_size, 1.0);
  EXPECT_EQ(short_line.cols, 4u);
}

TEST(UniformGrid, ASegmentOverFiftyCellsIsLarge) {
  std::vector<Line3D> segs = line_work_on_one_row(0);
  segs.push_back(seg(0.5, 0, 49.5, 0));  // cells 0 .. 49
  segs.push_back(seg(0.5, 0, 50.5, 0));  // cells 0 .. 50
  const UniformGrid g = UniformGrid::build(segs);
  ASSERT_EQ(g.cell_size, 1.0);
  EXPECT_EQ(g.large_segments, (std::vector<std::uint64_t>{3}));
  for (std::uint64_t c = 0; c < 50; ++c) {
    const auto items = items_of(g, c);
    EXPECT_TRUE(std::find(items.begin(), items.end(), 2u) != items.end()) << c;
    EXPECT_TRUE(std::find(items.begin(), items.end(), 3u) == items.end()) << c;
  }
  EXPECT_TRUE(items_of(g, 50).empty());
  // Within a cell the items ascend.
  EXPECT_EQ(items_of(g, 0), (std::vector<std::uint32_t>{0, 2}));
}

struct RefinementCase {
  const char* name;
  std::size_t fullest;
  double cell_size;
};

class Refinement : public ::testing::TestWithParam<RefinementCase> {};

// A fullest cell of 500 keeps the cell size; 501 halves it, twice at most.
TEST_P(Refinement, HalvesWhileTheFullestCellHoldsMoreThan500) {
  const UniformGrid g = UniformGrid::build(line_work_on_one_row(GetParam().fullest - 1));
  EXPECT_EQ(g.cell_size, GetParam().cell_size);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refinement,
                         ::testing::Values(RefinementCase{"Fullest500", 500, 1.0},
                                           RefinementCase{"Fullest501", 501, 0.25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UniformGrid, AGridOf250000CellsIsNeverRefined) {
  // 250,000 segments over [0, 1000]^2: the first cell size is 2, giving 501 x 501 cells.
  std::vector<Line3D> segs = {seg(0, 0, 0.1, 0.1), seg(999.9, 999.9, 1000, 1000)};
  for (int i = 0; i < 600; ++i) segs.push_back(seg(0.5, 0.5, 0.6, 0.6));
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> pos(10.0, 990.0);
  while (segs.size() < 250'000) {
    const double x = pos(rng), y = pos(rng);
    segs.push_back(seg(x, y, x + 0.1, y));
  }
  const UniformGrid g = UniformGrid::build(segs);
  EXPECT_EQ(g.cell_size, 2.0);
  EXPECT_EQ(g.cols * g.rows, 501u * 501u);
}

struct OwnerCase {
  const char* name;
  std::uint64_t cx;
  double x, y;
  bool owned;
};

class PointOwner : public ::testing::TestWithParam<OwnerCase> {};

// On the grid of line_work_on_one_row: origin (0, 0), cell size 1, 1001 columns, 1 row.
TEST_P(PointOwner, HalfOpenBoxesClosedOnTheLastColumnAndRow) {
  const UniformGrid g = UniformGrid::build(line_work_on_one_row(0));
  ASSERT_EQ(g.cols, 1001u);
  ASSERT_EQ(g.rows, 1u);
  const OwnerCase& c = GetParam();
  EXPECT_EQ(cell_owns_point(g, c.cx, 0, {c.x, c.y}), c.owned);
}

INSTANTIATE_TEST_SUITE_P(Cases, PointOwner,
                         ::testing::Values(OwnerCase{"LeftEdge", 3, 3.0, 0.5, true},
                                           OwnerCase{"RightEdge", 2, 3.0, 0.5, false},
                                           OwnerCase{"Inside", 3, 3.5, 0.0, true},
                                           OwnerCase{"RightEdgeOfLastColumn", 1000, 1001.0, 0.5, true},
                                           OwnerCase{"TopEdgeOfLastRow", 7, 7.5, 1.0, true},
                                           OwnerCase{"OtherCell", 4, 3.5, 0.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether some cell of column range [lo, hi] holds x in its half-open box, as the box rule computes
// the edges (x0 = origin + cx * size, x1 = x0 + size).
bool some_box_holds(const UniformGrid& g, double x, std::uint64_t lo, std::uint64_t hi) {
  for (std::uint64_t cx = lo; cx <= hi; ++cx) {
    const double x0 = g.origin_x + static_cast<double>(cx) * g.cell_size;
    if (x0 <= x && x < x0 + g.cell_size) return true;
  }
  return false;
}

// A crossing exactly on a computed cell edge where, through rounding, no cell's half-open box holds
// it: the cell the cell-range formula picks still records it, for both segments.
TEST(GridSearch, ACrossingOnARoundedCellEdgeIsStillRecorded) {
  std::vector<Line3D> segs = {seg(0.1, 0, 0.2, 0), seg(700.0, 10, 700.1, 10)};
  for (int i = 0; i < 298; ++i) segs.push_back(seg(0.1 + i * 2.3, 1.0, 0.1 + i * 2.3 + 0.5, 1.5));
  const std::size_t vertical = segs.size();
  segs.push_back(seg(0, 0, 0, 0));
  segs.push_back(seg(0, 0, 0, 0));
  const auto place_pair = [&](double x) {
    segs[vertical] = seg(x, 7.0, x, 9.0);
    segs[vertical + 1] = seg(x - 1.0, 8.0, x + 1.0, 8.0);
  };
  place_pair(350.0);
  const UniformGrid probe = UniformGrid::build(segs);
  double edge = 0.0;
  for (std::uint64_t cx = 2; cx + 2 < probe.cols && edge == 0.0; ++cx) {
    const double x = (probe.origin_x + static_cast<double>(cx - 1) * probe.cell_size) + probe.cell_size;
    if (!some_box_holds(probe, x, cx - 2, cx + 1)) edge = x;
  }
  ASSERT_NE(edge, 0.0) << "no rounded edge found for cell size " << probe.cell_size;
  place_pair(edge);
  const UniformGrid placed = UniformGrid::build(segs);
  ASSERT_TRUE(placed.cell_size == probe.cell_size && placed.cols == probe.cols && placed.rows == probe.rows &&
              placed.origin_x == probe.origin_x && placed.origin_y == probe.origin_y);
  const auto hit = intersect_lines(segs[vertical], segs[vertical + 1]);
  ASSERT_EQ(hit.first.x, edge);
  ASSERT_EQ(hit.first.y, 8.0);

  const auto splits = SnapNoder{0.0, 10, SnapStrategy::Grid}.find_splits_grid(segs);
  for (const std::size_t k : {vertical, vertical + 1}) {
    EXPECT_TRUE(std::any_of(splits.begin(), splits.end(), [&](const SplitPoint& s) {
      return s.segment_index == k && s.point.x == edge && s.point.y == 8.0;
    })) << k;
  }
}

TEST(GridSearch, AnOverlapIsOwnedByCellZeroByItsSnappedStartAndByItsStartsCell) {
  const UniformGrid g = UniformGrid::build(line_work_on_one_row(0));
  EXPECT_TRUE(cell_owns_overlap(g, 0, 0, {5.5, 0}, {900.0, 0}));
  EXPECT_TRUE(cell_owns_overlap(g, 9, 0, {5.5, 0}, {9.0, 0}));
  // The snapped start is half-open: no closing of the far edge.
  EXPECT_FALSE(cell_owns_overlap(g, 999, 0, {5.5, 0}, {1000.0, 0}));
  // A snapped start outside every cell the segments share: the cell of the start itself records it.
  EXPECT_TRUE(cell_owns_overlap(g, 5, 0, {5.5, 0}, {900.0, 0}));
  EXPECT_FALSE(cell_owns_overlap(g, 6, 0, {5.5, 0}, {900.0, 0}));
}

TEST(GridSearch, CrossingsWithLargeSegmentsAreRecordedOnce) {
  std::vector<Line3D> segs = line_work_on_one_row(0);
  segs.push_back(seg(100, 0, 300, 0.5));  // large
  segs.push_back(seg(100, 0.5, 300, 0));  // large, crosses the one before
  segs.push_back(seg(250, 0, 250.5, 1));  // ordinary, crosses both
  // Enough short segments on y = 0 to keep the cell size at 1.
  for (int i = 0; i < 1000; ++i) segs.push_back(seg(400 + i * 0.5, 0, 400.1 + i * 0.5, 0));
  const UniformGrid g = UniformGrid::build(segs);
  ASSERT_EQ(g.large_segments, (std::vector<std::uint64_t>{2, 3}));
  const auto splits = SnapNoder{0.0, 10, SnapStrategy::Grid}.find_splits_grid(segs);
  EXPECT_EQ(splits.size(), 6u);
  EXPECT_EQ(canonical(splits).size(), 6u);
}

class GridAgainstAllPairs : public ::testing::TestWithParam<double> {};

// Every pair sharing a point is recorded by some cell: the canonical split points equal those of the
// all-pairs search.
TEST_P(GridAgainstAllPairs, SameCanonicalSplitPoints) {
  const std::vector<Line3D> segs = random_line_work(5, 900);
  const SnapNoder n{GetParam(), 10, SnapStrategy::GeosCompat};
  const auto grid = canonical(n.find_splits_grid(segs));
  ASSERT_GT(grid.size(), 100u);
  EXPECT_TRUE(same_splits(grid, canonical(n.find_splits_simd(segs))));
}

INSTANTIATE_TEST_SUITE_P(GridSizes, GridAgainstAllPairs, ::testing::Values(0.0, 1e-6, 0.25));

TEST(GridSearch, GridAndRecordsDoNotDependOnTheWorkerCount) {
  std::vector<Line3D> segs = random_line_work(9, 3000);
  segs.push_back(seg(0, 0, 60, 60));
  segs.push_back(seg(0, 60, 60, 0));
  const SnapNoder n{1e-9, 10, SnapStrategy::Grid};
  UniformGrid g1, gn;
  std::vector<SplitPoint> s1, sn;
  tbb::task_arena(1).execute([&] {
    g1 = UniformGrid::build(segs);
    s1 = n.find_splits_grid(segs);
  });
  tbb::task_arena(tbb::task_arena::automatic).execute([&] {
    gn = UniformGrid::build(segs);
    sn = n.find_splits_grid(segs);
  });
  EXPECT_FALSE(g1.large_segments.empty());
  EXPECT_TRUE(same_grid(g1, gn));
  EXPECT_TRUE(same_splits(s1, sn));
}

// Line work along one row gives few cells for its segments, so that the cells are counted in a chunk
// per worker: the counts and the large segments of all chunks add up to the grid one worker makes.
TEST(UniformGrid, CountedInChunksAsByOneWorker) {
  std::vector<Line3D> segs = line_work_on_one_row(0);
  std::vector<std::uint64_t> large;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> pos(0.0, 900.0);
  while (segs.size() < 8000) {
    const double x = pos(rng);
    if (segs.size() % 500 == 0) large.push_back(segs.size());
    segs.push_back(seg(x, 0, x + (segs.size() % 500 == 0 ? 80.0 : 0.5), 0));
  }
  UniformGrid g1, gn;
  tbb::task_arena(1).execute([&] { g1 = UniformGrid::build(segs); });
  tbb::task_arena(8).execute([&] { gn = UniformGrid::build(segs); });
  ASSERT_EQ(g1.cell_size, 1.0);
  EXPECT_EQ(g1.large_segments, large);
  EXPECT_TRUE(same_grid(g1, gn));
}

// The bounded search gives up exactly when it would make more records than its bound, on one worker
// and on all: with the bound at the record count it gives them all, one below it none. Also with many
// large segments, whose records count too.
TEST(GridSearch, BoundedSearchGivesUpExactlyPastItsBound) {
  std::vector<Line3D> crossings = random_line_work(9, 3000);
  crossings.push_back(seg(0, 0, 60, 60));
  crossings.push_back(seg(0, 60, 60, 0));
  std::vector<Line3D> long_ones;
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> pos(0.0, 1000.0);
  for (int i = 0; i < 400; ++i) long_ones.push_back(seg(pos(rng), pos(rng), pos(rng), pos(rng)));
  for (int i = 0; i < 1500; ++i) {
    const double x = pos(rng), y = pos(rng);
    long_ones.push_back(seg(x, y, x + 3.0, y + 2.0));
  }
  ASSERT_GT(UniformGrid::build(long_ones).large_segments.size(), 100u);
  const SnapNoder n{1e-9, 10, SnapStrategy::Grid};
  for (const std::vector<Line3D>* segs : {&crossings, &long_ones}) {
    const std::vector<SplitPoint> all = n.find_splits_grid(*segs);
    ASSERT_GT(all.size(), 100u);
    for (const int workers : {1, tbb::task_arena::automatic}) {
      tbb::task_arena(workers).execute([&] {
        const auto at_bound = n.find_splits_grid_within(*segs, all.size());
        ASSERT_TRUE(at_bound.has_value());
        EXPECT_TRUE(same_splits(*at_bound, all));
        EXPECT_FALSE(n.find_splits_grid_within(*segs, all.size() - 1).has_value());
        EXPECT_FALSE(n.find_splits_grid_within(*segs, 0).has_value());
      });
    }
  }
}

struct OverflowCase {
  const char* name;
  double far;  // the frame's corners sit at +-far
};

class OverflowingExtent : public ::testing::TestWithParam<OverflowCase> {};

// A box whose width or area overflows the float range has no finite cell size: every segment is
// searched as a large segment, and nothing is lost.
TEST_P(OverflowingExtent, EveryPairIsStillSearched) {
  const double far = GetParam().far;
  std::vector<Line3D> segs = {seg(-far, -far, -far * 0.9, -far), seg(far, far, far * 0.9, far)};
  const std::vector<Line3D> work = random_line_work(13, 300);
  segs.insert(segs.end(), work.begin(), work.end());
  const UniformGrid g = UniformGrid::build(segs);
  EXPECT_EQ(g.cell_count(), 0u);
  EXPECT_EQ(g.large_segments.size(), segs.size());
  EXPECT_EQ(g.cell_offsets, (std::vector<std::uint64_t>{0}));

  const SnapNoder n{0.0, 10, SnapStrategy::Grid};
  const auto grid = canonical(n.find_splits_grid(segs));
  ASSERT_GT(grid.size(), 10u);
  const auto all_pairs = canonical(n.find_splits_simd(segs));
  ASSERT_EQ(grid.size(), all_pairs.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    // The large search intersects (L, j) also for j < L: the same pairs, possibly in the other order.
    EXPECT_EQ(grid[i].segment_index, all_pairs[i].segment_index);
    EXPECT_NEAR(grid[i].point.x, all_pairs[i].point.x, 1e-12);
    EXPECT_NEAR(grid[i].point.y, all_pairs[i].point.y, 1e-12);
  }
  // The noder goes through the grid (more than 256 segments) and splits the crossings.
  const auto noded = SnapNoder{1.0, 10, SnapStrategy::Grid}.node(segs);
  EXPECT_GT(noded.size(), segs.size() + 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverflowingExtent,
                         ::testing::Values(OverflowCase{"WidthOverflows", 1.5e308},
                                           OverflowCase{"AreaOverflows", 1e200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UniformGrid, EmptyAndNaNOnlyListsGiveNoCells) {
  EXPECT_EQ(UniformGrid::build({}).cell_count(), 0u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const UniformGrid g = UniformGrid::build({seg(nan, nan, nan, nan), seg(nan, nan, nan, nan)});
  EXPECT_EQ(g.cell_count(), 0u);
  EXPECT_EQ(g.large_segments.size(), 2u);
}

// Line work with many large segments: long chords of nested rings, long random crossings, spokes
// from one centre with a rim, long collinear overlaps on lattice lines, chords ending on cell edges.
struct LargeCase {
  const char* name;
  double offset;  // added to every coordinate: far from the origin the rounding allowance grows
  int kind;
};

std::vector<Line3D> large_line_work(const LargeCase& c) {
  std::mt19937_64 rng(21 + static_cast<std::uint32_t>(c.kind));
  std::uniform_real_distribution<double> pos(0.0, 1000.0);
  std::vector<Line3D> out;
  const double o = c.offset;
  const auto add = [&](double x0, double y0, double x1, double y1) {
    out.push_back(seg(o + x0, o + y0, o + x1, o + y1, static_cast<std::uint32_t>(out.size())));
  };
  switch (c.kind) {
    case 0:  // nested octagons, each touching the next at one vertex: chords of the outer ones are large
      for (int r = 1; r <= 120; ++r) {
        for (int k = 0; k < 8; ++k) {
          const double a0 = 2 * std::numbers::pi * k / 8, a1 = 2 * std::numbers::pi * ((k + 1) % 8) / 8;
          const double radius = 4.0 * r + (k == 0 ? 4.0 : 0.0);
          add(radius * std::cos(a0), radius * std::sin(a0), 4.0 * r * std::cos(a1), 4.0 * r * std::sin(a1));
        }
      }
      break;
    case 1:  // long random segments crossing each other, among short ones
      for (int i = 0; i < 400; ++i) add(pos(rng), pos(rng), pos(rng), pos(rng));
      for (int i = 0; i < 1500; ++i) {
        const double x = pos(rng), y = pos(rng);
        add(x, y, x + 3.0, y + 2.0);
      }
      break;
    case 2:  // spokes from one centre and a rim through their ends
      for (int k = 0; k < 600; ++k) {
        const double a = 2 * std::numbers::pi * k / 600, b = 2 * std::numbers::pi * ((k + 1) % 600) / 600;
        add(0, 0, 500 * std::cos(a), 500 * std::sin(a));
        add(500 * std::cos(a), 500 * std::sin(a), 500 * std::cos(b), 500 * std::sin(b));
      }
      break;
    case 3:  // collinear overlaps of long segments on lattice lines, crossed by long diagonals
      for (int i = 0; i < 600; ++i) {
        const double y = std::floor(pos(rng) / 50.0) * 50.0, x = std::floor(pos(rng));
        add(x, y, x + 300.0, y);
        add(y, x, y, x + 300.0);
      }
      for (int i = 0; i < 100; ++i) {
        const double x = std::floor(pos(rng));
        add(x, 0, x + 500.0, 500.0);
      }
      break;
    case 5:  // spokes overlapping in pairs along shared directions (exact: integer directions from a
             // centre of binary fractions), from a centre that is a grid point of some snaps only
      for (int p = -20; p <= 20; ++p) {
        for (int q = -20; q <= 20; ++q) {
          if (std::gcd(p, q) != 1) continue;
          const double cx = 0.5, cy = 0.25;
          add(cx, cy, cx + 20 * p, cy + 20 * q);
          if ((p + q) % 2 == 0) add(cx, cy, cx + 18 * p, cy + 18 * q);              // overlaps the one before
          if ((p - q) % 3 == 0) add(cx + 4 * p, cy + 4 * q, cx + 16 * p, cy + 16 * q);  // inside it
          if (p % 5 == 0) add(cx, cy, cx - 7 * p, cy - 7 * q);                        // the opposite way
        }
      }
      break;
    default:  // chords between multiples of the cell size 10: ends and crossings on cell edges
      add(0, 0, 0, 1);
      add(1000, 1000, 1000, 999);
      for (int i = 0; i < 1200; ++i) {
        const double x = 300 + std::floor(pos(rng) / 25.0) * 10.0, y = 300 + std::floor(pos(rng) / 25.0) * 10.0;
        add(x, y, x + 300.0 * (i % 3 - 1), y + 300.0 * (i % 2 ? 1 : -1));
      }
      while (out.size() < 10000) {
        const double x = std::floor(pos(rng) / 10.0) * 10.0, y = std::floor(pos(rng));
        add(x, y, x, y + 1.0);
      }
      break;
  }
  return out;
}

class LargeSegmentIndex : public ::testing::TestWithParam<LargeCase> {};

// The indexed search of each large segment records exactly what the scan of every box records.
TEST_P(LargeSegmentIndex, SameRecordsAsTheScan) {
  const std::vector<Line3D> segs = large_line_work(GetParam());
  const UniformGrid g = UniformGrid::build(segs);
  ASSERT_GT(g.large_segments.size(), 50u);
  const utils::SoALines lines = utils::SoALines::build(segs);
  const LargeSegmentCells cells = build_large_segment_cells(g, segs);
  ASSERT_FALSE(cells.cell_offsets.empty());
  for (const std::uint8_t w : cells.walked) ASSERT_TRUE(w);
  std::size_t records = 0;
  std::vector<std::uint32_t> candidates;
  for (const double snap : {0.0, 1e-3, 0.1}) {
    const SnapNoder n{snap, 10, SnapStrategy::Grid};
    for (std::size_t k = 0; k < g.large_segments.size(); ++k) {
      std::vector<SplitPoint> scanned, indexed;
      large_segment_splits(n, g, segs, lines, g.large_segments[k], scanned);
      indexed_large_segment_splits(n, g, cells, segs, lines, k, candidates, indexed);
      ASSERT_TRUE(same_splits(canonical(scanned), canonical(indexed))) << "large segment " << g.large_segments[k];
      records += scanned.size();
    }
  }
  EXPECT_GT(records, 100u);
  // The whole search gives the same split points as the all-pairs search would.
  const SnapNoder n{0.0, 10, SnapStrategy::Grid};
  EXPECT_TRUE(same_splits(canonical(n.find_splits_grid(segs)), canonical(n.find_splits_simd(segs))));
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeSegmentIndex,
                         ::testing::Values(LargeCase{"NestedRings", 0.0, 0}, LargeCase{"NestedRingsFar", 1e9, 0},
                                           LargeCase{"LongCrossings", 0.0, 1}, LargeCase{"LongCrossingsFar", -3e11, 1},
                                           LargeCase{"SpokesAndRim", 0.0, 2}, LargeCase{"SpokesAndRimFar", 2e5, 2},
                                           LargeCase{"SpokesOverlapping", 0.0, 5}, LargeCase{"CollinearOverlaps", 0.0, 3},
                                           LargeCase{"ChordsOnCellEdges", 0.0, 4},
                                           LargeCase{"ChordsOnCellEdgesFar", 4096.0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Far from the origin, where the cells are too small against the coordinates' precision, the strips
// cannot be walked and the search keeps the scan: nothing is lost.
TEST(LargeSegmentIndex, CellsBelowTheCoordinatePrecisionKeepTheScan) {
  const std::vector<Line3D> segs = large_line_work(LargeCase{"", 1e15, 1});
  const UniformGrid g = UniformGrid::build(segs);
  ASSERT_FALSE(g.large_segments.empty());
  const GridFrame frame{g.cell_size, g.cols, g.rows, g.origin_x, g.origin_y};
  EXPECT_FALSE(walk_segment_strip(frame, segs[g.large_segments[0]], [](std::uint64_t, std::uint64_t) {}));
  const SnapNoder n{0.0, 10, SnapStrategy::Grid};
  EXPECT_TRUE(same_splits(canonical(n.find_splits_grid(segs)), canonical(n.find_splits_simd(segs))));
}

// Lines through one point, long (large segments) or short among other line work (one cell's
// segments): every pair meets at the centre, and the records repeating a segment's last one are
// dropped, so the records stay proportional to the points found; the split points are unchanged.
TEST(GridSearch, LinesThroughOnePointKeepRecordsProportionalToThePoints) {
  for (const double length : {800.0, 2.0}) {
    std::vector<Line3D> segs;
    for (int k = 0; k < 1500; ++k) {
      const double a = std::numbers::pi * (k + 0.5) / 1500;
      const double dx = length / 2 * std::cos(a), dy = length / 2 * std::sin(a);
      segs.push_back(seg(500 + dx, 500 + dy, 500 - dx, 500 - dy, static_cast<std::uint32_t>(k)));
    }
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> pos(0.0, 1000.0);
    for (int k = 0; k < 3000; ++k) {
      const double x = pos(rng), y = pos(rng);
      segs.push_back(seg(x, y, x + 0.5, y + 0.25));
    }
    const SnapNoder n{1e-6, 10, SnapStrategy::Grid};
    const auto grid = n.find_splits_grid(segs);
    EXPECT_LT(grid.size(), 20'000u) << length;  // 1500 * 1499 pairs meet
    EXPECT_TRUE(same_splits(canonical(grid), canonical(n.find_splits_simd(segs)))) << length;
  }
}

// With many large segments (the indexed search, hubs, dropped repeats) the records are the same,
// in the same order, on one worker and on all.
TEST(LargeSegmentIndex, RecordsDoNotDependOnTheWorkerCount) {
  for (const int kind : {0, 2, 5}) {
    const std::vector<Line3D> segs = large_line_work(LargeCase{"", 0.0, kind});
    const SnapNoder n{1e-9, 10, SnapStrategy::Grid};
    std::vector<SplitPoint> one, all;
    tbb::task_arena(1).execute([&] { one = n.find_splits_grid(segs); });
    tbb::task_arena(tbb::task_arena::automatic).execute([&] { all = n.find_splits_grid(segs); });
    EXPECT_TRUE(same_splits(one, all)) << kind;
  }
}

// Short spokes from two centres among other line work, all in a few cells: the cell search grouped by
// hub records what testing every pair records, with a centre on the grid and off it.
TEST(GridSearch, CellsGroupedByHubRecordWhatEveryPairRecords) {
  std::vector<Line3D> segs = {seg(0, 0, 1000, 0), seg(1000, 0, 1000, 1000), seg(1000, 1000, 0, 1000),
                              seg(0, 1000, 0, 0)};
  const double cx = 500.5, cy = 500.25;
  for (int p = -12; p <= 12; ++p) {
    for (int q = -12; q <= 12; ++q) {
      if (std::gcd(p, q) != 1) continue;
      segs.push_back(seg(cx, cy, cx + 0.25 * p, cy + 0.25 * q));
      if ((p + q) % 2 == 0) segs.push_back(seg(cx, cy, cx + 0.125 * p, cy + 0.125 * q));  // overlaps it
      if (p % 4 == 0) segs.push_back(seg(cx - 0.0625 * p, cy - 0.0625 * q, cx, cy));       // the opposite way
      if (q % 3 == 0) segs.push_back(seg(cx + 0.5, cy, cx + 0.5 + 0.5 * p, cy + 0.5 * q));  // a second hub
    }
  }
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> near(-3.0, 3.0);
  for (int k = 0; k < 60; ++k) segs.push_back(seg(cx + near(rng), cy + near(rng), cx + near(rng), cy + near(rng)));
  const UniformGrid g = UniformGrid::build(segs);
  const utils::SoALines lines = utils::SoALines::build(segs);
  std::size_t dense = 0;
  for (const double snap : {0.0, 0.1, 1e-9}) {
    const SnapNoder n{snap, 10, SnapStrategy::Grid};
    for (std::uint64_t c = 0; c < g.cell_count(); ++c) {
      if (g.cell_offsets[c + 1] - g.cell_offsets[c] < 2) continue;
      std::vector<SplitPoint> plain, grouped;
      RepeatFilter r1, r2;
      plain_cell_splits(n, g, segs, lines, c, plain, r1);
      hub_grouped_cell_splits(n, g, segs, lines, c, grouped, r2);
      ASSERT_TRUE(same_splits(canonical(plain), canonical(grouped))) << "cell " << c << " snap " << snap;
      dense += g.cell_offsets[c + 1] - g.cell_offsets[c] >= 256 ? 1 : 0;
    }
  }
  EXPECT_GT(dense, 0u);
}

}  // namespace
}  // namespace ringloom::noding
