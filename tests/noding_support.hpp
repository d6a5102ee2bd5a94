// Shared helpers of the noding tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "noding/snap.hpp"
#include "noding/snap_internal.hpp"
#include "line_work_cases.hpp"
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

}  // namespace ringloom::testing
