#include "polygonizer/invalid_rings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/geos_geometry.hpp"
#include "float_order.hpp"
#include "index.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

namespace {

// One kept invalid ring with its 2-D polygon, which later rings are tested against.
struct RingPair {
  Polygon3D ring;
  Polygon2D polygon_2d;
  platform::ContainsPrecheck check;
};

struct KeyedRing {
  std::int64_t key;  // bounding-box area as a total-order integer
  Polygon3D ring;
};

bool has_nonfinite_xy(const std::vector<Coord3D>& ring) {
  return std::any_of(ring.begin(), ring.end(),
                     [](const Coord3D& c) { return !std::isfinite(c.x) || !std::isfinite(c.y); });
}

// (max x - min x) * (max y - min y) over the points; 0.0 for none. Only called on finite rings.
double bounding_box_area(const std::vector<Coord3D>& ring) {
  if (ring.empty()) return 0.0;
  double min_x = ring.front().x, max_x = min_x, min_y = ring.front().y, max_y = min_y;
  for (const Coord3D& c : ring) {
    min_x = std::min(min_x, c.x);
    max_x = std::max(max_x, c.x);
    min_y = std::min(min_y, c.y);
    max_y = std::max(max_y, c.y);
  }
  return (max_x - min_x) * (max_y - min_y);
}

// The shell's exterior alone as a 2-D polygon; its holes are not attached yet and do not take part.
Polygon2D exterior_polygon_2d(const Polygon3D& shell) {
  std::vector<Coord2D> ring;
  ring.reserve(shell.exterior.size() + 1);
  for (const Coord3D& c : shell.exterior) ring.push_back({c.x, c.y});
  return make_polygon_2d(std::move(ring), {});
}

}  // namespace

std::vector<std::vector<Coord3D>> process_invalid_rings(std::vector<Polygon3D> invalid_rings,
                                                        const std::vector<Polygon3D>& shells) {
  std::vector<std::vector<Coord3D>> result;
  if (invalid_rings.empty()) return result;

  std::vector<KeyedRing> finite_rings;
  std::vector<Polygon3D> nonfinite_rings;
  for (Polygon3D& ring : invalid_rings) {
    if (has_nonfinite_xy(ring.exterior)) {
      nonfinite_rings.push_back(std::move(ring));
    } else {
      const std::int64_t key = total_order_key(bounding_box_area(ring.exterior));
      finite_rings.push_back(KeyedRing{key, std::move(ring)});
    }
  }
  invalid_rings.clear();

  // Stable: rings of equal key are taken in input order, which decides which of two equal-key rings
  // that contain each other is kept.
  std::stable_sort(finite_rings.begin(), finite_rings.end(),
                   [](const KeyedRing& a, const KeyedRing& b) { return a.key < b.key; });

  // Shells are converted only when some ring will be tested against them, each with its containment
  // prechecks computed once (in parallel); only the pairs that pass them get the full test.
  std::vector<Polygon2D> shells_2d;
  std::vector<platform::ContainsPrecheck> shell_checks;
  if (!finite_rings.empty()) {
    shells_2d = utils::par_map(shells, [](const Polygon3D& shell) { return exterior_polygon_2d(shell); });
    shell_checks = utils::par_map(shells_2d, [](const Polygon2D& p) { return platform::contains_precheck(p); });
  }
  // A shell can pass the prechecks only if GEOS can build it and its box lies inside the ring's, so
  // the rectangle query of the ring's box finds every shell worth testing.
  std::vector<IndexedEnvelope> boxes;
  for (std::size_t k = 0; k < shell_checks.size(); ++k) {
    const platform::ContainsPrecheck& c = shell_checks[k];
    if (c.buildable) boxes.push_back({c.min_x, c.min_y, c.max_x, c.max_y, k});
  }
  const PackedBoxIndex shell_boxes(std::move(boxes));
  std::vector<std::uint64_t> hits;

  // A ring is dropped for containing a kept ring or a shell, never for being contained.
  std::vector<RingPair> accepted_pairs;
  for (KeyedRing& keyed : finite_rings) {
    Polygon2D polygon = keyed.ring.to_polygon_2d();
    const platform::ContainsPrecheck check = platform::contains_precheck(polygon);
    const auto contains = [&](const Polygon2D& other, const platform::ContainsPrecheck& other_check) {
      return platform::prechecks_allow(check, other_check) && platform::polygon_contains(polygon, other);
    };
    bool dropped = std::any_of(accepted_pairs.begin(), accepted_pairs.end(),
                               [&](const RingPair& pair) { return contains(pair.polygon_2d, pair.check); });
    if (!dropped && check.buildable) {
      shell_boxes.locate_in_envelope_intersecting(check.min_x, check.min_y, check.max_x, check.max_y, hits);
      for (std::size_t h = 0; h < hits.size() && !dropped; ++h) dropped = contains(shells_2d[hits[h]], shell_checks[hits[h]]);
    }
    if (dropped) {
      keyed.ring = Polygon3D{};  // dropped: release it now
      continue;
    }
    accepted_pairs.push_back(RingPair{std::move(keyed.ring), std::move(polygon), check});
  }

  result.reserve(accepted_pairs.size() + nonfinite_rings.size());
  for (RingPair& pair : accepted_pairs) result.push_back(std::move(pair.ring.exterior));
  for (Polygon3D& ring : nonfinite_rings) result.push_back(std::move(ring.exterior));
  return result;
}

}  // namespace ringloom
