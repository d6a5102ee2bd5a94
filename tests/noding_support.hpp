// Shared helpers of the noding tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "noding/snap.hpp"
#include "noding/snap_internal.hpp"
#include "test_support.hpp"
#include "types.hpp"

namespace ringloom::testing {

inline Line3D seg_z(double x0, double y0, double x1, double y1, std::uint32_t id, double z0, double z1) {
  return Line3D{{x0, y0, z0}, {x1, y1, z1}, id};
}

// One segment with optional line id and z values (0 by default).
inline Line3D line(double x0, double y0, double x1, double y1, std::uint32_t id = 0, double z0 = 0.0, double z1 = 0.0) {
  return seg_z(x0, y0, x1, y1, id, z0, z1);
}

// The segments as text, every coordinate with 17 significant digits, for failure messages.
inline std::string describe_lines(const std::vector<Line3D>& lines) {
  std::ostringstream out;
  out.precision(17);
  for (const Line3D& l : lines) {
    out << "(" << l.start.x << "," << l.start.y << "," << l.start.z << ")-(" << l.end.x << "," << l.end.y << ","
        << l.end.z << ")#" << l.line_id << " ";
  }
  return out.str();
}

inline bool same_line(const Line3D& a, const Line3D& b) {
  return same_bits(a.start.x, b.start.x) && same_bits(a.start.y, b.start.y) && same_bits(a.start.z, b.start.z) &&
         same_bits(a.end.x, b.end.x) && same_bits(a.end.y, b.end.y) && same_bits(a.end.z, b.end.z) &&
         a.line_id == b.line_id;
}

inline bool same_lines(const std::vector<Line3D>& a, const std::vector<Line3D>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_line);
}

// Bit-for-bit equality of two split-point lists, order included.
inline bool same_splits(const std::vector<noding::SplitPoint>& a, const std::vector<noding::SplitPoint>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const noding::SplitPoint& p, const noding::SplitPoint& q) {
           return p.segment_index == q.segment_index && same_bits(p.point.x, q.point.x) &&
                  same_bits(p.point.y, q.point.y) && same_bits(p.point.z, q.point.z);
         });
}

// The first pass's input: snapped, finite, normalised.
inline std::vector<Line3D> first_pass_input(const noding::SnapNoder& noder, std::vector<Line3D> segments) {
  noding::SnapNoder none = noder;
  none.max_iterations = 0;
  return none.node(std::move(segments));
}

// Noding with the grouped shortcuts (line bundles cut as lines, crossing stars given their centres)
// and without them, pair by pair: the bits must be the same.
inline ::testing::AssertionResult grouped_noding_gives_pairwise_result(const noding::SnapNoder& noder,
                                                                       const std::vector<Line3D>& input) {
  const std::vector<Line3D> expected = noding::node_with_groups(noder, input, false);
  const std::vector<Line3D> got = noding::node_with_groups(noder, input, true);
  if (same_lines(got, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.size() << " segments, expected " << expected.size();
}

// Noding on one worker and on all: the bits must be the same.
inline ::testing::AssertionResult noding_ignores_worker_count(const noding::SnapNoder& noder,
                                                              const std::vector<Line3D>& input) {
  std::vector<Line3D> one, all;
  tbb::task_arena(1).execute([&] { one = noder.node(input); });
  tbb::task_arena(tbb::task_arena::automatic).execute([&] { all = noder.node(input); });
  if (same_lines(one, all)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "one worker " << one.size() << " segments, all " << all.size();
}

// Thirteen segments laid over each other along 3x + y = 12 whose decimal ends lie only nearly on the
// line: every crossing the sweep finds between them makes pieces that cross their neighbours anew, so
// without a bound the passes multiply the list (the first 12 ended at 8,812 segments, all 13 at
// 36,161, a few more not within minutes).
inline std::vector<Line3D> nearly_collinear_decimals() {
  const double ends[13][4] = {
      {3.0999999999999996, 2.7, 4.9, -2.7}, {6.1, -6.300000000000001, 3.0, 3.0},
      {6.8, -8.4, 4.1, -0.2999999999999998}, {5.9, -5.7, 5.6, -4.8},
      {5.0, -3.0, 4.5, -1.5}, {4.6, -1.7999999999999998, 4.7, -2.1},
      {6.1, -6.300000000000001, 5.6, -4.8}, {3.4, 1.8000000000000007, 5.9, -5.7},
      {6.6, -7.800000000000001, 5.5, -4.5}, {5.4, -4.2, 5.3, -3.9},
      {3.3, 2.1000000000000005, 3.4, 1.8000000000000007}, {3.0999999999999996, 2.7, 6.9, -8.7},
      {5.3, -3.9, 4.2, -0.5999999999999996}};
  std::vector<Line3D> out;
  for (std::uint32_t k = 0; k < 13; ++k) out.push_back(line(ends[k][0], ends[k][1], ends[k][2], ends[k][3], k + 1));
  return out;
}

// `count` random segments inside [-half, half]^2 (seeded).
inline std::vector<Line3D> random_segments_in_a_box(std::size_t count, double half, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> at(-half, half);
  std::vector<Line3D> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double x0 = at(rng), y0 = at(rng), x1 = at(rng), y1 = at(rng);
    out.push_back(line(x0, y0, x1, y1, static_cast<std::uint32_t>(k + 1)));
  }
  return out;
}

}  // namespace ringloom::testing
