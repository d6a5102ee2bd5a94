/*
 * Recognises GeoArrow line-string columns over Arrow array views and builds GeoArrow polygon
 * columns. as_linestring_array checks the field's extension name, then its metadata with a
 * JsonReader walk over a single object, then matches the List or LargeList type against the view.
 * It tries the interleaved coordinate layout before the separated one and records raw x and y
 * pointers plus a stride, so the accessors index coordinates without branching on the layout.
 * PolygonArrayBuilder gathers vertices and 32-bit ring and polygon offsets in flat vectors, and
 * finish moves them into a three-level OwnedArray and resets the builder.
 */
#include "formats/geoarrow.hpp"

#include <limits>
#include <string>

#include "error.hpp"
#include "formats/json_reader.hpp"

namespace ringloom::formats {

namespace {

// Also true for a struct with no columns; separated_dimensions then rejects it by its column
// count.
bool all_float64(const DataType& type) {
  for (const Field& column : type.children)
    if (column.type.id != TypeId::Float64) return false;
  return true;
}

// The dimensions of a separated coordinate struct, or nothing when it is not one.
std::optional<Dimensions> separated_dimensions(const DataType& type) {
  if (type.id != TypeId::Struct || !all_float64(type)) return std::nullopt;
  const std::vector<Field>& columns = type.children;
  switch (columns.size()) {
    case 2: return Dimensions::XY;
    case 3:
      // Only the three-column case checks names, because z and m can only be told apart by the
      // third column's name.
      if (columns[0].name != "x" || columns[1].name != "y") return std::nullopt;
      if (columns[2].name == "z") return Dimensions::XYZ;
      if (columns[2].name == "m") return Dimensions::XYM;
      return std::nullopt;
    case 4: return Dimensions::XYZM;
    default: return std::nullopt;
  }
}

// The dimensions of an interleaved coordinate list, or nothing when it is not one.
std::optional<Dimensions> interleaved_dimensions(const DataType& type) {
  if (type.id != TypeId::FixedSizeList || type.children.size() != 1) return std::nullopt;
  const Field& values = type.children[0];
  if (values.type.id != TypeId::Float64) return std::nullopt;
  struct Named {
    std::string_view name;
    Dimensions dimensions;
  };
  constexpr Named kNames[] = {
      {"xy", Dimensions::XY}, {"xyz", Dimensions::XYZ}, {"xym", Dimensions::XYM}, {"xyzm", Dimensions::XYZM}};
  // Name and fixed size must agree: a child named "xyz" in a list of fixed size 2 matches no
  // entry.
  for (const Named& named : kNames)
    if (values.name == named.name && type.fixed_size == static_cast<std::int32_t>(named.name.size()))
      return named.dimensions;
  return std::nullopt;
}

// Reads the value of one member of the metadata object: the members crs_type and edges take a
// string, every other member any JSON value.
bool read_member_value(JsonReader& reader, std::string_view key) {
  if (key != "crs_type" && key != "edges") return reader.skip_value();
  // A string value must start with a quote here; a number, object or any other value makes the
  // metadata invalid.
  if (reader.peek() != '"') return false;
  reader.advance();
  // The string is decoded only to check its syntax and escapes; its text is discarded.
  std::string value;
  return reader.read_string(value);
}

}  // namespace

bool is_valid_geoarrow_metadata(std::string_view text) {
  if (text.empty()) return true;
  JsonReader reader(text);
  if (reader.peek() != '{') return false;
  reader.advance();
  bool more = false;
  // object_next handles commas, a trailing comma and a non-string key; once more is false the
  // reader sits on the closing brace, which is consumed after the loop.
  for (bool first = true;; first = false) {
    if (!reader.object_next(first, more)) return false;
    if (!more) break;
    std::string key;
    if (!reader.read_key(key) || !reader.read_colon() || !read_member_value(reader, key)) return false;
  }
  reader.advance();  // the closing brace
  // Anything but whitespace after the object, such as a second object, makes the metadata invalid.
  return reader.expect_end();
}

std::int64_t LineStringArray::geometry_offset(std::int64_t i) const {
  // LargeList offsets are 64-bit and List offsets 32-bit; both are widened so callers see one
  // type.
  const std::int64_t value = large_offsets_ ? geometries_->offsets<std::int64_t>()[i]
                                            : static_cast<std::int64_t>(geometries_->offsets<std::int32_t>()[i]);
  check_invariant(value >= 0 && value <= coordinate_count_, "line-string offset outside the coordinates");
  return value;
}

std::optional<LineStringArray> as_linestring_array(const ArrayView& array, const Field& field) {
  if (field.metadata_value(kExtensionNameKey) != kLineStringExtensionName) return std::nullopt;
  if (const auto metadata = field.metadata_value(kExtensionMetadataKey); metadata && !is_valid_geoarrow_metadata(*metadata))
    return std::nullopt;
  const DataType& type = field.type;
  // The view's type must equal the field's type exactly, so a view is never read through a layout
  // it does not have.
  if ((type.id != TypeId::List && type.id != TypeId::LargeList) || array.type == nullptr || !(*array.type == type))
    return std::nullopt;
  // The coordinate array's length bounds every geometry offset, as geometry_offset checks.
  const ArrayView& coords = array.children[0];
  const DataType& coord_type = type.children[0].type;

  LineStringArray lines;
  lines.geometries_ = &array;
  lines.large_offsets_ = type.id == TypeId::LargeList;
  lines.coordinate_count_ = coords.length;
  // A fixed-size list can never pass the struct test, so trying interleaved first does not change
  // which layouts are accepted.
  if (const auto dims = interleaved_dimensions(coord_type)) {
    // Coordinate k of the fixed-size list is values element (offset + k) * size of its child.
    const ArrayView& values = coords.children[0];
    lines.interleaved_ = true;
    lines.dimensions_ = *dims;
    lines.stride_ = coord_type.fixed_size;
    // With no coordinates the pointers stay null, and the x and y preconditions then admit no
    // index.
    if (coords.length > 0) {
      // Example: XYZ coordinates (stride 3) at coordinate offset 2 start at value 6, with y at
      // value 7.
      lines.xs_ = values.values<double>() + coords.offset * lines.stride_;
      lines.ys_ = lines.xs_ + 1;
    }
    return lines;
  }
  if (const auto dims = separated_dimensions(coord_type)) {
    lines.dimensions_ = *dims;
    lines.stride_ = 1;
    if (coords.length > 0) {
      // Each separated column holds only its own values, so stride 1 walks it; z and m columns,
      // when present, are not read.
      lines.xs_ = coords.children[0].values<double>();
      lines.ys_ = coords.children[1].values<double>();
    }
    return lines;
  }
  return std::nullopt;
}

DataType polygon_data_type() {
  DataType vertex = struct_type({make_field("x", primitive_type(TypeId::Float64), false),
                                 make_field("y", primitive_type(TypeId::Float64), false)});
  DataType ring = list_type(TypeId::List, make_field("vertices", std::move(vertex), false));
  return list_type(TypeId::List, make_field("rings", std::move(ring), false));
}

// Each offset list starts with 0 so entries i and i + 1 bound item i; polygon_count is therefore
// the size minus one.
PolygonArrayBuilder::PolygonArrayBuilder() : polygon_offsets_{0}, ring_offsets_{0} {}

void PolygonArrayBuilder::reserve_vertices(std::size_t count) {
  xs_.reserve(count);
  ys_.reserve(count);
}

void PolygonArrayBuilder::push_vertex(double x, double y) {
  // Checked before the push so the vertex count, later stored as a 32-bit ring offset, stays
  // within int32.
  check_invariant(xs_.size() < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
                  "polygon output exceeds 2^31 - 1 vertices");
  xs_.push_back(x);
  ys_.push_back(y);
}

void PolygonArrayBuilder::end_ring() {
  check_invariant(ring_offsets_.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
                  "polygon output exceeds 2^31 - 1 rings");
  // Each ring ends at the current vertex count: pushing 4 vertices and ending a ring turns {0}
  // into {0, 4}.
  ring_offsets_.push_back(static_cast<std::int32_t>(xs_.size()));
}

void PolygonArrayBuilder::end_polygon() {
  // Polygons are bounded in rings, and ring_offsets_ holds one more entry than ended rings; two
  // polygons ended with no rings give {0, 0, 0}.
  polygon_offsets_.push_back(static_cast<std::int32_t>(ring_offsets_.size() - 1));
}

OwnedArray PolygonArrayBuilder::finish() {
  const auto vertex_count = static_cast<std::int64_t>(xs_.size());
  const auto ring_count = static_cast<std::int64_t>(ring_offsets_.size()) - 1;
  const std::int64_t count = polygon_count();

  OwnedArray x{vertex_count, 0, 0, {std::monostate{}, std::move(xs_)}, {}};
  OwnedArray y{vertex_count, 0, 0, {std::monostate{}, std::move(ys_)}, {}};
  // The struct level has no value buffer of its own; its x and y children hold the coordinates.
  OwnedArray vertices{vertex_count, 0, 0, {std::monostate{}}, {}};
  vertices.children.push_back(std::move(x));
  vertices.children.push_back(std::move(y));
  OwnedArray rings{ring_count, 0, 0, {std::monostate{}, std::move(ring_offsets_)}, {}};
  rings.children.push_back(std::move(vertices));
  OwnedArray polygons{count, 0, 0, {std::monostate{}, std::move(polygon_offsets_)}, {}};
  polygons.children.push_back(std::move(rings));

  *this = PolygonArrayBuilder();
  return polygons;
}

}  // namespace ringloom::formats
