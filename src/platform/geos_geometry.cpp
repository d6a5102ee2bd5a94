#include "platform/geos_geometry.hpp"

#include <geos/algorithm/LineIntersector.h>
#include <geos/geom/Coordinate.h>
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "float_order.hpp"
#include "platform/exact_intersection.hpp"

namespace ringloom::platform {

namespace {

// GEOS reports errors through these handlers besides its return values; the library writes no log.
void silent_geos_message(const char* /*fmt*/, ...) {}

// One reentrant GEOS context, released with its owner.
class GeosContext {
 public:
  GeosContext() : handle_(GEOS_init_r()) {
    if (handle_ == nullptr) throw std::bad_alloc();
    GEOSContext_setNoticeHandler_r(handle_, &silent_geos_message);
    GEOSContext_setErrorHandler_r(handle_, &silent_geos_message);
  }
  ~GeosContext() { GEOS_finish_r(handle_); }
  GeosContext(const GeosContext&) = delete;
  GeosContext& operator=(const GeosContext&) = delete;

  GEOSContextHandle_t get() const { return handle_; }

 private:
  GEOSContextHandle_t handle_;
};

// A context is not safe to share between threads; each thread makes its own on first use.
GEOSContextHandle_t thread_context() {
  thread_local GeosContext context;
  return context.get();
}

struct GeometryDeleter {
  GEOSContextHandle_t context;
  void operator()(GEOSGeometry* geometry) const { GEOSGeom_destroy_r(context, geometry); }
};
using GeometryPtr = std::unique_ptr<GEOSGeometry, GeometryDeleter>;

struct SequenceDeleter {
  GEOSContextHandle_t context;
  void operator()(GEOSCoordSequence* sequence) const { GEOSCoordSeq_destroy_r(context, sequence); }
};
using SequencePtr = std::unique_ptr<GEOSCoordSequence, SequenceDeleter>;

// A ring GEOS accepts as a linear ring: at least 4 points, closed by exact comparison, all finite.
bool is_buildable_ring(const std::vector<Coord2D>& ring) {
  if (ring.size() < 4) return false;
  if (!(ring.front().x == ring.back().x && ring.front().y == ring.back().y)) return false;
  for (const Coord2D& c : ring) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
  }
  return true;
}

bool is_buildable_polygon(const Polygon2D& polygon) {
  if (!is_buildable_ring(polygon.exterior)) return false;
  for (const auto& ring : polygon.interiors) {
    if (!is_buildable_ring(ring)) return false;
  }
  return true;
}

struct Box {
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;

  void add(const std::vector<Coord2D>& ring) {
    for (const Coord2D& c : ring) {
      min_x = std::fmin(min_x, c.x);
      min_y = std::fmin(min_y, c.y);
      max_x = std::fmax(max_x, c.x);
      max_y = std::fmax(max_y, c.y);
    }
  }
  bool inside(const Box& outer) const {
    return min_x >= outer.min_x && min_y >= outer.min_y && max_x <= outer.max_x && max_y <= outer.max_y;
  }
};

Box box_of(const Polygon2D& polygon) {
  Box box;
  box.add(polygon.exterior);
  for (const auto& ring : polygon.interiors) box.add(ring);
  return box;
}

// Builds a linear ring; null when GEOS fails (then it has already released the sequence it was given).
GeometryPtr make_ring(GEOSContextHandle_t context, const std::vector<Coord2D>& ring) {
  SequencePtr sequence(GEOSCoordSeq_create_r(context, static_cast<unsigned>(ring.size()), 2),
                       SequenceDeleter{context});
  if (!sequence) return GeometryPtr(nullptr, GeometryDeleter{context});
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (GEOSCoordSeq_setXY_r(context, sequence.get(), static_cast<unsigned>(i), ring[i].x, ring[i].y) == 0) {
      return GeometryPtr(nullptr, GeometryDeleter{context});
    }
  }
  // The ring takes the sequence over, on failure too.
  return GeometryPtr(GEOSGeom_createLinearRing_r(context, sequence.release()), GeometryDeleter{context});
}

GeometryPtr make_polygon(GEOSContextHandle_t context, const Polygon2D& polygon) {
  GeometryPtr shell = make_ring(context, polygon.exterior);
  if (!shell) return shell;
  std::vector<GeometryPtr> holes;
  holes.reserve(polygon.interiors.size());
  for (const auto& ring : polygon.interiors) {
    holes.push_back(make_ring(context, ring));
    if (!holes.back()) return GeometryPtr(nullptr, GeometryDeleter{context});
  }
  // The polygon takes the shell and the holes over, on failure too: hand them over as raw pointers.
  std::vector<GEOSGeometry*> raw_holes;
  raw_holes.reserve(holes.size());
  for (GeometryPtr& hole : holes) raw_holes.push_back(hole.release());
  return GeometryPtr(GEOSGeom_createPolygon_r(context, shell.release(), raw_holes.data(),
                                              static_cast<unsigned>(raw_holes.size())),
                     GeometryDeleter{context});
}

}  // namespace

ContainsPrecheck contains_precheck(const Polygon2D& polygon) {
  ContainsPrecheck check;
  check.buildable = is_buildable_polygon(polygon);
  if (check.buildable) {
    const Box box = box_of(polygon);
    check.min_x = box.min_x;
    check.min_y = box.min_y;
    check.max_x = box.max_x;
    check.max_y = box.max_y;
  }
  return check;
}

bool prechecks_allow(const ContainsPrecheck& a, const ContainsPrecheck& b) {
  if (!a.buildable || !b.buildable) return false;
  return Box{b.min_x, b.min_y, b.max_x, b.max_y}.inside(Box{a.min_x, a.min_y, a.max_x, a.max_y});
}

bool polygon_contains(const Polygon2D& a, const Polygon2D& b) {
  if (!prechecks_allow(contains_precheck(a), contains_precheck(b))) return false;

  const GEOSContextHandle_t context = thread_context();
  const GeometryPtr geometry_a = make_polygon(context, a);
  if (!geometry_a) return false;
  const GeometryPtr geometry_b = make_polygon(context, b);
  if (!geometry_b) return false;
  // 1 true, 0 false, 2 a GEOS exception: only 1 counts as containment.
  return GEOSRelatePattern_r(context, geometry_a.get(), geometry_b.get(), "T*****FF*") == 1;
}

namespace {

Coord2D to_coord_2d(const geos::geom::Coordinate& c) { return Coord2D{c.x, c.y}; }

// GEOS is trusted with coordinates whose largest magnitude lies in [2^-100, 2^100] (or are all zero).
// Outside that range its fixed-precision arithmetic fails: from about 1e102 on (below about 1e-103) the
// products in its intersection formula overflow (underflow), and long before that its double-double
// orientation test can no longer tell which side of a long segment a point near the origin lies on (a
// +-1e50 diagonal "touches" a unit segment it crosses). Such pairs are decided in exact arithmetic.
bool needs_exact_arithmetic(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2) {
  constexpr double kLargest = 0x1p100;
  constexpr double kSmallest = 0x1p-100;
  const double values[8] = {p1.x, p1.y, p2.x, p2.y, q1.x, q1.y, q2.x, q2.y};
  double largest = 0.0;
  for (double v : values) {
    if (!std::isfinite(v)) return false;  // left to GEOS, as the contract says
    largest = std::max(largest, std::fabs(v));
  }
  return largest > kLargest || (largest != 0.0 && largest < kSmallest);
}

}  // namespace

SegmentIntersection intersect_segments(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2) {
  if (needs_exact_arithmetic(p1, p2, q1, q2)) return exact_segment_intersection(p1, p2, q1, q2);
  // The intersector keeps pointers to its four inputs: they live on this frame until it is read.
  const geos::geom::Coordinate a0(p1.x, p1.y), a1(p2.x, p2.y), b0(q1.x, q1.y), b1(q2.x, q2.y);
  geos::algorithm::LineIntersector intersector;
  intersector.computeIntersection(a0, a1, b0, b1);
  SegmentIntersection out;
  switch (intersector.getIntersectionNum()) {
    case 1:
      out.kind = SegmentIntersection::Kind::point;
      out.first = to_coord_2d(intersector.getIntersection(0));
      out.proper = intersector.isProper();
      break;
    case 2: {
      // GEOS's order of the two overlap ends follows neither segment; fix it by coordinates.
      out.kind = SegmentIntersection::Kind::overlap;
      out.first = to_coord_2d(intersector.getIntersection(0));
      out.second = to_coord_2d(intersector.getIntersection(1));
      if (total_order_less(out.second, out.first)) std::swap(out.first, out.second);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace ringloom::platform
