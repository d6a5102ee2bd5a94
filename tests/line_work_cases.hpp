// Line work on which the noding would not converge without its bounds, for the tests and the
// pathological benchmark. Needs nothing but the value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "types.hpp"

namespace ringloom::testing {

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
  for (std::uint32_t k = 0; k < 13; ++k) out.push_back(Line3D{{ends[k][0], ends[k][1], 0.0}, {ends[k][2], ends[k][3], 0.0}, k + 1});
  return out;
}

// `count` random segments inside [-half, half]^2 (seeded).
inline std::vector<Line3D> random_segments_in_a_box(std::size_t count, double half, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> at(-half, half);
  std::vector<Line3D> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double x0 = at(rng), y0 = at(rng), x1 = at(rng), y1 = at(rng);
    out.push_back(Line3D{{x0, y0, 0.0}, {x1, y1, 0.0}, static_cast<std::uint32_t>(k + 1)});
  }
  return out;
}

}  // namespace ringloom::testing
