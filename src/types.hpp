// Plain value records passed between the stages of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ringloom {

// One point. Geometry (areas, orientation, containment) uses x and y only; z is carried along.
struct Coord3D {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// One input segment. line_id is the id of the input line it was cut from (0 when none); every piece
// made from a segment by snapping, noding or splitting keeps it.
struct Line3D {
  Coord3D start;
  Coord3D end;
  std::uint32_t line_id = 0;
};

// A point of the plane.
struct Coord2D {
  double x = 0.0;
  double y = 0.0;
};

// A 2-D polygon as handed to the planar geometry library. Construct it through make_polygon_2d, which
// closes every ring whose first point differs from its last (exact comparison; NaN makes them differ).
struct Polygon2D {
  std::vector<Coord2D> exterior;
  std::vector<std::vector<Coord2D>> interiors;
};

// Builds a Polygon2D, closing every non-empty open ring by appending a copy of its first point.
Polygon2D make_polygon_2d(std::vector<Coord2D> exterior, std::vector<std::vector<Coord2D>> interiors);

// Where a polygon came from; present only when provenance is enabled.
struct PolygonProvenance {
  std::vector<std::uint64_t> boundary_line_ids;  // distinct non-zero ids, ascending (when asked for)
  std::optional<std::string> input_profile_id;
};

// One output polygon; also the working record of every ring between classification and output.
// Invariants as the driver builds it: every ring closed (last vertex repeats the first, bit for bit),
// exterior counter-clockwise, interiors clockwise, one line id per ring edge, interiors and
// interior_line_ids of equal length and order.
struct Polygon3D {
  std::vector<Coord3D> exterior;
  std::vector<std::vector<Coord3D>> interiors;
  std::vector<std::uint32_t> exterior_line_ids;
  std::vector<std::vector<std::uint32_t>> interior_line_ids;
  std::optional<PolygonProvenance> provenance;

  // x and y of every exterior and interior point, z dropped; open rings are closed by make_polygon_2d.
  Polygon2D to_polygon_2d() const;
};

}  // namespace ringloom
