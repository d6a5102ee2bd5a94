// The engine's entry for columnar input: line work as an Arrow array in, GeoArrow polygons out.
#pragma once

#include <vector>

#include "error.hpp"
#include "options.hpp"
#include "formats/arrow_c_data.hpp"
#include "formats/geoarrow.hpp"
#include "types.hpp"

namespace ringloom::arrow_api {

// Cuts `array` (described by `field`) into segments, runs one Polygonizer with `options` over them
// and returns the polygons as a polygon array of formats::polygon_data_type(): x and y only, rings
// closed, no nulls. The input is read through the first path that applies: GeoArrow line strings
// (process_linestring_array), else a List or LargeList (process_list_array); anything else is
// ArrowError. Reader errors are returned unchanged; every engine error and engine fault becomes
// TopologyFailure "Polygonization error: " + the error's debug text. A fault while reading the input
// or building the output is not caught here. `array` must be a view of `field.type`.
Result<formats::OwnedArray> polygonize_arrow(const formats::ArrayView& array, const formats::Field& field,
                                             PolygonizerOptions options);

// Appends one segment per consecutive coordinate pair of every non-null line string, z = 0 and line
// id 0; line strings of fewer than two coordinates add nothing. A NaN or infinite x or y in a pair is
// InvalidGeometry "NaN or Inf coordinates detected in LineStringArray".
Status process_linestring_array(const formats::LineStringArray& lines, std::vector<Line3D>& segments);

// Appends the segments of a List or LargeList of structs whose x and y Float64 columns are found by
// name, else by position (errors: "List values must be Struct", "Struct missing 'x' column",
// "Struct missing 'y' column" as InvalidBufferShape; a column that is not Float64 as
// InvalidArgumentType). Null lists and lists whose end offset is not above their start add nothing;
// a negative offset or an end past the columns is InvalidBufferShape; a NaN or infinite coordinate
// in a segment is InvalidGeometry "NaN or Inf coordinates detected in list array". The columns'
// validity bitmaps are not consulted. Precondition: `list` is a List or LargeList view.
Status process_list_array(const formats::ArrayView& list, std::vector<Line3D>& segments);

}  // namespace ringloom::arrow_api
