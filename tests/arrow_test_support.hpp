// Builders of Arrow structs for the tests of the C Data Interface layer, the Arrow interface and
// the C exports.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "formats/arrow_c_data.hpp"

namespace ringloom::testing {

using formats::DataType;
using formats::Field;
using formats::OwnedArray;
using formats::TypeId;

inline OwnedArray float64_array(std::vector<double> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return OwnedArray{n, 0, 0, {std::monostate{}, std::move(values)}, {}};
}

inline OwnedArray int32_array(std::vector<std::int32_t> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return OwnedArray{n, 0, 0, {std::monostate{}, std::move(values)}, {}};
}

inline OwnedArray struct_array(std::int64_t length, std::vector<OwnedArray> columns) {
  return OwnedArray{length, 0, 0, {std::monostate{}}, std::move(columns)};
}

template <typename O>
OwnedArray list_array(std::vector<O> offsets, OwnedArray values) {
  const auto n = static_cast<std::int64_t>(offsets.size()) - 1;
  OwnedArray list{n, 0, 0, {std::monostate{}, std::move(offsets)}, {}};
  list.children.push_back(std::move(values));
  return list;
}

// A validity bitmap with bit i set for valid[i].
inline std::vector<std::uint8_t> bitmap(const std::vector<bool>& valid) {
  std::vector<std::uint8_t> bits((valid.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < valid.size(); ++i)
    if (valid[i]) bits[i / 8] |= static_cast<std::uint8_t>(1U << (i % 8));
  return bits;
}

inline Field float_field(const char* name) { return formats::make_field(name, formats::primitive_type(TypeId::Float64)); }

// List<item: Struct<x: Float64, y: Float64>> (or LargeList).
inline DataType xy_list_type(TypeId list_id = TypeId::List) {
  return formats::list_type(list_id, formats::make_field("item", formats::struct_type({float_field("x"), float_field("y")})));
}

// The list of x/y structs holding `lines` (each a list of (x, y) points), as an OwnedArray.
template <typename O = std::int32_t>
OwnedArray xy_lists(const std::vector<std::vector<std::pair<double, double>>>& lines) {
  std::vector<O> offsets{0};
  std::vector<double> xs, ys;
  for (const auto& line : lines) {
    for (const auto& [x, y] : line) {
      xs.push_back(x);
      ys.push_back(y);
    }
    offsets.push_back(static_cast<O>(xs.size()));
  }
  const auto n = static_cast<std::int64_t>(xs.size());
  std::vector<OwnedArray> columns;
  columns.push_back(float64_array(std::move(xs)));
  columns.push_back(float64_array(std::move(ys)));
  return list_array(std::move(offsets), struct_array(n, std::move(columns)));
}

inline const formats::Metadata kLineStringTag{{"ARROW:extension:name", "geoarrow.linestring"}};

// GeoArrow line strings with interleaved coordinates: a List of FixedSizeList<`dims` Float64>,
// coordinate k holding the values k * dims .. k * dims + dims - 1.
inline OwnedArray interleaved_lines(int dims, std::vector<std::int32_t> offsets, std::int64_t coordinate_count) {
  std::vector<double> values;
  for (std::int64_t k = 0; k < coordinate_count * dims; ++k) values.push_back(static_cast<double>(k));
  OwnedArray coords{coordinate_count, 0, 0, {std::monostate{}}, {}};
  coords.children.push_back(float64_array(std::move(values)));
  return list_array(std::move(offsets), std::move(coords));
}

// The field of interleaved_lines: the fixed-size list's child named `name`, `size` values long.
inline Field interleaved_field(const char* name, int size, formats::Metadata metadata = kLineStringTag) {
  const Field values = formats::make_field(name, formats::primitive_type(TypeId::Float64), false);
  const Field coords = formats::make_field("vertices", formats::fixed_size_list_type(values, size));
  return formats::make_field("geom", formats::list_type(TypeId::List, coords), true, std::move(metadata));
}

// An exported array and its schema, owned by the test.
struct ExportedInput {
  ArrowArray array{};
  ArrowSchema schema{};
  ExportedInput(const Field& field, OwnedArray data) {
    formats::export_array(std::move(data), &array);
    formats::export_field(field, &schema);
  }
  ExportedInput(const ExportedInput&) = delete;
  ExportedInput& operator=(const ExportedInput&) = delete;
  ~ExportedInput() {
    if (array.release != nullptr) array.release(&array);
    if (schema.release != nullptr) schema.release(&schema);
  }
};

// Wraps the release of `array` so that `count` counts its calls; the original release still runs.
inline void count_releases(ArrowArray& array, int& count) {
  struct Wrapped {
    void (*release)(ArrowArray*);
    void* private_data;
    int* count;
  };
  array.private_data = new Wrapped{array.release, array.private_data, &count};
  array.release = [](ArrowArray* a) {
    std::unique_ptr<Wrapped> wrapped(static_cast<Wrapped*>(a->private_data));
    ++*wrapped->count;
    a->release = wrapped->release;
    a->private_data = wrapped->private_data;
    a->release(a);
  };
}

}  // namespace ringloom::testing
