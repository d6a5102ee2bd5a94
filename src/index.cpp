#include "index.hpp"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <iterator>
#include <utility>

namespace ringloom {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, std::uint64_t>;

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

RStarBackend::~RStarBackend() = default;
RStarBackend::RStarBackend(RStarBackend&&) noexcept = default;
RStarBackend& RStarBackend::operator=(RStarBackend&&) noexcept = default;

void RStarBackend::locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                                   std::vector<std::uint64_t>& out) const {
  out.clear();
  const Box query(Point(min_x, min_y), Point(max_x, max_y));
  tree_->rtree.query(bgi::intersects(query), boost::make_function_output_iterator(
                                                 [&out](const Value& v) { out.push_back(v.second); }));
}

}  // namespace ringloom
