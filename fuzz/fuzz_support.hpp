// What the fuzz targets share: a reader of the fuzz bytes, a table of telling 64-bit floats and the
// check of a polygon array returned by a C entry point.
#pragma once

#include <ringloom/ringloom.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "formats/arrow_c_data.hpp"
#include "formats/geoarrow.hpp"

namespace ringloom::fuzzing {

// The fuzz bytes, read front to back; past the end every byte reads as 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // The next 8 bytes as the bits of a double.
  double next_double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | next();
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::uint32_t next_u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | next();
    return value;
  }
  std::size_t remaining() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Grid sizes and tolerances worth trying, the entry points' default snap first: zeros of both
// signs, subnormals, the smallest normal, tiny and huge magnitudes, the largest finite value,
// infinities, NaN and negative values.
inline constexpr double kTellingValues[] = {1e-10,
                                            0.0,
                                            -0.0,
                                            1e-6,
                                            0.5,
                                            1.0,
                                            1e-300,
                                            std::numeric_limits<double>::denorm_min(),
                                            std::numeric_limits<double>::min(),
                                            1e-320,
                                            1e-13,
                                            0.1,
                                            3.0,
                                            1e10,
                                            1e300,
                                            std::numeric_limits<double>::max(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN(),
                                            -1e-10,
                                            -1.0,
                                            1e-200,
                                            1e100,
                                            1e-15};
inline constexpr std::size_t kTellingCount = sizeof kTellingValues / sizeof kTellingValues[0];

// kTellingValues[selector] for a selector below kTellingCount, else 8 further bytes as a double.
inline double pick_value(std::uint8_t selector, Bytes& in) {
  return selector < kTellingCount ? kTellingValues[selector] : in.next_double();
}

// Checks what a C entry point returned with status 0 and releases it: the schema must be the
// polygon type and the array must pass the library's own import against it. Traps otherwise.
// Returns the number of polygons; both structs are left released and zeroed.
inline std::int64_t check_polygon_output(ArrowArray& array, ArrowSchema& schema) {
  formats::UniqueSchema owned_schema(&schema);
  schema = ArrowSchema{};
  formats::UniqueArray owned_array = formats::take_over(&array);
  const std::optional<formats::Field> field = formats::import_field(owned_schema.get());
  if (!field || !(field->type == formats::polygon_data_type())) __builtin_trap();
  const std::optional<formats::ImportedArray> imported = formats::import_array(std::move(owned_array), field->type);
  if (!imported) __builtin_trap();
  return imported->view().length;
}

}  // namespace ringloom::fuzzing
