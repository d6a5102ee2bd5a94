// Format strings, metadata, debug texts and the type builders of the Arrow C Data Interface layer.
#include "formats/arrow_c_data.hpp"

#include <charconv>
#include <cstring>

#include "formats/text_escape.hpp"

namespace ringloom::formats {

namespace {

// ---------------------------------------------------------------------------------------------
// Format strings

struct FormatName {
  // The exact format string to match. parse_format compares a format against it whole, and
  // format_string returns the first entry whose id matches, so each id appears only once in the
  // table.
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

// Each letter's position is cast straight to TimeUnit, so this order must follow the enum's: 's'
// at 0 must be Second and 'n' at 3 Nanosecond.
constexpr char kTimeUnitLetters[] = {'s', 'm', 'u', 'n'};

std::optional<TimeUnit> time_unit_from_letter(char c) {
  // Linear search over the four letters. For example, 'u' is found at index 2 and becomes the unit
  // whose value is 2; any other letter gives nullopt.
  for (int i = 0; i < 4; ++i)
    if (kTimeUnitLetters[i] == c) return static_cast<TimeUnit>(i);
  return std::nullopt;
}

char time_unit_letter(TimeUnit unit) { return kTimeUnitLetters[static_cast<int>(unit)]; }

// A whole decimal number without sign that fits int32.
std::optional<std::int32_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only ASCII digits pass, so from_chars never sees a minus sign, which it would otherwise accept
  // for a signed type.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that overflow int32, such as 3000000000, give result_out_of_range and are refused. The
  // end check makes sure the whole text was consumed.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "P,S" or "P,S,W" of a decimal.
bool parse_decimal(std::string_view text, DataType& type) {
  // The first comma splits the precision from the rest: "10,2" gives precision text "10" and rest
  // "2". Text without a comma is not a decimal.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto precision = parse_count(text.substr(0, comma));
  std::string_view rest = text.substr(comma + 1);
  // Without a third part the width is 128, which format_string leaves out when writing, so both
  // forms round-trip.
  std::int32_t bit_width = 128;
  const auto second = rest.find(',');
  std::optional<std::int32_t> scale;
  // The scale may be negative.
  const auto parse_scale = [](std::string_view text) -> std::optional<std::int32_t> {
    // Only a '-' followed by at least one more character is taken as a sign. A lone "-" goes to
    // parse_count and fails there, as does "--3".
    if (text.size() > 1 && text[0] == '-') {
      const auto magnitude = parse_count(text.substr(1));
      if (!magnitude) return std::nullopt;
      return -*magnitude;
    }
    return parse_count(text);
  };
  // Worked case: for rest "-2,256", second is 2, the scale becomes -2 and the width 256. For rest
  // "2", the scale is 2 and the width stays 128.
  if (second == std::string_view::npos) {
    scale = parse_scale(rest);
  } else {
    scale = parse_scale(rest.substr(0, second));
    const auto width = parse_count(rest.substr(second + 1));
    if (!width) return false;
    bit_width = *width;
  }
  if (!precision || !scale || *precision < 1) return false;
  // Only these four widths pass: "10,2,96" parses 96 but is refused here.
  if (bit_width != 32 && bit_width != 64 && bit_width != 128 && bit_width != 256) return false;
  // type is written only after every check has passed, so a failed parse leaves its decimal
  // members as they were.
  type.decimal_precision = *precision;
  type.decimal_scale = *scale;
  type.decimal_bit_width = bit_width;
  return true;
}

// Formats starting with 't': dates (handled as plain formats), times, timestamps, durations and
// intervals.
bool parse_temporal(std::string_view format, DataType& type) {
  // Every temporal format needs a kind letter and a unit letter after the 't'. "tdD" and "tdm"
  // never get here, because parse_format matches plain formats first.
  if (format.size() < 3) return false;
  const char kind = format[1];
  const char unit_letter = format[2];
  // The unit decides the width: "tts" and "ttm" become Time32, and "ttu" and "ttn" become Time64.
  // format_string writes "tt" plus the letter for both ids, so they round-trip.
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
  // Interval letters are case-sensitive: uppercase 'M' and 'D', lowercase 'n'.
  if (kind == 'i' && format.size() == 3) {
    type.id = TypeId::Interval;
    if (unit_letter == 'M') type.interval_unit = IntervalUnit::YearMonth;
    else if (unit_letter == 'D') type.interval_unit = IntervalUnit::DayTime;
    else if (unit_letter == 'n') type.interval_unit = IntervalUnit::MonthDayNano;
    else return false;
    return true;
  }
  // The colon is required even without a timezone. "tsu:" gives microsecond timestamps with no
  // zone, "tsu:UTC" sets timezone to "UTC", and "tsu" alone is refused.
  if (kind == 's' && format.size() >= 4 && format[3] == ':') {  // tsX:timezone
    const auto unit = time_unit_from_letter(unit_letter);
    if (!unit) return false;
    type.id = TypeId::Timestamp;
    type.time_unit = *unit;
    // An empty zone leaves timezone unset, and format_string writes an unset zone as nothing after
    // the colon, so both forms read back the same.
    if (format.size() > 4) type.timezone = std::string(format.substr(4));
    return true;
  }
  return false;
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
  // Reached only for values outside the named enumerators, which a cast from an integer can
  // produce.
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

// Gives nullptr for every id with parameters or children; append_type_debug takes that as the
// signal to use its own switch.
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
    default: return nullptr;
  }
}

// Declared ahead because type texts and field texts call each other for nested children.
void append_field_debug(std::string& out, const Field& field);

void append_type_debug(std::string& out, const DataType& type) {
  if (const char* name = simple_type_name(type.id)) {
    out += name;
    return;
  }
  // Writes child i only if it exists. A list without its item child gives "List()" instead of
  // reading out of range.
  const auto item = [&](std::size_t i) {
    if (i < type.children.size()) append_field_debug(out, type.children[i]);
  };
  switch (type.id) {
    case TypeId::FixedSizeBinary: out += "FixedSizeBinary(" + std::to_string(type.fixed_size) + ")"; return;
    case TypeId::Decimal:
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
  out += "Field { name: ";
  append_debug_quoted(out, field.name);
  out += ", data_type: ";
  append_type_debug(out, field.type);
  out += field.nullable ? ", nullable: true, metadata: {" : ", nullable: false, metadata: {";
  // Pairs are written in their stored order, so the same pairs in another order give a different
  // text. This matches operator==, which is also order-sensitive.
  for (std::size_t i = 0; i < field.metadata.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_quoted(out, field.metadata[i].first);
    out += ": ";
    append_debug_quoted(out, field.metadata[i].second);
  }
  out += "} }";
}
// ---------------------------------------------------------------------------------------------
// Metadata

std::int32_t read_int32(const char*& cursor) {
  std::int32_t value;
  // memcpy is used because the cursor need not be aligned for int32. The value is read in host
  // byte order, the same order encode_metadata writes. The cursor is taken by reference, so each
  // call moves the caller past the four bytes it read.
  std::memcpy(&value, cursor, sizeof value);
  cursor += sizeof value;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Types and fields

std::optional<std::string_view> Field::metadata_value(std::string_view key) const {
  // Returns the first pair with the key, so later duplicates are never seen. The view points into
  // this field's metadata and is valid only while that metadata lives.
  for (const auto& [k, v] : metadata)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

// Every member is compared whatever the id, so two types with the same id still differ if a member
// their id does not use differs. Children compare recursively through Field equality.
bool operator==(const DataType& a, const DataType& b) {
  return a.id == b.id && a.fixed_size == b.fixed_size && a.decimal_precision == b.decimal_precision &&
         a.decimal_scale == b.decimal_scale && a.decimal_bit_width == b.decimal_bit_width &&
         a.time_unit == b.time_unit && a.interval_unit == b.interval_unit && a.timezone == b.timezone &&
         a.keys_sorted == b.keys_sorted && a.children == b.children;
}

bool operator==(const Field& a, const Field& b) {
  return a.name == b.name && a.type == b.type && a.nullable == b.nullable && a.metadata == b.metadata;
}

// The other builders start from this and set only the members their type uses; every other member
// keeps DataType's default.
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

// The item becomes the only child. size goes into fixed_size, the same member FixedSizeBinary uses
// for its byte width.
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

// Plain formats are tried first, then the parameterised prefixes. The result has no children:
// import_field_at adds them from the schema's child structs.
std::optional<DataType> parse_format(std::string_view format) {
  DataType type;
  for (const FormatName& plain : kPlainFormats) {
    if (plain.format == format) {
      type.id = plain.id;
      return type;
    }
  }
  // size > 2 requires at least one character after "w:". "w:16" gives FixedSizeBinary of width 16,
  // while "w:" alone falls through to nullopt.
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
  // Only formats starting with 't' reach parse_temporal; a failure there falls through to nullopt.
  if (!format.empty() && format[0] == 't' && parse_temporal(format, type)) return type;
  return std::nullopt;
}

std::string format_string(const DataType& type) {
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
      // 128 is left out because parse_decimal defaults to it. Precision 10 and scale 2 give
      // "d:10,2" at width 128 and "d:10,2,256" at width 256.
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
      // value_or writes a timestamp without a zone as, for example, "tsn:", which parse_temporal
      // reads back with timezone unset.
      return std::string("ts") + time_unit_letter(type.time_unit) + ":" + type.timezone.value_or("");
    case TypeId::Interval:
      // Any unit other than YearMonth or DayTime is written as "tin".
      return type.interval_unit == IntervalUnit::YearMonth ? "tiM"
             : type.interval_unit == IntervalUnit::DayTime ? "tiD"
                                                           : "tin";
    default: return "n";
  }
}

std::optional<Metadata> decode_metadata(const char* encoded) {
  Metadata metadata;
  // A null pointer is how absent metadata is passed, so it gives an empty list rather than a
  // failure.
  if (encoded == nullptr) return metadata;
  const char* cursor = encoded;
  // The encoding is an int32 pair count, then for each pair an int32 key length, the key bytes, an
  // int32 value length and the value bytes. A negative count or length is refused.
  const std::int32_t count = read_int32(cursor);
  if (count < 0) return std::nullopt;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t key_length = read_int32(cursor);
    if (key_length < 0) return std::nullopt;
    // Keys and values are taken as byte runs of the stated length, so they may contain zero bytes.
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
  // Empty metadata encodes as an empty string. fill_exported_schema turns that into a null
  // metadata pointer, which decode_metadata reads back as empty.
  if (metadata.empty()) return {};
  std::string out;
  const auto put_int32 = [&out](std::size_t value) {
    // Each size is written as the four bytes of an int32 in host byte order, which read_int32
    // reads back.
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

// For example, a Decimal of width 128, precision 10 and scale 2 gives "Decimal128(10, 2)".
std::string data_type_debug_text(const DataType& type) {
  std::string out;
  append_type_debug(out, type);
  return out;
}

// Each field gives its name, type text, nullability and metadata pairs inside braces; nested
// children are written the same way inside the type text.
std::string field_debug_text(const Field& field) {
  std::string out;
  append_field_debug(out, field);
  return out;
}

}  // namespace ringloom::formats
