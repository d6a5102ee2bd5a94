/*
 * Implements three rectangle indexes behind one query interface: an R*-tree from Boost.Geometry, a
 * static tree packed here by sort-tile-recursive tiling, and a plain scan. Each query clears the
 * output vector and then appends the index of every stored rectangle that meets the closed query
 * box. PackedBoxIndex keeps one array per tree level, leaves first. Its query walks these arrays
 * from the root with a scratch stack and prunes any node whose box misses the query.
 */
#include "index.hpp"
#include "utils/parallel.hpp"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace ringloom {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, std::uint64_t>;

// Holding the Boost tree behind this forward-declared struct keeps Boost.Geometry out of
// index.hpp.
struct RStarBackend::Tree {
  // The range constructor bulk-loads with the packing algorithm: the tree's shape, and so the order of
  // query results, depends only on the entries.
  explicit Tree(std::vector<Value> values) : rtree(values.begin(), values.end()) {}
  bgi::rtree<Value, bgi::rstar<16>> rtree;
};

RStarBackend::RStarBackend(const std::vector<IndexedEnvelope>& entries) {
  std::vector<Value> values;
  values.reserve(entries.size());
  for (const IndexedEnvelope& e : entries) {
    values.emplace_back(Box(Point(e.min_x, e.min_y), Point(e.max_x, e.max_y)), e.index);
  }
  tree_ = std::make_unique<Tree>(std::move(values));
}

// These are defaulted here, where Tree is complete, because destroying or move-assigning a
// unique_ptr<Tree> needs the full type.
RStarBackend::~RStarBackend() = default;
RStarBackend::RStarBackend(RStarBackend&&) noexcept = default;
RStarBackend& RStarBackend::operator=(RStarBackend&&) noexcept = default;

void RStarBackend::locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                                   std::vector<std::uint64_t>& out) const {
  out.clear();
  const Box query(Point(min_x, min_y), Point(max_x, max_y));
  // The output iterator appends each hit's index as the tree finds it, with no intermediate vector
  // of values.
  tree_->rtree.query(bgi::intersects(query), boost::make_function_output_iterator(
                                                 [&out](const Value& v) { out.push_back(v.second); }));
}

namespace {

constexpr std::size_t kFanout = 16;

bool boxes_intersect(const IndexedEnvelope& a, double min_x, double min_y, double max_x, double max_y) {
  // All comparisons are non-strict, so boxes that only share an edge or a corner intersect; a NaN
  // coordinate makes a comparison false, so such a box never matches.
  return a.min_x <= max_x && a.max_x >= min_x && a.min_y <= max_y && a.max_y >= min_y;
}

// Halving each term before adding keeps the sum from overflowing to infinity when both bounds are
// huge.
double center_x(const IndexedEnvelope& e) { return 0.5 * e.min_x + 0.5 * e.max_x; }
double center_y(const IndexedEnvelope& e) { return 0.5 * e.min_y + 0.5 * e.max_y; }

}  // namespace

PackedBoxIndex::PackedBoxIndex(std::vector<IndexedEnvelope> entries) {
  if (entries.empty()) return;
  // Tiles: vertical slices by centre x, each cut into leaves by centre y. The entry index breaks
  // ties, so the order is total and the parallel sorts have one outcome.
  const std::size_t n = entries.size();
  // Example: n = 1000 gives 63 leaves and 8 slices of 8 leaves, which is 128 entries per slice;
  // the last of the 8 slices holds 104 entries.
  const std::size_t leaves = (n + kFanout - 1) / kFanout;
  const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
  const std::size_t per_slice = ((leaves + slices - 1) / slices) * kFanout;
  utils::par_sort_unstable(entries, [](const IndexedEnvelope& a, const IndexedEnvelope& b) {
    const double ca = center_x(a), cb = center_x(b);
    return ca != cb ? ca < cb : a.index < b.index;
  });
  const std::size_t slice_count = (n + per_slice - 1) / per_slice;
  // Each slice is a disjoint range of entries, so the parallel sorts never touch the same element.
  utils::par_for_index(slice_count, [&](std::size_t s) {
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(s * per_slice);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(std::min(n, (s + 1) * per_slice));
    std::sort(first, last, [](const IndexedEnvelope& a, const IndexedEnvelope& b) {
      const double ca = center_y(a), cb = center_y(b);
      return ca != cb ? ca < cb : a.index < b.index;
    });
  });
  levels_.push_back(std::move(entries));
  // Each pass groups up to 16 consecutive nodes under one parent until a single root remains; 1000
  // entries give levels of 1000, 63, 4 and 1 nodes.
  while (levels_.back().size() > 1) {
    const std::vector<IndexedEnvelope>& below = levels_.back();
    const std::size_t count = (below.size() + kFanout - 1) / kFanout;
    std::vector<IndexedEnvelope> level = utils::par_map_index(count, [&](std::size_t k) {
      const std::size_t first = k * kFanout;
      const std::size_t last = std::min(below.size(), first + kFanout);
      IndexedEnvelope box = below[first];
      for (std::size_t c = first + 1; c < last; ++c) {
        box.min_x = std::min(box.min_x, below[c].min_x);
        box.min_y = std::min(box.min_y, below[c].min_y);
        box.max_x = std::max(box.max_x, below[c].max_x);
        box.max_y = std::max(box.max_y, below[c].max_y);
      }
      // Above level 0, index is the node's own position, so only leaf indexes ever reach the query
      // output.
      box.index = k;
      return box;
    });
    levels_.push_back(std::move(level));
  }
}

void PackedBoxIndex::locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                                     std::vector<std::uint64_t>& out) const {
  out.clear();
  if (levels_.empty()) return;
  // Depth-first over (level, node) pairs, children in order.
  struct Visit {
    std::size_t level;
    std::size_t node;
  };
  utils::ScratchLease<Visit, struct PackedBoxVisits> stack_lease;
  std::vector<Visit>& stack = stack_lease.list();
  stack.clear();
  // The search starts at the root, which is node 0 of the last level.
  stack.push_back({levels_.size() - 1, 0});
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    const IndexedEnvelope& box = levels_[v.level][v.node];
    // A parent's box covers all of its descendants, so a miss here rules out the whole subtree.
    if (!boxes_intersect(box, min_x, min_y, max_x, max_y)) continue;
    if (v.level == 0) {
      out.push_back(box.index);
      continue;
    }
    const std::size_t first = v.node * kFanout;
    const std::size_t last = std::min(levels_[v.level - 1].size(), first + kFanout);
    // Children are pushed in reverse so that the lowest-numbered child pops first; hits then come
    // out in tile order.
    for (std::size_t c = last; c-- > first;) stack.push_back({v.level - 1, c});
  }
}

void ScanBoxIndex::locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                                   std::vector<std::uint64_t>& out) const {
  out.clear();
  for (const IndexedEnvelope& box : entries_) {
    // Hits come out in list order.
    if (boxes_intersect(box, min_x, min_y, max_x, max_y)) out.push_back(box.index);
  }
}

}  // namespace ringloom
