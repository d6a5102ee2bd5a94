// Bounding boxes of a segment list in structure-of-arrays form, and the batched box-overlap kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "types.hpp"

namespace ringloom::utils {

// The x-y bounding boxes of n segments as four separate lists. Entry i is segment i: the smaller and
// the larger of its two endpoints' x (and y), where a NaN operand is ignored (a NaN and a number give
// the number; two NaN give NaN). Each list is then padded with NaN to a multiple of 4 entries, so
// four-wide blocks never need a tail case and the padding overlaps nothing. Read-only once built;
// safe to read from many threads.
struct SoALines {
  std::vector<double> min_x;
  std::vector<double> min_y;
  std::vector<double> max_x;
  std::vector<double> max_y;

  // The boxes of `segments` (z ignored). An empty list gives four empty lists.
  static SoALines build(const std::vector<Line3D>& segments);

  // n rounded up to a multiple of 4: the length of every list.
  std::size_t padded_len() const { return min_x.size(); }
};

// A query box with each bound repeated in four lanes, as the kernel's vector compares take it.
struct alignas(32) SplattedBox {
  double min_x[4];
  double max_x[4];
  double min_y[4];
  double max_y[4];
};

// Repeats each bound of the box [min_x, max_x] x [min_y, max_y] across four lanes.
SplattedBox splat_box(double min_x, double max_x, double min_y, double max_y);

// Bit k (k = 0..3) is set when box start + k overlaps the query box, closed intervals:
// query.min_x <= max_x[s+k], min_x[s+k] <= query.max_x, query.min_y <= max_y[s+k] and
// min_y[s+k] <= query.max_y. A comparison with NaN is false, so NaN padding never sets a bit. Bits 4-7
// are 0. Faults (index out of range) when start + 4 overflows or exceeds the length of min_x, min_y,
// max_x or max_y. Goes through the process-wide dispatch pointer; every version gives the same mask.
std::uint8_t intersects_bbox_batch_splatted_impl(std::span<const double> min_x, std::span<const double> min_y,
                                                 std::span<const double> max_x, std::span<const double> max_y,
                                                 const SplattedBox& query, std::size_t start);

}  // namespace ringloom::utils
