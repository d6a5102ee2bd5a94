/*
 * Cuts the two accepted input layouts into flat segments with z = 0 and line id 0, one segment per
 * consecutive coordinate pair. Both readers stop at the first non-finite coordinate, and the
 * segments appended before that stay in `segments`. process_list_array checks the struct layout
 * and column types first. It then picks read_list_segments by offset width, 64-bit for LargeList
 * and 32-bit otherwise.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "arrow_api/arrow_api.hpp"

namespace ringloom::arrow_api {

namespace {

using formats::ArrayView;
using formats::DataType;
using formats::Field;
using formats::TypeId;

PolygonizeError buffer_shape(std::string reason) {
  return PolygonizeError::with_text(ErrorKind::InvalidBufferShape, std::move(reason));
}

// NaN or an infinity: every exponent bit set.
bool non_finite(double value) { return !std::isfinite(value); }

Line3D flat_segment(double x0, double y0, double x1, double y1) {
  return Line3D{{x0, y0, 0.0}, {x1, y1, 0.0}, 0};
}

// The index of the first column named `name`, else `fallback` when the struct has that many
// columns, else nothing.
std::optional<std::size_t> find_column(const DataType& type, std::string_view name, std::size_t fallback) {
  // A name match wins over position. For a struct with the single column "y", x falls back to
  // column 0 and y is found by name at 0, so both read the same column.
  for (std::size_t i = 0; i < type.children.size(); ++i)
    if (type.children[i].name == name) return i;
  if (fallback < type.children.size()) return fallback;
  return std::nullopt;
}

template <typename O>
Status read_list_segments(const ArrayView& list, const ArrayView& xs_column, const ArrayView& ys_column,
                          std::vector<Line3D>& segments) {
  const O* offsets = list.offsets<O>();
  const double* xs = xs_column.values<double>();
  const double* ys = ys_column.values<double>();
  for (std::int64_t i = 0; i < list.length; ++i) {
    if (!list.is_valid(i)) continue;
    const O start = offsets[i];
    // The sign is checked before any comparison or widening, so a negative 32-bit offset never
    // becomes a large index.
    if (start < 0) return buffer_shape("Invalid start offset: it cannot be converted to an unsigned index");
    const O end = offsets[i + 1];
    if (end < 0) return buffer_shape("Invalid end offset: it cannot be converted to an unsigned index");
    // An empty list or one with decreasing offsets is skipped silently here, while the line-string
    // reader treats decreasing offsets as an invariant violation.
    if (end <= start) continue;
    // Only the end needs checking, since start < end here. With offsets [0, 3] and columns of
    // length 3, end 3 passes and indices 0 to 2 are read.
    if (static_cast<std::int64_t>(end) > xs_column.length || static_cast<std::int64_t>(end) > ys_column.length)
      return buffer_shape("Offset out of bounds for x/y coordinate arrays");
    // A list of n coordinates gives n - 1 segments, so a single coordinate gives none.
    for (O k = start; k + 1 < end; ++k) {
      const double x0 = xs[k], y0 = ys[k], x1 = xs[k + 1], y1 = ys[k + 1];
      if (non_finite(x0) || non_finite(y0) || non_finite(x1) || non_finite(y1))
        return PolygonizeError::with_text(ErrorKind::InvalidGeometry, "NaN or Inf coordinates detected in list array");
      segments.push_back(flat_segment(x0, y0, x1, y1));
    }
  }
  return Unit{};
}

}  // namespace

Status process_linestring_array(const formats::LineStringArray& lines, std::vector<Line3D>& segments) {
  for (std::int64_t i = 0; i < lines.size(); ++i) {
    if (!lines.is_valid(i)) continue;
    const std::int64_t begin = lines.geometry_offset(i);
    const std::int64_t end = lines.geometry_offset(i + 1);
    check_invariant(begin <= end, "line-string offsets decrease");
    // Four coordinates from begin give segments (begin, begin+1), (begin+1, begin+2) and (begin+2,
    // begin+3).
    for (std::int64_t k = begin; k + 1 < end; ++k) {
      const double x0 = lines.x(k), y0 = lines.y(k), x1 = lines.x(k + 1), y1 = lines.y(k + 1);
      if (non_finite(x0) || non_finite(y0) || non_finite(x1) || non_finite(y1))
        return PolygonizeError::with_text(ErrorKind::InvalidGeometry,
                                          "NaN or Inf coordinates detected in LineStringArray");
      segments.push_back(flat_segment(x0, y0, x1, y1));
    }
  }
  return Unit{};
}

Status process_list_array(const ArrayView& list, std::vector<Line3D>& segments) {
  const DataType& values_type = list.type->children[0].type;
  if (values_type.id != TypeId::Struct) return buffer_shape("List values must be Struct");
  const auto x_index = find_column(values_type, "x", 0);
  if (!x_index) return buffer_shape("Struct missing 'x' column");
  const auto y_index = find_column(values_type, "y", 1);
  if (!y_index) return buffer_shape("Struct missing 'y' column");
  // The names are used only in the InvalidArgumentType text when a column is not Float64.
  const std::pair<const char*, std::size_t> columns[] = {{"x", *x_index}, {"y", *y_index}};
  for (const auto& [name, index] : columns) {
    const DataType& column_type = values_type.children[index].type;
    if (column_type.id != TypeId::Float64)
      return PolygonizeError::invalid_argument_type(name, "Float64", formats::data_type_debug_text(column_type));
  }
  const ArrayView& values = list.children[0];
  const ArrayView& xs = values.children[*x_index];
  const ArrayView& ys = values.children[*y_index];
  if (list.type->id == TypeId::LargeList) return read_list_segments<std::int64_t>(list, xs, ys, segments);
  return read_list_segments<std::int32_t>(list, xs, ys, segments);
}

}  // namespace ringloom::arrow_api
