// Import of the Arrow C Data Interface structs: schemas as fields, arrays as validated views.
#include "formats/arrow_c_data.hpp"

#include <cstddef>
#include <limits>

namespace ringloom::formats {

namespace {

// How many buffers and children an array of the type has; -1 children: any number (Struct). Buffer
// 1, where the type has one, holds elements of `value_bits` bits: fixed-width values, or offsets,
// which have one element more than the level.
struct Layout {
  std::int64_t buffers;
  std::int64_t children;
  std::int64_t value_bits = 0;
  bool offsets = false;
};

std::int64_t interval_bits(IntervalUnit unit) {
  switch (unit) {
    case IntervalUnit::YearMonth: return 32;
    case IntervalUnit::DayTime: return 64;
    case IntervalUnit::MonthDayNano: return 128;
  }
  return 128;
}

Layout layout_of(const DataType& type) {
  switch (type.id) {
    case TypeId::Null: return {0, 0};
    case TypeId::Binary:
    case TypeId::Utf8: return {3, 0, 32, true};
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8: return {3, 0, 64, true};
    case TypeId::List:
    case TypeId::Map: return {2, 1, 32, true};
    case TypeId::LargeList: return {2, 1, 64, true};
    case TypeId::FixedSizeList: return {1, 1};
    case TypeId::Struct: return {1, -1};
    case TypeId::Boolean: return {2, 0, 1};
    case TypeId::Int8:
    case TypeId::UInt8: return {2, 0, 8};
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return {2, 0, 16};
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32: return {2, 0, 32};
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration: return {2, 0, 64};
    case TypeId::Decimal: return {2, 0, type.decimal_bit_width};
    case TypeId::FixedSizeBinary: return {2, 0, std::int64_t{type.fixed_size} * 8};
    case TypeId::Interval: return {2, 0, interval_bits(type.interval_unit)};
  }
  return {2, 0, 64};
}

// ---------------------------------------------------------------------------------------------
// Schema import

// `schema` is a copy of the caller's struct, so every member is read once (see import_level).
std::optional<Field> import_field_at(const ArrowSchema schema, int depth) {
  if (depth > kMaxNestingDepth || schema.format == nullptr || schema.dictionary != nullptr) return std::nullopt;
  std::optional<DataType> type = parse_format(schema.format);
  if (!type) return std::nullopt;
  const Layout layout = layout_of(*type);
  if (schema.n_children < 0) return std::nullopt;
  if (layout.children >= 0 && schema.n_children != layout.children) return std::nullopt;
  if (schema.n_children > 0 && schema.children == nullptr) return std::nullopt;
  std::optional<Metadata> metadata = decode_metadata(schema.metadata);
  if (!metadata) return std::nullopt;

  Field field;
  field.name = schema.name != nullptr ? schema.name : "";
  field.nullable = (schema.flags & ARROW_FLAG_NULLABLE) != 0;
  field.metadata = std::move(*metadata);
  if (type->id == TypeId::Map) type->keys_sorted = (schema.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0;
  type->children.reserve(static_cast<std::size_t>(schema.n_children));
  for (std::int64_t i = 0; i < schema.n_children; ++i) {
    const ArrowSchema* child = schema.children[i];
    if (child == nullptr) return std::nullopt;
    std::optional<Field> child_field = import_field_at(*child, depth + 1);
    if (!child_field) return std::nullopt;
    type->children.push_back(std::move(*child_field));
  }
  // A map's entries are a struct of key and value.
  if (type->id == TypeId::Map &&
      (type->children[0].type.id != TypeId::Struct || type->children[0].type.children.size() != 2))
    return std::nullopt;
  field.type = std::move(*type);
  return field;
}

// ---------------------------------------------------------------------------------------------
// Array import

// Whether the first `elements` elements of a buffer of `element_bits`-bit elements (1: a bitmap or
// Boolean values) end at a byte position that fits in ptrdiff_t, so that the buffer's address plus
// any byte position within them can be formed. elements * element_bits / 8, rounded up, is summed
// as the bytes of whole groups of 8 elements plus those of the rest, in unsigned arithmetic with
// each step checked, so the check itself cannot overflow.
bool addressable(std::uint64_t elements, std::uint64_t element_bits) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(elements / 8, element_bits, &bytes)) return false;
  if (__builtin_add_overflow(bytes, (elements % 8 * element_bits + 7) / 8, &bytes)) return false;
  return bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

bool bit_set(const void* bitmap, std::int64_t index) {
  const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
  return (bytes[index >> 3] >> (index & 7)) & 1U;
}

// Zero bits of the bitmap in [begin, begin + count).
std::int64_t count_zero_bits(const void* bitmap, std::int64_t begin, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
  std::int64_t ones = 0;
  std::int64_t i = begin;
  const std::int64_t end = begin + count;
  for (; i < end && (i & 7) != 0; ++i) ones += bit_set(bitmap, i);
  for (; i + 8 <= end; i += 8) ones += __builtin_popcount(bytes[i >> 3]);
  for (; i < end; ++i) ones += bit_set(bitmap, i);
  return count - ones;
}

// Reads and checks offsets [offset, offset + length] of a list or variable-size binary level whose
// offsets buffer is `buffer`: non-negative, non-decreasing. Gives the last offset (0 for an empty
// level without offsets).
template <typename O>
std::optional<std::int64_t> checked_last_offset(const void* buffer, std::int64_t offset, std::int64_t length) {
  if (buffer == nullptr) {
    if (length == 0) return 0;
    return std::nullopt;
  }
  const O* offsets = static_cast<const O*>(buffer) + offset;
  if (offsets[0] < 0) return std::nullopt;
  for (std::int64_t i = 0; i < length; ++i)
    if (offsets[i + 1] < offsets[i]) return std::nullopt;
  return static_cast<std::int64_t>(offsets[length]);
}

std::optional<std::int64_t> checked_last_offset(const ArrayView& view, bool large) {
  return large ? checked_last_offset<std::int64_t>(view.buffers[1], view.offset, view.length)
               : checked_last_offset<std::int32_t>(view.buffers[1], view.offset, view.length);
}

// Moves a validated view `shift` elements on and cuts it to `length` elements; the columns of a
// struct move with it. Precondition: the range lies within the validated one.
void slice_view(ArrayView& view, std::int64_t shift, std::int64_t length) {
  view.offset += shift;
  view.length = length;
  if (view.type->id == TypeId::Null) {
    view.null_count = length;
  } else {
    view.null_count = view.buffers[0] == nullptr ? 0 : count_zero_bits(view.buffers[0], view.offset, length);
  }
  if (view.type->id == TypeId::Struct)
    for (ArrayView& column : view.children) slice_view(column, shift, length);
}

// The members of one level that are plain numbers and pointers: the nesting depth, no dictionary,
// length, offset and null count in range (offset + length without overflow), every buffer
// addressable up to element offset + length (one more for offsets), and the buffer and child counts
// of the type with their pointer arrays present. Nothing is read through a buffer pointer here, so a
// range whose byte position does not fit in ptrdiff_t is refused before any pointer into it is formed.
bool check_level_counts(const ArrowArray& array, const DataType& type, int depth) {
  if (depth > kMaxNestingDepth || array.dictionary != nullptr) return false;
  if (array.length < 0 || array.offset < 0 || array.null_count < -1 || array.null_count > array.length)
    return false;
  if (array.offset > std::numeric_limits<std::int64_t>::max() - array.length) return false;
  const Layout layout = layout_of(type);
  const auto end = static_cast<std::uint64_t>(array.offset + array.length);
  if (layout.buffers > 0 && !addressable(end, 1)) return false;  // the validity bitmap
  if (layout.value_bits > 0 &&
      !addressable(end + (layout.offsets ? 1 : 0), static_cast<std::uint64_t>(layout.value_bits)))
    return false;
  const auto expected_children =
      layout.children >= 0 ? layout.children : static_cast<std::int64_t>(type.children.size());
  if (array.n_buffers != layout.buffers || array.n_children != expected_children) return false;
  if (array.n_buffers > 0 && array.buffers == nullptr) return false;
  if (array.n_children > 0 && array.children == nullptr) return false;
  return true;
}

// Fills the view's type, range and buffer pointers (each read from the producer once). Without a
// validity bitmap (buffer 0 of every type but Null) no element may be null.
bool import_buffers(const ArrowArray& array, const DataType& type, ArrayView& view) {
  view.type = &type;
  view.length = array.length;
  view.offset = array.offset;
  view.buffers.assign(array.buffers, array.buffers + array.n_buffers);
  return type.id == TypeId::Null || view.buffers[0] != nullptr || array.null_count <= 0;
}

// Sets the view's exact null count. The validity bitmap must match the null count the producer
// gave, unless that is -1 (not computed).
bool import_null_count(const ArrowArray& array, ArrayView& view) {
  if (view.type->id == TypeId::Null) {
    view.null_count = array.length;
  } else if (view.buffers[0] == nullptr) {
    view.null_count = 0;
  } else {
    view.null_count = count_zero_bits(view.buffers[0], array.offset, array.length);
    if (array.null_count >= 0 && array.null_count != view.null_count) return false;
  }
  return true;
}

// Checks the offsets and value buffers of a level whose view is filled: offsets non-negative and
// non-decreasing (variable-size binary and lists), a data buffer for binary offsets past 0, and
// fixed-width values present unless the level reaches no element. For a list level `last_offset` is
// set to its last offset, which the values child must reach.
bool check_offsets_and_values(const ArrayView& view, std::optional<std::int64_t>& last_offset) {
  const DataType& type = *view.type;
  const std::vector<const void*>& buffers = view.buffers;
  switch (type.id) {
    case TypeId::Null:
    case TypeId::Struct:
    case TypeId::FixedSizeList: return true;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8: {
      const auto last = checked_last_offset(view, type.id == TypeId::LargeBinary || type.id == TypeId::LargeUtf8);
      return last && !(buffers[2] == nullptr && *last > 0) && addressable(static_cast<std::uint64_t>(*last), 8);
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map:
      last_offset = checked_last_offset(view, type.id == TypeId::LargeList);
      return last_offset.has_value();
    default:  // fixed-width values in buffer 1
      return !(buffers[1] == nullptr && view.offset + view.length > 0);
  }
}

// Whether a validated child is long enough for its parent level `array`: a list's values reach its
// last offset, a fixed-size list's values hold its size per element up to offset + length, a
// struct's column covers offset + length. A struct's column is then sliced to the struct's range.
bool fit_child_to_parent(const ArrowArray& array, const DataType& type, std::optional<std::int64_t> last_offset,
                         ArrayView& child_view) {
  const std::int64_t end = array.offset + array.length;
  // The child's length as its view holds it.
  const std::int64_t child_length = child_view.length;
  if (last_offset) return child_length >= *last_offset;
  if (type.id == TypeId::FixedSizeList) {
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(end, static_cast<std::int64_t>(type.fixed_size), &needed)) return false;
    return child_length >= needed;
  }
  if (type.id == TypeId::Struct) {
    if (child_length < end) return false;
    // Element i of the struct is element i of the column.
    slice_view(child_view, array.offset, array.length);
  }
  return true;
}

bool import_level(ArrowArray array, const DataType& type, int depth, ArrayView& view);

// Imports every child of a level (each child pointer read once) and fits it to its parent.
bool import_children(const ArrowArray& array, const DataType& type, int depth, std::optional<std::int64_t> last_offset,
                     ArrayView& view) {
  view.children.resize(static_cast<std::size_t>(array.n_children));
  for (std::int64_t i = 0; i < array.n_children; ++i) {
    const ArrowArray* child = array.children[i];
    if (child == nullptr) return false;
    const DataType& child_type = type.children[static_cast<std::size_t>(i)].type;
    ArrayView& child_view = view.children[static_cast<std::size_t>(i)];
    if (!import_level(*child, child_type, depth + 1, child_view)) return false;
    if (!fit_child_to_parent(array, type, last_offset, child_view)) return false;
  }
  return true;
}

// Validates one level and fills its view. `array` is a copy of the producer's struct and every
// buffer and child pointer is read from the producer's memory once, into the view or a local: each
// check is made on the very value that the view keeps, so a producer that changes its structs during
// the import cannot make a checked value and a used one differ.
bool import_level(const ArrowArray array, const DataType& type, int depth, ArrayView& view) {
  if (!check_level_counts(array, type, depth)) return false;
  if (!import_buffers(array, type, view)) return false;
  std::optional<std::int64_t> last_offset;
  if (!check_offsets_and_values(view, last_offset)) return false;
  if (!import_children(array, type, depth, last_offset, view)) return false;
  // The validity bitmap is read last. A bitmap passes its own check up to 2^63 bits, but the
  // children of a struct (or of a fixed-size list of non-zero size), checked by now, hold at least
  // as many elements of their own width: a huge offset over Float64 coordinates is refused through
  // them before the bitmap is read.
  return import_null_count(array, view);
}

}  // namespace

std::optional<Field> import_field(const ArrowSchema& schema) {
  if (schema.release == nullptr) return std::nullopt;
  return import_field_at(schema, 0);
}

// ---------------------------------------------------------------------------------------------
// Owners

UniqueArray take_over(ArrowArray* source) {
  UniqueArray owner(source);
  *source = ArrowArray{};
  return owner;
}

// ---------------------------------------------------------------------------------------------
// Array views

bool ArrayView::is_valid(std::int64_t i) const {
  if (type != nullptr && type->id == TypeId::Null) return false;
  if (buffers.empty() || buffers[0] == nullptr) return true;
  return bit_set(buffers[0], offset + i);
}

std::optional<ImportedArray> import_array(UniqueArray array, const DataType& type) {
  if (array.released()) return std::nullopt;
  ImportedArray imported(std::move(array), std::make_unique<DataType>(type));
  if (!import_level(imported.owner_.get(), *imported.type_, 0, imported.view_)) return std::nullopt;
  return imported;
}

}  // namespace ringloom::formats
