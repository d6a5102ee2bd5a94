#include "polygonizer/invalid_rings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "platform/geos_geometry.hpp"
#include "platform/orient2d.hpp"
#include "float_order.hpp"
#include "index.hpp"
#include "containment/ring_envelope.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

namespace {

struct SortedRing {
  std::int64_t key;   // bounding-box area as a total-order integer
  std::size_t input;  // position in the input list
};

// What the filter needs of a finite ring that is long enough to build: its 2-D polygon and
// prechecks, and whether it must be tested as a container at all.
struct PreparedRing {
  std::size_t position = 0;  // in sorted order
  Polygon2D polygon;         // kept only when buildable
  platform::ContainsPrecheck check;
  bool tested = false;  // buildable and not shown to have an empty interior
};

bool has_nonfinite_xy(const std::vector<Coord3D>& ring) {
  return std::any_of(ring.begin(), ring.end(),
                     [](const Coord3D& c) { return !std::isfinite(c.x) || !std::isfinite(c.y); });
}

// (max x - min x) * (max y - min y) over the points; 0.0 for none. Only called on finite rings.
double bounding_box_area(const std::vector<Coord3D>& ring) {
  if (ring.empty()) return 0.0;
  const IndexedEnvelope b = ring_envelope(ring);
  return (b.max_x - b.min_x) * (b.max_y - b.min_y);
}

// A ring alone as the exterior of a 2-D polygon (closed by make_polygon_2d when open). A shell is
// taken by its exterior: its holes are not attached yet and do not take part.
Polygon2D ring_polygon_2d(const std::vector<Coord3D>& exterior) {
  std::vector<Coord2D> ring;
  ring.reserve(exterior.size() + 1);
  for (const Coord3D& c : exterior) ring.push_back({c.x, c.y});
  return make_polygon_2d(std::move(ring), {});
}

// A point as a pair of integers that are equal exactly when the coordinates are (adding +0.0 turns
// -0.0 into +0.0); ordered like the points in the (x, y) total order.
using PointKey = std::pair<std::int64_t, std::int64_t>;
PointKey point_key(const Coord2D& c) { return {total_order_key(c.x + 0.0), total_order_key(c.y + 0.0)}; }

// Every edge of non-zero length walked as often one way as the other. The closing edge from the
// last point to the first counts when the ring is open.
bool edges_cancel(const std::vector<Coord2D>& ring) {
  struct Walked {
    PointKey low, high;
    int direction;  // +1 walked from low to high, -1 from high to low
  };
  std::vector<Walked> edges;
  edges.reserve(ring.size());
  const auto add = [&](const Coord2D& a, const Coord2D& b) {
    const PointKey ka = point_key(a), kb = point_key(b);
    if (ka == kb) return;
    edges.push_back(ka < kb ? Walked{ka, kb, +1} : Walked{kb, ka, -1});
  };
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) add(ring[i], ring[i + 1]);
  if (ring.size() > 1) add(ring.back(), ring.front());
  if (edges.size() % 2 != 0) return false;
  std::sort(edges.begin(), edges.end(), [](const Walked& a, const Walked& b) {
    return std::tie(a.low, a.high) < std::tie(b.low, b.high);
  });
  for (std::size_t first = 0; first < edges.size();) {
    int balance = 0;
    std::size_t last = first;
    for (; last < edges.size() && edges[last].low == edges[first].low && edges[last].high == edges[first].high;
         ++last) {
      balance += edges[last].direction;
    }
    if (balance != 0) return false;
    first = last;
  }
  return true;
}

// Where the orientation predicate's sign is exact for every triple of these points: each non-zero
// coordinate's magnitude in [2^-100, 2^100], so differences and their products neither overflow
// nor underflow.
bool orientation_is_exact(const std::vector<Coord2D>& ring) {
  const auto safe = [](double v) {
    const double m = std::fabs(v);
    return m == 0.0 || (m >= 0x1p-100 && m <= 0x1p100);
  };
  return std::all_of(ring.begin(), ring.end(), [&](const Coord2D& c) { return safe(c.x) && safe(c.y); });
}

// All points on one line (or all one point), by the exact orientation predicate.
bool all_collinear(const std::vector<Coord2D>& ring) {
  const Coord2D& a = ring.front();
  const auto other = std::find_if(ring.begin(), ring.end(), [&](const Coord2D& c) { return c.x != a.x || c.y != a.y; });
  if (other == ring.end()) return true;
  const Coord2D b = *other;
  return std::all_of(ring.begin(), ring.end(),
                     [&](const Coord2D& c) { return platform::orient2d(a.x, a.y, b.x, b.y, c.x, c.y) == 0.0; });
}

// Whether the exterior keeps fewer than 4 points once make_polygon_2d has closed it (which adds the
// first point to an open ring). GEOS cannot build such a ring, so polygon_contains refuses it on
// either side: the bridge [A, B, A] that doubled line work leaves on every doubled edge is one.
bool too_short_to_build(const std::vector<Coord3D>& exterior) {
  if (exterior.size() >= 4) return false;
  if (exterior.empty()) return true;
  const bool closed = exterior.front().x == exterior.back().x && exterior.front().y == exterior.back().y;
  return exterior.size() + (closed ? 0 : 1) < 4;
}

PreparedRing prepare(const std::vector<Coord3D>& ring, std::size_t position) {
  PreparedRing prepared;
  prepared.position = position;
  Polygon2D polygon = ring_polygon_2d(ring);
  prepared.check = platform::contains_precheck(polygon);
  if (!prepared.check.buildable) return prepared;  // contains nothing and cannot be contained
  prepared.tested = !ring_interior_is_empty(polygon.exterior);
  prepared.polygon = std::move(polygon);
  return prepared;
}

IndexedEnvelope envelope_of(const platform::ContainsPrecheck& c, std::uint64_t index) {
  return IndexedEnvelope{c.min_x, c.min_y, c.max_x, c.max_y, index};
}

// The order the filter takes the rings in: the finite ones by bounding-box area, the others apart.
constexpr std::uint8_t kNonFiniteRing = 2;
struct RingOrder {
  std::vector<SortedRing> sorted;      // finite rings by (box area key, input position)
  std::vector<std::size_t> nonfinite;  // rings with a non-finite x or y, in input order
  std::vector<std::uint8_t> long_enough;  // per input ring: 1 GEOS can build it, 0 not, or kNonFiniteRing
};

// Which rings are finite and which of those are long enough to build is found first, one byte per
// ring; the rings too short to build (the bridges of doubled line work among them) are never
// converted. The keys are then computed in parallel straight into the list of finite rings, which
// is ordered by (key, input position): their order sorted stably by key, so rings of equal key are
// taken in input order, which decides which of two equal-key rings that contain each other is kept.
// The rings themselves stay where they are. Every list is made at its final size: doubled line work
// leaves millions of invalid rings, and lists grown one ring at a time would hold twice their size.
RingOrder order_by_box_area(const std::vector<std::vector<Coord3D>>& rings) {
  RingOrder order;
  order.long_enough = utils::par_map(rings, [](const std::vector<Coord3D>& ring) -> std::uint8_t {
    if (has_nonfinite_xy(ring)) return kNonFiniteRing;
    return too_short_to_build(ring) ? 0 : 1;
  });
  const auto finite = [&](std::size_t i) { return order.long_enough[i] != kNonFiniteRing; };
  constexpr std::size_t kBlock = 1 << 14;
  order.sorted = utils::par_compact<SortedRing>(rings.size(), kBlock, finite, [&](std::size_t i) {
    return SortedRing{total_order_key(bounding_box_area(rings[i])), i};
  });
  order.nonfinite = utils::par_compact<std::size_t>(
      rings.size(), kBlock, [&](std::size_t i) { return !finite(i); }, [](std::size_t i) { return i; });
  utils::par_sort_unstable(order.sorted, [](const SortedRing& a, const SortedRing& b) {
    return a.key != b.key ? a.key < b.key : a.input < b.input;
  });
  return order;
}

// The rings long enough to build, prepared on their own in parallel, in sorted order. A ring GEOS
// cannot build, or one with an empty interior, contains nothing and is kept untested, and only a
// buildable ring can be contained (the prechecks refuse the others).
std::vector<PreparedRing> prepare_candidates(const std::vector<std::vector<Coord3D>>& rings,
                                             const RingOrder& order) {
  constexpr std::size_t kBlock = 1 << 14;
  const std::vector<std::size_t> candidate_positions = utils::par_compact<std::size_t>(
      order.sorted.size(), kBlock, [&](std::size_t p) { return order.long_enough[order.sorted[p].input] == 1; },
      [](std::size_t p) { return p; });
  return utils::par_map(candidate_positions,
                        [&](std::size_t p) { return prepare(rings[order.sorted[p].input], p); });
}

// The shells as containers of the tested rings: converted once, each with its containment
// prechecks, and a rectangle index over the buildable ones.
struct ShellTargets {
  std::vector<Polygon2D> polygons;
  std::vector<platform::ContainsPrecheck> checks;
  PackedBoxIndex index;
};

ShellTargets shell_targets(const std::vector<Polygon3D>& shells) {
  std::vector<Polygon2D> polygons =
      utils::par_map(shells, [](const Polygon3D& shell) { return ring_polygon_2d(shell.exterior); });
  std::vector<platform::ContainsPrecheck> checks =
      utils::par_map(polygons, [](const Polygon2D& p) { return platform::contains_precheck(p); });
  std::vector<IndexedEnvelope> boxes;
  for (std::size_t k = 0; k < checks.size(); ++k) {
    if (checks[k].buildable) boxes.push_back(envelope_of(checks[k], k));
  }
  return ShellTargets{std::move(polygons), std::move(checks), PackedBoxIndex(std::move(boxes))};
}

// What one tested ring may be dropped for: containing a shell, or containing one of `rings`
// (indices into the prepared list: earlier rings that pass the prechecks).
struct Found {
  bool contains_shell = false;
  std::vector<std::uint64_t> rings;
};

// Containment implies that the contained polygon's box lies inside the container's and that GEOS
// can build it, so the rectangle query of a tested ring's box finds every shell and every ring worth
// testing. The ring index holds every buildable ring by its sorted position; a hit is a candidate
// only once it has been kept, which needs a position before the tested ring's.
std::vector<Found> find_containment_candidates(const std::vector<PreparedRing>& prepared,
                                               const ShellTargets& shells) {
  std::vector<IndexedEnvelope> ring_boxes;
  for (std::size_t k = 0; k < prepared.size(); ++k) {
    if (prepared[k].check.buildable) ring_boxes.push_back(envelope_of(prepared[k].check, k));
  }
  const PackedBoxIndex ring_index(std::move(ring_boxes));
  return utils::par_map(prepared, [&](const PreparedRing& ring) {
    Found f;
    if (!ring.tested) return f;
    const platform::ContainsPrecheck& c = ring.check;
    utils::ScratchLease<std::uint64_t, struct InvalidRingHits> hits_lease;
    std::vector<std::uint64_t>& hits = hits_lease.list();
    shells.index.locate_in_envelope_intersecting(c.min_x, c.min_y, c.max_x, c.max_y, hits);
    for (std::size_t h = 0; h < hits.size() && !f.contains_shell; ++h) {
      const std::uint64_t k = hits[h];
      f.contains_shell = platform::prechecks_allow(c, shells.checks[k]) &&
                         platform::polygon_contains(ring.polygon, shells.polygons[k]);
    }
    if (f.contains_shell) return f;
    ring_index.locate_in_envelope_intersecting(c.min_x, c.min_y, c.max_x, c.max_y, hits);
    for (const std::uint64_t q : hits) {
      if (prepared[q].position < ring.position && platform::prechecks_allow(c, prepared[q].check)) f.rings.push_back(q);
    }
    return f;
  });
}

// Per sorted position, whether the ring is kept. A ring is dropped for containing a kept ring or a
// shell, never for being contained. Whether a ring contains a shell does not depend on the other
// rings, and neither does the list of rings it might contain: both are found for every tested ring
// in parallel. Only the rings on those lists that have been kept need a test in sorted order, which
// is rare. Relate is pure, so the order of the tests changes nothing but the time taken.
std::vector<std::uint8_t> kept_flags(const std::vector<PreparedRing>& prepared, std::size_t ring_count,
                                     const std::vector<Polygon3D>& shells) {
  std::vector<std::uint8_t> kept(ring_count, 1);
  const bool any_tested = std::any_of(prepared.begin(), prepared.end(), [](const PreparedRing& r) { return r.tested; });
  if (!any_tested) return kept;  // shells are converted only when some ring is tested against them
  const std::vector<Found> found = find_containment_candidates(prepared, shell_targets(shells));
  for (std::size_t k = 0; k < prepared.size(); ++k) {
    const PreparedRing& ring = prepared[k];
    bool dropped = found[k].contains_shell;
    for (std::size_t h = 0; h < found[k].rings.size() && !dropped; ++h) {
      const PreparedRing& other = prepared[found[k].rings[h]];
      dropped = kept[other.position] != 0 && platform::polygon_contains(ring.polygon, other.polygon);
    }
    if (dropped) kept[ring.position] = 0;
  }
  return kept;
}

// The kept rings in sorted order, then the non-finite ones in input order; moved out in parallel
// (each from its own ring to its own slot), and the rest released in parallel.
std::vector<std::vector<Coord3D>> take_kept_rings(std::vector<std::vector<Coord3D>> rings, const RingOrder& order,
                                                  const std::vector<std::uint8_t>& kept) {
  std::vector<std::size_t> taken;
  taken.reserve(order.sorted.size() + order.nonfinite.size());
  for (std::size_t p = 0; p < order.sorted.size(); ++p) {
    if (kept[p] != 0) taken.push_back(order.sorted[p].input);
  }
  taken.insert(taken.end(), order.nonfinite.begin(), order.nonfinite.end());
  // Every ring kept where it stands (alike rings, as doubled line work leaves them, all share one
  // key): the list is returned as it is instead of moved into a new one.
  if (taken.size() == rings.size() && utils::par_all(taken.size(), [&](std::size_t k) { return taken[k] == k; })) {
    return rings;
  }
  std::vector<std::vector<Coord3D>> result =
      utils::par_map(taken, [&](std::size_t i) { return std::move(rings[i]); });
  utils::par_release(rings);
  return result;
}

}  // namespace

bool ring_interior_is_empty(const std::vector<Coord2D>& ring) {
  if (ring.empty()) return true;
  if (edges_cancel(ring)) return true;
  return orientation_is_exact(ring) && all_collinear(ring);
}

std::vector<std::vector<Coord3D>> process_invalid_rings(std::vector<std::vector<Coord3D>> invalid_rings,
                                                        const std::vector<Polygon3D>& shells) {
  if (invalid_rings.empty()) return {};
  const RingOrder order = order_by_box_area(invalid_rings);
  std::vector<std::uint8_t> kept;
  {
    const std::vector<PreparedRing> prepared = prepare_candidates(invalid_rings, order);
    kept = kept_flags(prepared, order.sorted.size(), shells);
  }  // the prepared polygons are freed before the rings are moved out
  return take_kept_rings(std::move(invalid_rings), order, kept);
}

}  // namespace ringloom
