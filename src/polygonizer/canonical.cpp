#include "polygonizer/canonical.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>

#include "error.hpp"
#include "float_order.hpp"
#include "containment/ring_area.hpp"
#include "utils/parallel.hpp"

namespace ringloom {

namespace {

// The sort keys of one element, computed once before the sort. Floats are stored as their total-order
// integers, so every comparison below is an integer comparison in the IEEE 754 total order.
struct OrderKey {
  std::int64_t area = 0;     // area key, sorted descending
  std::int64_t lower_x = 0;  // tie-breaks, ascending
  std::int64_t lower_y = 0;
  std::uint64_t count = 0;
};

// Area key descending; with tie-breaks then lower corner x, lower corner y and the count ascending.
bool key_less(const OrderKey& a, const OrderKey& b, bool tie_breaks) {
  if (a.area != b.area) return a.area > b.area;
  if (!tie_breaks) return false;
  if (a.lower_x != b.lower_x) return a.lower_x < b.lower_x;
  if (a.lower_y != b.lower_y) return a.lower_y < b.lower_y;
  return a.count < b.count;
}

// The running minimum of x and, separately, of y, starting at the first vertex and replaced only by a
// value that is strictly smaller by ordinary comparison: a NaN after the first vertex is passed over, a
// NaN first vertex stays, and of -0.0 and +0.0 the one met first stays. (0.0, 0.0) for no vertices.
OrderKey lower_corner_key(const std::vector<Coord3D>& vertices) {
  double min_x = 0.0;
  double min_y = 0.0;
  if (!vertices.empty()) {
    min_x = vertices.front().x;
    min_y = vertices.front().y;
    for (const Coord3D& v : vertices) {
      if (v.x < min_x) min_x = v.x;
      if (v.y < min_y) min_y = v.y;
    }
  }
  OrderKey key;
  key.lower_x = total_order_key(min_x);
  key.lower_y = total_order_key(min_y);
  return key;
}

// Keys of a ring: |signed area| (0.0 below 3 vertices; a NaN area becomes a positive NaN, the largest
// key), and the lower-corner and count tie-breaks only when they are used.
OrderKey ring_key(const std::vector<Coord3D>& ring, std::size_t count, bool tie_breaks) {
  OrderKey key = tie_breaks ? lower_corner_key(ring) : OrderKey{};
  key.area = total_order_key(absolute_ring_area(ring));
  key.count = count;
  return key;
}

// Sorts `items` by the keys `key_of` computes once per item. The items are moved into keyed records,
// the records are sorted and the items moved back, so no vertex list is copied. The sort is stable:
// items equal in every key keep their input order, which makes the result a function of the input
// alone.
template <typename T, typename KeyOf>
void sort_by_key(std::vector<T>& items, KeyOf key_of, bool tie_breaks) {
  // A list already in key order (a million copies of one segment leave a million alike invalid
  // rings) is left as it is, which is what the stable sort would give: the check computes each key
  // twice and holds none, where the records below take 40 bytes an item and the sorted list another
  // copy of the items' headers. On a list out of order the check stops at the first pair out of order
  // that a task meets, which is most often among its first items.
  const bool in_order = items.size() < 2 || utils::par_all(items.size() - 1, [&](std::size_t i) {
                          return !key_less(key_of(items[i + 1]), key_of(items[i]), tie_breaks);
                        });
  if (in_order) return;
  // Sort small (key, position) records and move every element once into its place: elements hold
  // whole vertex lists, too heavy to shuffle around inside the sort. The position as last key keeps
  // elements that are equal in every key in their input order.
  struct Record {
    OrderKey key;
    std::size_t position;
  };
  // The keys are computed in parallel; with the position as last key no two records compare equal,
  // so the parallel sort has exactly one outcome.
  std::vector<Record> records =
      utils::par_map_index(items.size(), [&](std::size_t i) { return Record{key_of(items[i]), i}; });
  utils::par_sort_unstable(records, [tie_breaks](const Record& a, const Record& b) {
    if (key_less(a.key, b.key, tie_breaks)) return true;
    if (key_less(b.key, a.key, tie_breaks)) return false;
    return a.position < b.position;
  });
  // Only the order is left to read: the keys go before the sorted list is made (a million rings
  // give 40 MB of records).
  std::vector<std::size_t> order = utils::par_map(records, [](const Record& r) { return r.position; });
  utils::release_storage(records);
  std::vector<T> sorted = utils::par_vector<T>(items.size());
  utils::par_for_index(order.size(), [&](std::size_t k) { sorted[k] = std::move(items[order[k]]); });
  items = std::move(sorted);
}

// Reverses every line of at least 2 vertices whose last vertex is smaller than its first.
void orient_lines(std::vector<std::vector<Coord3D>>& lines) {
  for (auto& line : lines) {
    if (line.size() >= 2 && total_order_less(line.back(), line.front())) std::reverse(line.begin(), line.end());
  }
}

// Sorts lines by lower corner x, lower corner y, then number of vertices, all ascending.
void sort_lines(std::vector<std::vector<Coord3D>>& lines) {
  sort_by_key(
      lines,
      [](const std::vector<Coord3D>& line) {
        OrderKey key = lower_corner_key(line);
        key.count = line.size();
        return key;
      },
      true);
}

// Whether a ring's first and last vertex close it: equal by ordinary float equality (-0.0 equals
// +0.0), or identical bit for bit. A ring traced by the engine repeats its first vertex exactly, so
// it is closed whatever its coordinates hold (a NaN z included).
bool closes_ring(const Coord3D& a, const Coord3D& b) {
  const auto same = [](double p, double q) {
    return p == q || std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(q);
  };
  return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}

}  // namespace

void canonicalize_ring(std::vector<Coord3D>& ring, std::vector<std::uint32_t>* ids) {
  const std::size_t n = ring.size();
  if (n < 2) return;
  const bool closed = closes_ring(ring.front(), ring.back());
  if (closed && n == 2) return;
  const std::size_t distinct = closed ? n - 1 : n;

  std::size_t e = 0;
  for (std::size_t i = 1; i < distinct; ++i) {
    if (total_order_less(ring[i], ring[e])) e = i;
  }
  if (e == 0) return;

  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(e),
              ring.begin() + static_cast<std::ptrdiff_t>(distinct));
  if (closed) {
    ring.back() = ring.front();
  } else {
    ring.push_back(ring.front());
  }

  // Entry i moves to position (i - e) modulo the list's length. With one id per edge the list holds at
  // least e entries; the modulo keeps a shorter list a plain rotation instead of reading past its end.
  if (ids != nullptr && !ids->empty()) {
    const std::size_t shift = e % ids->size();
    std::rotate(ids->begin(), ids->begin() + static_cast<std::ptrdiff_t>(shift), ids->end());
  }
}

void order_holes(std::vector<std::vector<Coord3D>>& interiors,
                 std::vector<std::vector<std::uint32_t>>& interior_line_ids, bool stable_tie_breaks) {
  check_invariant(interiors.size() == interior_line_ids.size(),
                  "order_holes needs one id list per interior ring");
  using Hole = std::pair<std::vector<Coord3D>, std::vector<std::uint32_t>>;
  std::vector<Hole> holes;
  holes.reserve(interiors.size());
  for (std::size_t i = 0; i < interiors.size(); ++i) {
    holes.emplace_back(std::move(interiors[i]), std::move(interior_line_ids[i]));
  }
  sort_by_key(
      holes, [&](const Hole& hole) { return ring_key(hole.first, hole.first.size(), stable_tie_breaks); },
      stable_tie_breaks);
  for (std::size_t i = 0; i < holes.size(); ++i) {
    interiors[i] = std::move(holes[i].first);
    interior_line_ids[i] = std::move(holes[i].second);
  }
}

void apply_determinism(std::vector<Polygon3D>& polygons, std::vector<std::vector<Coord3D>>& dangles,
                       std::vector<std::vector<Coord3D>>& cut_edges,
                       std::vector<std::vector<Coord3D>>& invalid_rings, const DeterminismOptions& options) {
  const bool tie_breaks = options.stable_tie_breaks;

  // Polygons by the area of their exterior (holes do not count), ties by corner and interior count.
  sort_by_key(
      polygons,
      [&](const Polygon3D& polygon) { return ring_key(polygon.exterior, polygon.interiors.size(), tie_breaks); },
      tie_breaks);

  if (options.canonical_ring_rotation) {
    orient_lines(dangles);
    orient_lines(cut_edges);
    // Each ring on its own, in parallel: doubled line work leaves one invalid ring per doubled edge.
    utils::par_for_each_indexed(invalid_rings, [](std::size_t, std::vector<Coord3D>& ring) { canonicalize_ring(ring, nullptr); });
  }

  if (tie_breaks) {
    sort_lines(dangles);
    sort_lines(cut_edges);
  }

  sort_by_key(
      invalid_rings, [&](const std::vector<Coord3D>& ring) { return ring_key(ring, ring.size(), tie_breaks); },
      tie_breaks);
}

}  // namespace ringloom
