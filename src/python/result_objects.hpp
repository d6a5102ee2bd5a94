// The parts of a polygonize result: the flat arrays of its polygons, one SimplePolygon per polygon,
// one vertex tuple per open line.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "python/py_ref.hpp"
#include "types.hpp"

namespace ringloom::python {

// The polygons of a result in flat form: `coords` holds `stride` values (x, y or x, y, z) per ring
// vertex, ring after ring, each polygon's exterior before its holes; `ring_offsets` the first
// vertex of every ring, `polygon_offsets` the first ring of every polygon; `line_ids` one id per
// vertex, the id of the edge it starts (0 for the closing vertex, and where a ring has fewer ids
// than edges). What the four arrays cannot say is kept beside them: the provenance of every polygon
// (`provenance` is empty when no polygon has one) and the ids of every ring whose ids are not one
// per edge, by ascending ring index.
struct FlatPolygons {
  std::size_t stride = 2;
  std::vector<double> coords;
  std::vector<std::uint32_t> ring_offsets;
  std::vector<std::uint32_t> polygon_offsets;
  std::vector<std::uint32_t> line_ids;
  std::vector<std::optional<PolygonProvenance>> provenance;
  std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> irregular_ring_ids;
};

// `polygons` in flat form (stride 2 or 3). Raises OverflowError (throws PythonErrorPending) when a
// vertex or ring index would not fit the 32-bit offset arrays (a result with 2**32 or more vertices
// or rings), before anything is allocated.
FlatPolygons flatten(const std::vector<Polygon3D>& polygons, std::size_t stride);

// A list with one object per polygon of `flat`, in order. Imports ringloom.types and takes what
// its name SimplePolygon is bound to at this moment (raising what the import or the lookup raises,
// also for no polygons), then gives each polygon the object SimplePolygon(exterior, holes,
// exterior_line_ids, hole_line_ids, provenance) returns for
//  - exterior: a tuple of vertex tuples, (x, y) or (x, y, z) floats by the stride;
//  - holes: a list with one such tuple per hole;
//  - exterior_line_ids: a tuple of ints; hole_line_ids: a list with one such tuple per hole (empty
//    where the engine has none);
//  - provenance: None, or a dict {"boundary_line_ids": tuple of ints, "input_profile_id": None or str}.
// Vertex tuples are immutable and may be shared: a ring's closing vertex is always its first
// vertex's tuple, and a vertex equal bit for bit to one made shortly before (in this list) may be
// that same tuple.
// When the name is bound to a class that takes type's plain construction (its metaclass is type,
// its __new__ is object.__new__ and its __init__ is the one ringloom.types marks as skippable), the
// instance is made by its __new__ and its five fields are set the way that __init__ sets them, to
// the tuples (and the read-only mapping) it would store, without calling it. Anything else bound
// to the name is called with the five positional arguments, and what it raises propagates.
PyRef polygon_list(const FlatPolygons& flat);

// A list with one tuple of vertex tuples per line, shared as a polygon's are.
PyRef line_list(const std::vector<std::vector<Coord3D>>& lines, std::size_t stride);

}  // namespace ringloom::python
