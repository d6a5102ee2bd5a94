// Steps of polygonize_arrow, exposed for their tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "engine_guard.hpp"
#include "formats/arrow_c_data.hpp"
#include "polygonizer.hpp"

namespace ringloom::arrow_api {

// Runs the engine through `run` (a callable returning Result<PolygonizerResult>). A fault (any
// exception) becomes Panic with kEngineFaultText; every error, that Panic included, is replaced by
// TopologyFailure "Polygonization error: " + its debug text.
template <typename Run>
Result<PolygonizerResult> run_engine_guarded(Run&& run) {
  Result<PolygonizerResult> result = run_guarded(std::forward<Run>(run));
  if (result.ok()) return result;
  return PolygonizeError::with_text(ErrorKind::TopologyFailure,
                                    "Polygonization error: " + error_debug_text(result.error()));
}

// The polygon array of `polygons`: x and y of each ring, exterior first; a ring whose first and last
// vertex differ in x or y (NaN never equal) is closed with a copy of its first vertex; a polygon
// with an empty exterior is written as a polygon without rings.
formats::OwnedArray build_polygon_array(const std::vector<Polygon3D>& polygons);

}  // namespace ringloom::arrow_api
