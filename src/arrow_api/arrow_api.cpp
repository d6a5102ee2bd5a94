/*
 * Turns an Arrow array of line work into a GeoArrow polygon array. The input goes through the
 * first reader that applies, and the resulting segments go to a single Polygonizer. The engine
 * runs under run_engine_guarded, so any engine error or fault comes back as TopologyFailure. The
 * polygons are then written through PolygonArrayBuilder. The engine is handed to tear_down before
 * the result is checked, so the error path and the success path release it the same way.
 */
#include "arrow_api/arrow_api.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "arrow_api/arrow_api_internal.hpp"
#include "polygonizer.hpp"
#include "utils/parallel.hpp"

namespace ringloom::arrow_api {

namespace {

using formats::ArrayView;
using formats::Field;
using formats::TypeId;

void push_ring(formats::PolygonArrayBuilder& builder, const std::vector<Coord3D>& ring) {
  for (const Coord3D& vertex : ring) builder.push_vertex(vertex.x, vertex.y);
  // An open ring gets a copy of its first vertex. Because NaN never compares equal, a ring whose
  // end coordinates hold NaN is always closed again. An empty hole still reaches end_ring and
  // becomes a ring with no vertices.
  if (!ring.empty() && (ring.front().x != ring.back().x || ring.front().y != ring.back().y))
    builder.push_vertex(ring.front().x, ring.front().y);
  builder.end_ring();
}

}  // namespace

formats::OwnedArray build_polygon_array(const std::vector<Polygon3D>& polygons) {
  formats::PolygonArrayBuilder builder;
  // Closing copies added by push_ring are not counted, so this reserve can fall short by one
  // vertex per open ring.
  std::size_t vertex_count = 0;
  for (const Polygon3D& polygon : polygons) {
    vertex_count += polygon.exterior.size();
    for (const auto& hole : polygon.interiors) vertex_count += hole.size();
  }
  builder.reserve_vertices(vertex_count);
  for (const Polygon3D& polygon : polygons) {
    if (!polygon.exterior.empty()) {
      push_ring(builder, polygon.exterior);
      for (const auto& hole : polygon.interiors) push_ring(builder, hole);
    }
    // Called for every polygon, even one with an empty exterior, so the output has exactly as many
    // polygons as `polygons`.
    builder.end_polygon();
  }
  return builder.finish();
}

Result<formats::OwnedArray> polygonize_arrow(const ArrayView& array, const Field& field, PolygonizerOptions options) {
  // Held by pointer so that it can be moved into tear_down once the run is over.
  auto polygonizer = std::make_unique<Polygonizer>(std::move(options));
  std::vector<Line3D> segments;
  if (const auto lines = formats::as_linestring_array(array, field)) {
    Status read = process_linestring_array(*lines, segments);
    if (!read.ok()) return read.take_error();
  } else if (array.type->id == TypeId::List || array.type->id == TypeId::LargeList) {
    Status read = process_list_array(array, segments);
    if (!read.ok()) return read.take_error();
  } else {
    return PolygonizeError::with_text(
        ErrorKind::ArrowError, "Failed to convert input array to LineStringArray and fallback failed. DataType: " +
                                   formats::data_type_debug_text(*array.type) +
                                   ", Field: " + formats::field_debug_text(field) + ".");
  }
  polygonizer->add_segments(std::move(segments));
  Result<PolygonizerResult> run = run_engine_guarded([&] { return polygonizer->polygonize(); });
  // The engine is torn down on the workers while the output is built from the polygons; every
  // path out of here waits for that first.
  utils::BackgroundWork teardown;
  tear_down(teardown, std::move(polygonizer));
  if (!run.ok()) return run.take_error();
  return build_polygon_array(run.value().polygons);
}

}  // namespace ringloom::arrow_api
