/*
 * Translates between the Arrow C data interface structs and the library's own type and array
 * model. Format strings are parsed into DataType and written back from it, and schemas are
 * imported recursively into Field trees with their binary metadata decoded. Arrays are validated
 * level by level against an imported type into ArrayView trees; these borrow the producer's
 * buffers while an ImportedArray owns the producer's struct. In the other direction, OwnedArray
 * and DataType trees are exported into newly allocated structs, each level's private data owning
 * its buffers, strings and children and freed by that level's release callback. kMaxNestingDepth
 * bounds both recursive imports.
 */
#include "formats/arrow_c_data.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "formats/text_escape.hpp"

namespace ringloom::formats {

namespace {

// ---------------------------------------------------------------------------------------------
// Format strings

struct FormatName {
  // Compared whole against the input, so "tdD" matches only "tdD" exactly and never a longer
  // string that starts with it.
  std::string_view format;
  TypeId id;
};

// Formats that are a fixed string and map to a type without parameters.
constexpr FormatName kPlainFormats[] = {
    {"n", TypeId::Null},       {"b", TypeId::Boolean},     {"c", TypeId::Int8},
    {"C", TypeId::UInt8},      {"s", TypeId::Int16},       {"S", TypeId::UInt16},
    {"i", TypeId::Int32},      {"I", TypeId::UInt32},      {"l", TypeId::Int64},
    {"L", TypeId::UInt64},     {"e", TypeId::Float16},     {"f", TypeId::Float32},
    {"g", TypeId::Float64},    {"z", TypeId::Binary},      {"Z", TypeId::LargeBinary},
    {"u", TypeId::Utf8},       {"U", TypeId::LargeUtf8},   {"tdD", TypeId::Date32},
    {"tdm", TypeId::Date64},   {"+l", TypeId::List},       {"+L", TypeId::LargeList},
    {"+s", TypeId::Struct},    {"+m", TypeId::Map},
};

// A letter's index in this array is cast to and from TimeUnit: s Second, m Millisecond, u
// Microsecond, n Nanosecond. This needs the enumerators to have the values 0 to 3 in this order.
constexpr char kTimeUnitLetters[] = {'s', 'm', 'u', 'n'};

std::optional<TimeUnit> time_unit_from_letter(char c) {
  for (int i = 0; i < 4; ++i)
    if (kTimeUnitLetters[i] == c) return static_cast<TimeUnit>(i);
  return std::nullopt;
}

// There is no range check, so `unit` must be one of the four enumerators.
char time_unit_letter(TimeUnit unit) { return kTimeUnitLetters[static_cast<int>(unit)]; }

// A whole decimal number without sign that fits int32.
std::optional<std::int32_t> parse_count(std::string_view text) {
  // The digit loop rejects a sign or space, which from_chars would accept as a leading minus or
  // stop at. For example, "-1" and "+1" both fail here.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code catches values that don't fit int32. For example, "2147483648" gives
  // result_out_of_range and fails.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "P,S" or "P,S,W" of a decimal.
bool parse_decimal(std::string_view text, DataType& type) {
  // Parses the text after "d:". For example, "10,2" gives precision 10, scale 2 and width 128, and
  // "10,-2,256" gives scale -2 and width 256. Text without a comma fails.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto precision = parse_count(text.substr(0, comma));
  std::string_view rest = text.substr(comma + 1);
  // This default applies when no third part is given.
  std::int32_t bit_width = 128;
  const auto second = rest.find(',');
  std::optional<std::int32_t> scale;
  // The scale may be negative.
  const auto parse_scale = [](std::string_view text) -> std::optional<std::int32_t> {
    // Requiring more than one character sends a lone "-" to parse_count, which fails. "-0" gives a
    // scale of 0.
    if (text.size() > 1 && text[0] == '-') {
      const auto magnitude = parse_count(text.substr(1));
      if (!magnitude) return std::nullopt;
      return -*magnitude;
    }
    return parse_count(text);
  };
  if (second == std::string_view::npos) {
    scale = parse_scale(rest);
  } else {
    scale = parse_scale(rest.substr(0, second));
    const auto width = parse_count(rest.substr(second + 1));
    if (!width) return false;
    bit_width = *width;
  }
  // Precision must be at least 1. Scale is not checked against precision.
  if (!precision || !scale || *precision < 1) return false;
  // Only the four standard widths pass. "d:10,2,100" fails even though each part parses.
  if (bit_width != 32 && bit_width != 64 && bit_width != 128 && bit_width != 256) return false;
  type.decimal_precision = *precision;
  type.decimal_scale = *scale;
  type.decimal_bit_width = bit_width;
  return true;
}

// Formats starting with 't': dates (handled as plain formats), times, timestamps, durations and
// intervals.
bool parse_temporal(std::string_view format, DataType& type) {
  // A temporal format needs at least 't', a kind letter and a unit letter. Date formats never get
  // here, because parse_format matches them as plain formats first.
  if (format.size() < 3) return false;
  const char kind = format[1];
  const char unit_letter = format[2];
  // "tts" gives Time32 Second, and "ttu" gives Time64 Microsecond. Any fourth character fails.
  if (kind == 't' && format.size() == 3) {  // tts, ttm: Time32; ttu, ttn: Time64
    const auto unit = time_unit_from_letter(unit_letter);
    if (!unit) return false;
    type.id = (*unit == TimeUnit::Second || *unit == TimeUnit::Millisecond) ? TypeId::Time32 : TypeId::Time64;
    type.time_unit = *unit;
    return true;
  }
  if (kind == 'D' && format.size() == 3) {
    const auto unit = time_unit_from_letter(unit_letter);
    if (!unit) return false;
    type.id = TypeId::Duration;
    type.time_unit = *unit;
    return true;
  }
  if (kind == 'i' && format.size() == 3) {
    type.id = TypeId::Interval;
    // Interval letters are M, D and n; they are not TimeUnit letters, so "tis" fails.
    if (unit_letter == 'M') type.interval_unit = IntervalUnit::YearMonth;
    else if (unit_letter == 'D') type.interval_unit = IntervalUnit::DayTime;
    else if (unit_letter == 'n') type.interval_unit = IntervalUnit::MonthDayNano;
    else return false;
    return true;
  }
  // The colon is required, so "tsu" alone fails. "tsu:" gives no timezone, and "tsu:UTC" keeps
  // "UTC".
  if (kind == 's' && format.size() >= 4 && format[3] == ':') {  // tsX:timezone
    const auto unit = time_unit_from_letter(unit_letter);
    if (!unit) return false;
    type.id = TypeId::Timestamp;
    type.time_unit = *unit;
    if (format.size() > 4) type.timezone = std::string(format.substr(4));
    return true;
  }
  return false;
}

// How many buffers and children an array of the type has; -1 children: any number (Struct).
struct Layout {
  // The exact buffer count an imported level must declare.
  std::int64_t buffers;
  // The exact child count; -1 means it comes from the type's column count.
  std::int64_t children;
};

// Null has no buffers at all, not even a validity bitmap. Variable-size binary and strings have
// validity, offsets and data. Lists and maps have validity and offsets plus one child. Fixed-size
// lists and structs have validity only. Every other type, fixed-size binary and decimals included,
// has validity and one values buffer.
Layout layout_of(const DataType& type) {
  switch (type.id) {
    case TypeId::Null: return {0, 0};
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return {3, 0};
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: return {2, 1};
    case TypeId::FixedSizeList: return {1, 1};
    case TypeId::Struct: return {1, -1};
    default: return {2, 0};
  }
}

// ---------------------------------------------------------------------------------------------
// Debug texts

const char* time_unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Millisecond: return "Millisecond";
    case TimeUnit::Microsecond: return "Microsecond";
    case TimeUnit::Nanosecond: return "Nanosecond";
  }
  // Used only for a value outside the enumerators.
  return "Second";
}

const char* interval_unit_name(IntervalUnit unit) {
  switch (unit) {
    case IntervalUnit::YearMonth: return "YearMonth";
    case IntervalUnit::DayTime: return "DayTime";
    case IntervalUnit::MonthDayNano: return "MonthDayNano";
  }
  return "YearMonth";
}

const char* simple_type_name(TypeId id) {
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::UInt8: return "UInt8";
    case TypeId::Int16: return "Int16";
    case TypeId::UInt16: return "UInt16";
    case TypeId::Int32: return "Int32";
    case TypeId::UInt32: return "UInt32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    // Null marks types whose text carries parameters; append_type_debug's switch writes those.
    default: return nullptr;
  }
}

// Declared ahead because type and field texts recurse into each other.
void append_field_debug(std::string& out, const Field& field);

void append_type_debug(std::string& out, const DataType& type) {
  if (const char* name = simple_type_name(type.id)) {
    out += name;
    return;
  }
  // A missing child writes nothing rather than failing, so a List without an item prints "List()".
  const auto item = [&](std::size_t i) {
    if (i < type.children.size()) append_field_debug(out, type.children[i]);
  };
  switch (type.id) {
    case TypeId::FixedSizeBinary: out += "FixedSizeBinary(" + std::to_string(type.fixed_size) + ")"; return;
    case TypeId::Decimal:
      // For example, bit width 128, precision 10 and scale 2 print as Decimal128(10, 2).
      out += "Decimal" + std::to_string(type.decimal_bit_width) + "(" + std::to_string(type.decimal_precision) +
             ", " + std::to_string(type.decimal_scale) + ")";
      return;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration:
      out += type.id == TypeId::Time32 ? "Time32(" : type.id == TypeId::Time64 ? "Time64(" : "Duration(";
      out += time_unit_name(type.time_unit);
      out += ")";
      return;
    case TypeId::Timestamp:
      out += "Timestamp(";
      out += time_unit_name(type.time_unit);
      // The output is Timestamp(Millisecond, Some("UTC")) with a zone and Timestamp(Millisecond,
      // None) without one.
      if (type.timezone) {
        out += ", Some(";
        append_debug_quoted(out, *type.timezone);
        out += "))";
      } else {
        out += ", None)";
      }
      return;
    case TypeId::Interval:
      out += "Interval(";
      out += interval_unit_name(type.interval_unit);
      out += ")";
      return;
    case TypeId::List:
    case TypeId::LargeList:
      out += type.id == TypeId::List ? "List(" : "LargeList(";
      item(0);
      out += ")";
      return;
    case TypeId::FixedSizeList:
      out += "FixedSizeList(";
      item(0);
      out += ", " + std::to_string(type.fixed_size) + ")";
      return;
    case TypeId::Map:
      out += "Map(";
      item(0);
      out += type.keys_sorted ? ", true)" : ", false)";
      return;
    case TypeId::Struct:
      out += "Struct([";
      for (std::size_t i = 0; i < type.children.size(); ++i) {
        if (i > 0) out += ", ";
        item(i);
      }
      out += "])";
      return;
    default: out += "Unknown"; return;
  }
}

void append_field_debug(std::string& out, const Field& field) {
  // For example: Field { name: "a", data_type: Int32, nullable: true, metadata: {} }. Metadata
  // pairs print in stored order.
  out += "Field { name: ";
  append_debug_quoted(out, field.name);
  out += ", data_type: ";
  append_type_debug(out, field.type);
  out += field.nullable ? ", nullable: true, metadata: {" : ", nullable: false, metadata: {";
  for (std::size_t i = 0; i < field.metadata.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_quoted(out, field.metadata[i].first);
    out += ": ";
    append_debug_quoted(out, field.metadata[i].second);
  }
  out += "} }";
}

// ---------------------------------------------------------------------------------------------
// Schema import

std::int32_t read_int32(const char*& cursor) {
  // Read with memcpy because the metadata's integers have no alignment guarantee. Byte order is
  // the host's.
  std::int32_t value;
  std::memcpy(&value, cursor, sizeof value);
  cursor += sizeof value;
  return value;
}

// `schema` is a copy of the caller's struct, so every member is read once (see import_level).
std::optional<Field> import_field_at(const ArrowSchema schema, int depth) {
  // Depth is 0 at the top level, so depths 0 through kMaxNestingDepth are accepted. Dictionary
  // encoding is refused at every level.
  if (depth > kMaxNestingDepth || schema.format == nullptr || schema.dictionary != nullptr) return std::nullopt;
  std::optional<DataType> type = parse_format(schema.format);
  if (!type) return std::nullopt;
  const Layout layout = layout_of(*type);
  if (schema.n_children < 0) return std::nullopt;
  // A fixed child count must match exactly, so a List with two children fails. A Struct takes any
  // count, including zero.
  if (layout.children >= 0 && schema.n_children != layout.children) return std::nullopt;
  if (schema.n_children > 0 && schema.children == nullptr) return std::nullopt;
  std::optional<Metadata> metadata = decode_metadata(schema.metadata);
  if (!metadata) return std::nullopt;

  Field field;
  // A null name becomes the empty string.
  field.name = schema.name != nullptr ? schema.name : "";
  field.nullable = (schema.flags & ARROW_FLAG_NULLABLE) != 0;
  field.metadata = std::move(*metadata);
  // Only maps read the sorted-keys flag; every other type keeps the default.
  if (type->id == TypeId::Map) type->keys_sorted = (schema.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0;
  // Safe to cast, because n_children was checked non-negative above.
  type->children.reserve(static_cast<std::size_t>(schema.n_children));
  for (std::int64_t i = 0; i < schema.n_children; ++i) {
    // Each child pointer is read once from the caller's array and checked before it is
    // dereferenced.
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
  // The type is moved in only after every child has imported, so a failure part-way returns
  // nothing at all.
  field.type = std::move(*type);
  return field;
}

// ---------------------------------------------------------------------------------------------
// Array import

bool bit_set(const void* bitmap, std::int64_t index) {
  // Bits are numbered least significant first within each byte: index 10 is bit 2 of byte 1.
  const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
  return (bytes[index >> 3] >> (index & 7)) & 1U;
}

// Zero bits of the bitmap in [begin, begin + count).
std::int64_t count_zero_bits(const void* bitmap, std::int64_t begin, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
  std::int64_t ones = 0;
  std::int64_t i = begin;
  const std::int64_t end = begin + count;
  // Counting runs in three phases: single bits up to a byte boundary, whole bytes by popcount,
  // then single tail bits. For example, begin 3 and count 20 gives bits 3..7 singly, byte 1 (bits
  // 8..15) at once, then bits 16..22 singly.
  for (; i < end && (i & 7) != 0; ++i) ones += bit_set(bitmap, i);
  for (; i + 8 <= end; i += 8) ones += __builtin_popcount(bytes[i >> 3]);
  for (; i < end; ++i) ones += bit_set(bitmap, i);
  // Nulls are the bits that are not set.
  return count - ones;
}

// Reads and checks offsets [offset, offset + length] of a list or variable-size binary level whose
// offsets buffer is `buffer`: non-negative, non-decreasing. Gives the last offset (0 for an empty
// level without offsets).
template <typename O>
std::optional<std::int64_t> checked_last_offset(const void* buffer, std::int64_t offset, std::int64_t length) {
  // A missing offsets buffer is allowed only for a level of length 0, whose last offset is then 0.
  if (buffer == nullptr) {
    if (length == 0) return 0;
    return std::nullopt;
  }
  // length + 1 offsets are read, starting at the level's offset.
  const O* offsets = static_cast<const O*>(buffer) + offset;
  // A non-negative first offset together with the non-decreasing check makes every offset
  // non-negative. For example, offsets 0,3,3,5 with length 3 pass and give 5.
  if (offsets[0] < 0) return std::nullopt;
  for (std::int64_t i = 0; i < length; ++i)
    if (offsets[i + 1] < offsets[i]) return std::nullopt;
  return static_cast<std::int64_t>(offsets[length]);
}

std::optional<std::int64_t> checked_last_offset(const ArrayView& view, bool large) {
  // Only LargeBinary, LargeUtf8 and LargeList use 64-bit offsets; Map uses 32-bit ones.
  return large ? checked_last_offset<std::int64_t>(view.buffers[1], view.offset, view.length)
               : checked_last_offset<std::int32_t>(view.buffers[1], view.offset, view.length);
}

// Moves a validated view `shift` elements on and cuts it to `length` elements; the columns of a
// struct move with it. Precondition: the range lies within the validated one.
void slice_view(ArrayView& view, std::int64_t shift, std::int64_t length) {
  // The shift adds to the existing offset. A column at offset 5 in a struct at offset 2 ends up
  // reading from 7.
  view.offset += shift;
  view.length = length;
  if (view.type->id == TypeId::Null) {
    view.null_count = length;
  } else {
    // The null count is recounted over the new range, so it always matches the slice.
    view.null_count = view.buffers[0] == nullptr ? 0 : count_zero_bits(view.buffers[0], view.offset, length);
  }
  // Only struct columns move with the parent. List children keep their own range, because the
  // list's offsets index into them directly.
  if (view.type->id == TypeId::Struct)
    for (ArrayView& column : view.children) slice_view(column, shift, length);
}

// Validates one level and fills its view. `array` is a copy of the producer's struct and every
// buffer and child pointer is read from the producer's memory once, into the view or a local: each
// check is made on the very value that the view keeps, so a producer that changes its structs during
// the import cannot make a checked value and a used one differ.
bool import_level(const ArrowArray array, const DataType& type, int depth, ArrayView& view) {
  if (depth > kMaxNestingDepth || array.dictionary != nullptr) return false;
  // A null_count of -1 means unknown; it is counted from the bitmap below.
  if (array.length < 0 || array.offset < 0 || array.null_count < -1 || array.null_count > array.length)
    return false;
  // Guards the sum below: offset + length must fit int64.
  if (array.offset > std::numeric_limits<std::int64_t>::max() - array.length) return false;
  const std::int64_t end = array.offset + array.length;

  const Layout layout = layout_of(type);
  const auto expected_children =
      layout.children >= 0 ? layout.children : static_cast<std::int64_t>(type.children.size());
  // Buffer and child counts must equal the layout exactly. A struct needs exactly as many children
  // as its type has columns.
  if (array.n_buffers != layout.buffers || array.n_children != expected_children) return false;
  if (array.n_buffers > 0 && array.buffers == nullptr) return false;
  if (array.n_children > 0 && array.children == nullptr) return false;

  view.type = &type;
  view.length = array.length;
  view.offset = array.offset;
  // Buffer pointers are copied into the view once, and every check below reads the view's copies.
  view.buffers.assign(array.buffers, array.buffers + array.n_buffers);
  const std::vector<const void*>& buffers = view.buffers;

  // Validity bitmap (every type but Null has one as buffer 0).
  if (type.id == TypeId::Null) {
    view.null_count = array.length;
  } else if (buffers[0] == nullptr) {
    // Without a bitmap there are no nulls, so a declared positive count is refused. 0 and -1 are
    // both accepted.
    if (array.null_count > 0) return false;
    view.null_count = 0;
  } else {
    // The count comes from the bitmap and must equal any count the producer declared.
    view.null_count = count_zero_bits(buffers[0], array.offset, array.length);
    if (array.null_count >= 0 && array.null_count != view.null_count) return false;
  }

  // The last offset of a list level, which its values child must reach.
  std::optional<std::int64_t> last_offset;
  switch (type.id) {
    case TypeId::Null:
    case TypeId::Struct:
    case TypeId::FixedSizeList: break;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8: {
      const auto last = checked_last_offset(view, type.id == TypeId::LargeBinary || type.id == TypeId::LargeUtf8);
      if (!last) return false;
      // The data buffer may be absent only when the offsets reference no bytes.
      if (buffers[2] == nullptr && *last > 0) return false;
      break;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: {
      last_offset = checked_last_offset(view, type.id == TypeId::LargeList);
      if (!last_offset) return false;
      break;
    }
    default:  // fixed-width values in buffer 1
      // The values buffer may be absent only when offset and length are both 0.
      if (buffers[1] == nullptr && end > 0) return false;
      break;
  }

  view.children.resize(static_cast<std::size_t>(array.n_children));
  for (std::int64_t i = 0; i < array.n_children; ++i) {
    const ArrowArray* child = array.children[i];
    if (child == nullptr) return false;
    const DataType& child_type = type.children[static_cast<std::size_t>(i)].type;
    ArrayView& child_view = view.children[static_cast<std::size_t>(i)];
    if (!import_level(*child, child_type, depth + 1, child_view)) return false;
    // The child's length as its view holds it.
    const std::int64_t child_length = child_view.length;
    if (last_offset) {
      // A list child must hold at least last_offset elements; extra trailing elements are allowed.
      if (child_length < *last_offset) return false;
    } else if (type.id == TypeId::FixedSizeList) {
      std::int64_t needed = 0;
      // For example, a fixed-size list of size 3 ending at element 4 needs 12 child elements. The
      // product is checked for overflow.
      if (__builtin_mul_overflow(end, static_cast<std::int64_t>(type.fixed_size), &needed)) return false;
      if (child_length < needed) return false;
    } else if (type.id == TypeId::Struct) {
      // A column must cover elements 0 up to end. It is then sliced so that its view lines up with
      // the struct's own range.
      if (child_length < end) return false;
      // Element i of the struct is element i of the column.
      slice_view(child_view, array.offset, array.length);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Export

// The children of an exported level: their structs (released with the level, unless a consumer
// moved them out) and the pointer array the parent struct shows.
template <typename Struct>
struct ExportedChildren {
  // The children live in contiguous storage. `pointers` points into it, so the vector must not be
  // resized once pointers are taken.
  std::vector<Struct> structs;
  std::vector<Struct*> pointers;

  ExportedChildren() = default;
  ExportedChildren(const ExportedChildren&) = delete;
  ExportedChildren& operator=(const ExportedChildren&) = delete;
  // Releases every child still owned. A consumer that moves a child out must null its release, and
  // such a child is then skipped.
  ~ExportedChildren() {
    for (Struct& child : structs)
      if (child.release != nullptr) child.release(&child);
  }
  // Call once every struct is filled.
  void point_at_structs() {
    // Called after the structs vector has its final size, so these addresses stay valid.
    for (Struct& child : structs) pointers.push_back(&child);
  }
};

// Private data of an exported array level: owns its buffers and its children.
struct ExportedArray {
  // The buffers this level keeps alive; buffer_pointers points into them.
  std::vector<OwnedBuffer> owned;
  std::vector<const void*> buffer_pointers;
  ExportedChildren<ArrowArray> children;
};

// Private data of an exported schema level: owns its strings and its children.
struct ExportedSchema {
  std::string format;
  std::string name;
  std::string metadata;
  ExportedChildren<ArrowSchema> children;
};

// The release callback of an exported struct whose private data is a `Private`.
template <typename Private, typename Struct>
void release_exported(Struct* exported) {
  // A null release marks a struct already released, so a second call does nothing.
  if (exported == nullptr || exported->release == nullptr) return;
  // Deleting the private data frees the buffers and, through ExportedChildren's destructor, the
  // children recursively. Zeroing the struct then marks it released.
  delete static_cast<Private*>(exported->private_data);
  *exported = Struct{};
}

const void* buffer_pointer(OwnedBuffer& buffer) {
  return std::visit(
      [](auto& values) -> const void* {
        using T = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          // An empty present buffer gets capacity so that data() is not null. The monostate
          // alternative is an absent buffer and exports null.
          if (values.empty()) values.reserve(1);  // consumers expect a pointer for a present buffer
          return values.data();
        }
      },
      buffer);
}

void fill_exported_array(OwnedArray&& source, ArrowArray* out) {
  // The private data stays in a unique_ptr until the end, so a throw while filling a child frees
  // everything built so far.
  auto data = std::make_unique<ExportedArray>();
  data->owned = std::move(source.buffers);
  for (OwnedBuffer& buffer : data->owned) data->buffer_pointers.push_back(buffer_pointer(buffer));
  // Sized before the recursion, so each child is filled in place at an address that does not move.
  data->children.structs.resize(source.children.size());
  for (std::size_t i = 0; i < source.children.size(); ++i)
    fill_exported_array(std::move(source.children[i]), &data->children.structs[i]);
  data->children.point_at_structs();

  ArrowArray filled{};
  filled.length = source.length;
  filled.null_count = source.null_count;
  filled.offset = source.offset;
  filled.n_buffers = static_cast<std::int64_t>(data->buffer_pointers.size());
  filled.n_children = static_cast<std::int64_t>(data->children.pointers.size());
  // An empty list of buffers or children is exported as a null pointer.
  filled.buffers = data->buffer_pointers.empty() ? nullptr : data->buffer_pointers.data();
  filled.children = data->children.pointers.empty() ? nullptr : data->children.pointers.data();
  filled.dictionary = nullptr;
  filled.release = &release_exported<ExportedArray, ArrowArray>;
  // Ownership passes to the struct here, and release_exported deletes the private data.
  filled.private_data = data.release();
  *out = filled;
}

void fill_exported_schema(const std::string& name, const DataType& type, std::int64_t flags,
                          const Metadata& metadata, ArrowSchema* out) {
  auto data = std::make_unique<ExportedSchema>();
  // The strings live in the private data, so the exported char pointers stay valid until release.
  data->format = format_string(type);
  data->name = name;
  data->metadata = encode_metadata(metadata);
  data->children.structs.resize(type.children.size());
  for (std::size_t i = 0; i < type.children.size(); ++i) {
    const Field& child = type.children[i];
    // Child flags come from each Field: nullable, plus sorted keys for a map.
    std::int64_t child_flags = child.nullable ? ARROW_FLAG_NULLABLE : 0;
    if (child.type.id == TypeId::Map && child.type.keys_sorted) child_flags |= ARROW_FLAG_MAP_KEYS_SORTED;
    fill_exported_schema(child.name, child.type, child_flags, child.metadata, &data->children.structs[i]);
  }
  data->children.point_at_structs();

  ArrowSchema filled{};
  filled.format = data->format.c_str();
  filled.name = data->name.c_str();
  // Metadata with no entries encodes as an empty string and is exported as null.
  filled.metadata = data->metadata.empty() ? nullptr : data->metadata.data();
  filled.flags = flags;
  filled.n_children = static_cast<std::int64_t>(data->children.pointers.size());
  filled.children = data->children.pointers.empty() ? nullptr : data->children.pointers.data();
  filled.dictionary = nullptr;
  filled.release = &release_exported<ExportedSchema, ArrowSchema>;
  filled.private_data = data.release();
  *out = filled;
}

bool export_schema_tree(const std::string& name, const DataType& type, std::int64_t flags,
                        const Metadata& metadata, ArrowSchema* out) {
  // The tree is built in a local, so `out` is written only on success. After bad_alloc the
  // unique_ptrs free the partial tree and `out` is untouched. Other exceptions propagate.
  ArrowSchema built{};
  try {
    fill_exported_schema(name, type, flags, metadata, &built);
  } catch (const std::bad_alloc&) {
    return false;
  }
  *out = built;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Types and fields

std::optional<std::string_view> Field::metadata_value(std::string_view key) const {
  // A linear search in which the first pair with the key wins when keys repeat.
  for (const auto& [k, v] : metadata)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

bool operator==(const DataType& a, const DataType& b) {
  // Every parameter is compared, even those that don't apply to the id. Two equal-looking types
  // differ when one carries a leftover parameter.
  return a.id == b.id && a.fixed_size == b.fixed_size && a.decimal_precision == b.decimal_precision &&
         a.decimal_scale == b.decimal_scale && a.decimal_bit_width == b.decimal_bit_width &&
         a.time_unit == b.time_unit && a.interval_unit == b.interval_unit && a.timezone == b.timezone &&
         a.keys_sorted == b.keys_sorted && a.children == b.children;
}

bool operator==(const Field& a, const Field& b) {
  return a.name == b.name && a.type == b.type && a.nullable == b.nullable && a.metadata == b.metadata;
}

// Every parameter is left at its default; only the id is set.
DataType primitive_type(TypeId id) {
  DataType type;
  type.id = id;
  return type;
}

DataType list_type(TypeId list_id, Field item) {
  DataType type = primitive_type(list_id);
  type.children.push_back(std::move(item));
  return type;
}

DataType fixed_size_list_type(Field item, std::int32_t size) {
  DataType type = list_type(TypeId::FixedSizeList, std::move(item));
  type.fixed_size = size;
  return type;
}

DataType struct_type(std::vector<Field> columns) {
  DataType type = primitive_type(TypeId::Struct);
  type.children = std::move(columns);
  return type;
}

Field make_field(std::string name, DataType type, bool nullable, Metadata metadata) {
  return Field{std::move(name), std::move(type), nullable, std::move(metadata)};
}

std::optional<DataType> parse_format(std::string_view format) {
  DataType type;
  // Exact matches of the fixed formats are tried first, and every parameterized form after them.
  for (const FormatName& plain : kPlainFormats) {
    if (plain.format == format) {
      type.id = plain.id;
      return type;
    }
  }
  // "w:16" is a 16-byte fixed-size binary. The length check makes a bare "w:" fail.
  if (format.size() > 2 && format.substr(0, 2) == "w:") {
    const auto width = parse_count(format.substr(2));
    if (!width) return std::nullopt;
    type.id = TypeId::FixedSizeBinary;
    type.fixed_size = *width;
    return type;
  }
  if (format.size() > 3 && format.substr(0, 3) == "+w:") {
    const auto size = parse_count(format.substr(3));
    if (!size) return std::nullopt;
    type.id = TypeId::FixedSizeList;
    type.fixed_size = *size;
    return type;
  }
  if (format.size() > 2 && format.substr(0, 2) == "d:") {
    type.id = TypeId::Decimal;
    if (!parse_decimal(format.substr(2), type)) return std::nullopt;
    return type;
  }
  // Temporal forms come last; any other string fails.
  if (!format.empty() && format[0] == 't' && parse_temporal(format, type)) return type;
  return std::nullopt;
}

std::string format_string(const DataType& type) {
  // The reverse lookup of the plain table, where each id appears once.
  for (const FormatName& plain : kPlainFormats)
    if (plain.id == type.id) return std::string(plain.format);
  switch (type.id) {
    case TypeId::FixedSizeBinary: return "w:" + std::to_string(type.fixed_size);
    case TypeId::FixedSizeList: return "+w:" + std::to_string(type.fixed_size);
    case TypeId::Decimal: {
      std::string text = "d:";
      text += std::to_string(type.decimal_precision);
      text += ',';
      text += std::to_string(type.decimal_scale);
      // Width 128 is left out, so "d:10,2,128" is written back as "d:10,2", which parses to the
      // same type.
      if (type.decimal_bit_width != 128) {
        text += ',';
        text += std::to_string(type.decimal_bit_width);
      }
      return text;
    }
    case TypeId::Time32:
    case TypeId::Time64: return std::string("tt") + time_unit_letter(type.time_unit);
    case TypeId::Duration: return std::string("tD") + time_unit_letter(type.time_unit);
    case TypeId::Timestamp:
      // A timestamp without a zone is written as "tsu:", which parse_format reads back as having
      // no zone.
      return std::string("ts") + time_unit_letter(type.time_unit) + ":" + type.timezone.value_or("");
    case TypeId::Interval:
      return type.interval_unit == IntervalUnit::YearMonth ? "tiM"
             : type.interval_unit == IntervalUnit::DayTime ? "tiD"
                                                           : "tin";
    // Any id not handled above is written as the Null format.
    default: return "n";
  }
}

std::optional<Metadata> decode_metadata(const char* encoded) {
  Metadata metadata;
  // A null pointer means no metadata and is not an error.
  if (encoded == nullptr) return metadata;
  const char* cursor = encoded;
  // The layout is an int32 pair count, then for each pair an int32 key length, the key bytes, an
  // int32 value length and the value bytes. For example, one pair "a" to "bc" takes 4+4+1+4+2 = 15
  // bytes.
  const std::int32_t count = read_int32(cursor);
  if (count < 0) return std::nullopt;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t key_length = read_int32(cursor);
    // Negative key or value lengths are refused.
    if (key_length < 0) return std::nullopt;
    std::string key(cursor, static_cast<std::size_t>(key_length));
    cursor += key_length;
    const std::int32_t value_length = read_int32(cursor);
    if (value_length < 0) return std::nullopt;
    std::string value(cursor, static_cast<std::size_t>(value_length));
    cursor += value_length;
    metadata.emplace_back(std::move(key), std::move(value));
  }
  return metadata;
}

std::string encode_metadata(const Metadata& metadata) {
  // No entries encode as the empty string rather than a zero count.
  if (metadata.empty()) return {};
  std::string out;
  const auto put_int32 = [&out](std::size_t value) {
    const auto v = static_cast<std::int32_t>(value);
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    out.append(bytes, sizeof v);
  };
  put_int32(metadata.size());
  for (const auto& [key, value] : metadata) {
    put_int32(key.size());
    out += key;
    put_int32(value.size());
    out += value;
  }
  return out;
}

std::string data_type_debug_text(const DataType& type) {
  std::string out;
  append_type_debug(out, type);
  return out;
}

std::string field_debug_text(const Field& field) {
  std::string out;
  append_field_debug(out, field);
  return out;
}

std::optional<Field> import_field(const ArrowSchema& schema) {
  // A released schema, one whose release is null, is refused before anything else in it is read.
  if (schema.release == nullptr) return std::nullopt;
  return import_field_at(schema, 0);
}

// ---------------------------------------------------------------------------------------------
// Owners

UniqueArray take_over(ArrowArray* source) {
  // The caller's struct is copied into the owner and then zeroed. Zeroing marks it released, so
  // only the owner's copy carries the release callback.
  UniqueArray owner(*source);
  *source = ArrowArray{};
  return owner;
}

// ---------------------------------------------------------------------------------------------
// Array views

bool ArrayView::is_valid(std::int64_t i) const {
  // Every element of a Null array is null.
  if (type != nullptr && type->id == TypeId::Null) return false;
  // With no bitmap every element is valid. `i` counts from the view's offset.
  if (buffers.empty() || buffers[0] == nullptr) return true;
  return bit_set(buffers[0], offset + i);
}

std::optional<ImportedArray> import_array(UniqueArray array, const DataType& type) {
  // An owner that is already released is refused.
  if (array.released()) return std::nullopt;
  // The type is copied to the heap so that the view's type pointers stay valid when the
  // ImportedArray is moved.
  ImportedArray imported(std::move(array), std::make_unique<DataType>(type));
  // Validation reads the struct the owner holds, which has already been moved out of the caller's
  // reach.
  if (!import_level(imported.owner_.get(), *imported.type_, 0, imported.view_)) return std::nullopt;
  return imported;
}

void export_array(OwnedArray array, ArrowArray* out) { fill_exported_array(std::move(array), out); }

// The top level's flags come from the Field, just as each child's flags do inside the tree.
bool export_field(const Field& field, ArrowSchema* out) {
  std::int64_t flags = field.nullable ? ARROW_FLAG_NULLABLE : 0;
  if (field.type.id == TypeId::Map && field.type.keys_sorted) flags |= ARROW_FLAG_MAP_KEYS_SORTED;
  return export_schema_tree(field.name, field.type, flags, field.metadata, out);
}

// A bare type is exported with an empty name, no flags and no metadata.
bool export_data_type(const DataType& type, ArrowSchema* out) { return export_schema_tree("", type, 0, {}, out); }

}  // namespace ringloom::formats
