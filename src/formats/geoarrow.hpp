// GeoArrow support over the Arrow C Data Interface layer: reading line-string arrays and building
// polygon arrays with separated coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/arrow_c_data.hpp"

namespace ringloom::formats {

inline constexpr std::string_view kExtensionNameKey = "ARROW:extension:name";
inline constexpr std::string_view kExtensionMetadataKey = "ARROW:extension:metadata";
inline constexpr std::string_view kLineStringExtensionName = "geoarrow.linestring";

enum class Dimensions : std::uint8_t { XY, XYZ, XYM, XYZM };

// True when `text` is acceptable GeoArrow extension metadata: the empty text, or one JSON object
// whose "crs_type" and "edges" members, where present, are strings ("crs" may be any value). Never
// reads past `text`; nesting is skipped without recursion.
bool is_valid_geoarrow_metadata(std::string_view text);

// A line-string array read through its GeoArrow layout. Borrowed: valid while the view it was made
// from lives. Offsets and coordinates have been validated by the import; the accessors still treat
// an offset outside the coordinates as a fault.
class LineStringArray {
 public:
  std::int64_t size() const { return geometries_->length; }
  Dimensions dimensions() const { return dimensions_; }
  bool interleaved() const { return interleaved_; }
  std::int64_t coordinate_count() const { return coordinate_count_; }
  // False for a null geometry. Precondition: 0 <= i < size().
  bool is_valid(std::int64_t i) const { return geometries_->is_valid(i); }
  // Start of geometry i's coordinates; geometry i spans [offset(i), offset(i + 1)).
  // Precondition: 0 <= i <= size().
  std::int64_t geometry_offset(std::int64_t i) const;
  // x and y of coordinate k. Precondition: 0 <= k < coordinate_count().
  double x(std::int64_t k) const { return xs_[k * stride_]; }
  double y(std::int64_t k) const { return ys_[k * stride_]; }

 private:
  friend std::optional<LineStringArray> as_linestring_array(const ArrayView& array, const Field& field);
  LineStringArray() = default;

  const ArrayView* geometries_ = nullptr;
  bool large_offsets_ = false;
  bool interleaved_ = false;
  Dimensions dimensions_ = Dimensions::XY;
  const double* xs_ = nullptr;  // first x; the next one `stride_` values on
  const double* ys_ = nullptr;
  std::int64_t stride_ = 1;
  std::int64_t coordinate_count_ = 0;
};

// Reads (array, field) as GeoArrow line strings. Succeeds only when the field's extension name is
// exactly "geoarrow.linestring", its extension metadata (if present) passes
// is_valid_geoarrow_metadata, and the type is a List or LargeList of coordinates: interleaved (a
// fixed-size list of Float64 whose child is named "xy", "xyz", "xym" or "xyzm", with that many
// values) or separated (a struct of Float64 columns: two, taken as x and y whatever their names;
// three named x, y, z or x, y, m; or four). `array` must be a view of `field`'s type.
std::optional<LineStringArray> as_linestring_array(const ArrayView& array, const Field& field);

// The GeoArrow polygon type with separated XY coordinates: List<rings: List<vertices: Struct<x:
// Float64, y: Float64>>>, no level nullable.
DataType polygon_data_type();

// Builds a polygon array of polygon_data_type(): push vertices, end each ring, end each polygon.
// Nothing is null. More than 2^31 - 1 rings or vertices is a fault (the offsets are 32-bit).
class PolygonArrayBuilder {
 public:
  PolygonArrayBuilder();
  void reserve_vertices(std::size_t count);
  void push_vertex(double x, double y);
  // Ends the ring made of the vertices pushed since the last ring ended.
  void end_ring();
  // Ends the polygon made of the rings ended since the last polygon ended (none: an empty polygon).
  void end_polygon();
  std::int64_t polygon_count() const { return static_cast<std::int64_t>(polygon_offsets_.size()) - 1; }
  // The finished array; the builder is left empty.
  OwnedArray finish();

 private:
  std::vector<std::int32_t> polygon_offsets_;
  std::vector<std::int32_t> ring_offsets_;
  std::vector<double> xs_;
  std::vector<double> ys_;
};

}  // namespace ringloom::formats
