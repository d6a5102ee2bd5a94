// A small Arrow C Data Interface layer: data types and fields, their format strings and metadata,
// owning wrappers of the two C structs with the release protocol, validated import of arrays as
// read-only views, and export of arrays and schemas built in memory.
//
// Imported structs are outside input: every imported schema and array is checked (format strings,
// child and buffer counts, null buffers, lengths, offsets and their byte positions, validity
// bitmaps) before anything is read through it, so that no struct accepted by the import can make a
// reader go out of bounds or form a pointer past the address range. What
// cannot be checked is the C Data Interface's own premise: each buffer is as large as its array's
// type, length and offset imply, and strings and metadata are terminated as the interface says.
#pragma once

#include <ringloom/ringloom.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ringloom::formats {

// The data types the layer knows. Dictionary-encoded, union, view and run-end-encoded types are
// not imported.
enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float16,
  Float32,
  Float64,
  Binary,
  LargeBinary,
  Utf8,
  LargeUtf8,
  FixedSizeBinary,
  Decimal,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  List,
  LargeList,
  FixedSizeList,
  Struct,
  Map,
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : std::uint8_t { YearMonth, DayTime, MonthDayNano };

struct Field;

// A data type. Parameters that a type does not have keep their defaults, so two equal types compare
// equal member by member.
struct DataType {
  TypeId id = TypeId::Null;
  std::int32_t fixed_size = 0;         // FixedSizeBinary byte width, FixedSizeList list size
  std::int32_t decimal_precision = 0;  // Decimal
  std::int32_t decimal_scale = 0;
  std::int32_t decimal_bit_width = 0;  // 32, 64, 128 or 256
  TimeUnit time_unit = TimeUnit::Second;  // Time32, Time64, Timestamp, Duration
  IntervalUnit interval_unit = IntervalUnit::YearMonth;
  std::optional<std::string> timezone;  // Timestamp; absent for the empty time zone
  bool keys_sorted = false;             // Map
  // List, LargeList, FixedSizeList and Map: exactly one (Map: a Struct of key and value);
  // Struct: its columns in order; every other type: none.
  std::vector<Field> children;
};

// Key/value metadata in its stored order (keys may repeat).
using Metadata = std::vector<std::pair<std::string, std::string>>;

// A named, typed column: what one ArrowSchema describes.
struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  Metadata metadata;

  // The value of the first metadata entry with `key`, if any.
  std::optional<std::string_view> metadata_value(std::string_view key) const;
};

bool operator==(const DataType& a, const DataType& b);
bool operator==(const Field& a, const Field& b);

// Builders for the common cases.
DataType primitive_type(TypeId id);
DataType list_type(TypeId list_id, Field item);  // List or LargeList
DataType fixed_size_list_type(Field item, std::int32_t size);
DataType struct_type(std::vector<Field> columns);
Field make_field(std::string name, DataType type, bool nullable = true, Metadata metadata = {});

// The type described by one format string, without its children (nested types get their children
// from the schema's children). Fails on unknown or malformed strings, on negative or overlong
// numbers, and on formats of types the layer does not import.
std::optional<DataType> parse_format(std::string_view format);

// The format string of `type` (children not included): the inverse of parse_format.
std::string format_string(const DataType& type);

// Decodes the metadata encoding of the C Data Interface (native-endian int32 count, then per entry
// int32 key length, key bytes, int32 value length, value bytes). nullptr is empty metadata. Fails on
// negative counts or lengths. Precondition: `encoded` is null or a complete encoding.
std::optional<Metadata> decode_metadata(const char* encoded);
// The encoding read by decode_metadata; the empty string for empty metadata.
std::string encode_metadata(const Metadata& metadata);

// Arrow-style debug texts: "Float64", "Int32", "List(Field { name: \"item\", data_type: Float64,
// nullable: true, metadata: {} })", "Struct([...])", "Timestamp(Millisecond, Some(\"UTC\"))", and
// "Field { name: ..., data_type: ..., nullable: ..., metadata: {\"key\": \"value\"} }".
std::string data_type_debug_text(const DataType& type);
std::string field_debug_text(const Field& field);

// Reads a schema as a field: name (empty when null), type, nullable flag and metadata, recursively.
// Fails when the schema is released (null release), when a format is unknown, when child counts or
// child pointers do not fit the type, when a dictionary is attached, when the metadata is malformed,
// or when the nesting is deeper than kMaxNestingDepth. Reads only; never releases or changes it.
std::optional<Field> import_field(const ArrowSchema& schema);

// Nesting limit of imported schemas and arrays; also stops cycles of child pointers.
inline constexpr int kMaxNestingDepth = 64;

// Owner of one ArrowArray or ArrowSchema: calls its release exactly once (on reset or destruction)
// unless the struct was handed on with move_to. Move-only, so a struct has one owner at a time.
template <typename Struct>
class UniqueStruct {
 public:
  UniqueStruct() = default;
  // Moves `*source` in as the interface moves a struct: a bitwise copy, after which `*source` is
  // marked released (its release set to null) and its callback is this owner's to call. A released
  // source gives an empty owner. Precondition: `source` is not null.
  explicit UniqueStruct(Struct* source) : raw_(*source) { source->release = nullptr; }
  UniqueStruct(UniqueStruct&& other) noexcept : raw_(other.raw_) { other.raw_ = Struct{}; }
  UniqueStruct& operator=(UniqueStruct&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = other.raw_;
      other.raw_ = Struct{};
    }
    return *this;
  }
  UniqueStruct(const UniqueStruct&) = delete;
  UniqueStruct& operator=(const UniqueStruct&) = delete;
  ~UniqueStruct() { reset(); }

  const Struct& get() const { return raw_; }
  bool released() const { return raw_.release == nullptr; }
  // Calls the release callback if the struct is not released, then zeroes the struct.
  void reset() {
    if (raw_.release != nullptr) raw_.release(&raw_);
    raw_ = Struct{};
  }
  // Moves the struct into `out` (overwritten without being read) and leaves this owner empty.
  void move_to(Struct* out) {
    *out = raw_;
    raw_ = Struct{};
  }

 private:
  Struct raw_{};
};

using UniqueArray = UniqueStruct<ArrowArray>;
using UniqueSchema = UniqueStruct<ArrowSchema>;

// Moves the caller's struct into a new owner and zeroes every member of the caller's struct, so
// its release is null. Precondition: `source` is not null.
UniqueArray take_over(ArrowArray* source);

// A validated, read-only view of one level of an imported array. Element i of the level is at
// position offset + i of its buffers. The children of a Struct are sliced to the struct's own range
// (element i of the struct is element i of every column, and each column has the struct's length);
// the child of a list is the whole values array that its offsets index.
struct ArrayView {
  const DataType* type = nullptr;
  std::int64_t length = 0;
  std::int64_t offset = 0;
  std::int64_t null_count = 0;  // exact
  std::vector<const void*> buffers;
  std::vector<ArrayView> children;

  // False only for a null element. Precondition: 0 <= i < length.
  bool is_valid(std::int64_t i) const;
  // Fixed-width values of buffer 1 from element 0 on (length values), or nullptr when empty.
  template <typename T>
  const T* values() const {
    return buffers.size() > 1 && buffers[1] != nullptr ? static_cast<const T*>(buffers[1]) + offset
                                                       : nullptr;
  }
  // Offsets of a list or variable-size binary level from element 0 on (length + 1 values, checked to
  // be non-negative and non-decreasing), or nullptr for an empty level without an offsets buffer.
  template <typename O>
  const O* offsets() const {
    return values<O>();
  }
};

// An imported array: the taken-over struct, its type and the view over it. The view stays valid
// while this object lives (also after it is moved); destroying it releases the struct.
class ImportedArray {
 public:
  const ArrayView& view() const { return view_; }
  const DataType& type() const { return *type_; }

 private:
  friend std::optional<ImportedArray> import_array(UniqueArray array, const DataType& type);
  ImportedArray(UniqueArray owner, std::unique_ptr<DataType> type) : owner_(std::move(owner)), type_(std::move(type)) {}

  UniqueArray owner_;
  std::unique_ptr<DataType> type_;
  ArrayView view_;
};

// Validates `array` against `type` and returns the view over it, or nothing (the array is then
// released before the call returns). Checks at every level: not released (top level), no dictionary,
// non-negative length and offset without overflow, null count from -1 to the length, buffer and child
// counts of the type with non-null pointers, every buffer (validity bitmap, values, offsets, binary
// data) ending where the level's offset and length (or last offset) put its end at a byte position
// that fits in ptrdiff_t, checked before any pointer into it is formed, a validity bitmap whose zero
// bits match the null count (a missing bitmap only with null count 0 or -1), value buffers present
// when the level is not empty, offsets non-negative and non-decreasing with the last one within the
// child (lists), children long enough for their parent (structs, fixed-size lists), and the nesting
// depth. A level's validity bitmap is read only after its children have passed.
std::optional<ImportedArray> import_array(UniqueArray array, const DataType& type);

// A buffer built in memory; std::monostate exports as a null pointer (an absent validity bitmap).
using OwnedBuffer = std::variant<std::monostate, std::vector<std::uint8_t>, std::vector<std::int32_t>,
                                 std::vector<std::int64_t>, std::vector<double>>;

// One level of an array built in memory, with its buffers in the order of the type's layout.
struct OwnedArray {
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  std::int64_t offset = 0;
  std::vector<OwnedBuffer> buffers;
  std::vector<OwnedArray> children;
};

// Exports `array` into `out` (overwritten without being read). The exported struct owns the
// buffers; its release frees every level once (children already moved out are skipped). Empty
// buffers are exported as valid pointers, never null, except std::monostate.
void export_array(OwnedArray array, ArrowArray* out);

// Exports `field` as a schema tree into `out`: name, format, flags (nullable, map keys sorted) and
// metadata at every level. Returns false, leaving `out` untouched, when memory runs out.
bool export_field(const Field& field, ArrowSchema* out);

// Exports a data type alone: the top level has an empty name, no metadata and no flags; nested
// levels carry their field names and flags.
bool export_data_type(const DataType& type, ArrowSchema* out);

}  // namespace ringloom::formats
