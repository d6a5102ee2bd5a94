/*
 * Tests the Arrow C data interface layer. It covers format string parsing and printing, debug
 * texts for types and fields, metadata encoding, schema and array import checks, the UniqueStruct
 * owner and export. Import cases either build C structs by hand or export an OwnedArray and then
 * break one member. They check that malformed input is rejected and that the producer's release
 * callback runs exactly once. Address range cases test offset and length arithmetic against
 * PTRDIFF_MAX using a one-byte buffer.
 */
#include "formats/arrow_c_data.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "arrow_test_support.hpp"

namespace ringloom::formats {
namespace {

using testing::count_releases;
using testing::ExportedInput;
using testing::xy_list_type;
using testing::xy_lists;

// ---------------------------------------------------------------------------------------------
// Format strings and debug texts

class FormatRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(FormatRoundTrip, ParsesAndWritesBack) {
  // Parsing and printing back must give the same text, so each listed format is already in its
  // canonical spelling; "tss:" keeps its empty timezone after the colon.
  const auto type = parse_format(GetParam());
  ASSERT_TRUE(type.has_value()) << GetParam();
  EXPECT_EQ(format_string(*type), GetParam());
}

// Covers primitives, fixed-size binary, decimals with and without a bit width, dates, times,
// timestamps with and without a timezone, durations, intervals, lists, large lists, fixed-size
// lists, structs and maps.
INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip,
                         ::testing::Values("n", "b", "c", "C", "s", "S", "i", "I", "l", "L", "e", "f", "g", "z",
                                           "Z", "u", "U", "w:16", "d:10,2", "d:38,-3,256", "tdD", "tdm", "tts",
                                           "ttm", "ttu", "ttn", "tss:", "tsm:UTC", "tsn:Europe/Paris", "tDu",
                                           "tiM", "tiD", "tin", "+l", "+L", "+w:3", "+s", "+m"));

class UnknownFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownFormat, IsRejected) { EXPECT_FALSE(parse_format(GetParam()).has_value()) << GetParam(); }

// Alongside malformed text, such as a missing or negative width, trailing characters, a decimal
// without a scale, a bit width of 100 or precision 0, this list includes the union, run-end
// encoded and view formats of the Arrow spec, which are rejected too.
INSTANTIATE_TEST_SUITE_P(Formats, UnknownFormat,
                         ::testing::Values("", "x", "gg", "w:", "w:-1", "w:1x", "w:99999999999", "+w:", "+w:a",
                                           "d:", "d:10", "d:10,2,100", "d:0,0", "t", "tt", "ttx", "tsx:",
                                           "tdX", "+ud:0,1", "+us:0", "+r", "+vl", "vu", "vz", "+"));

TEST(DataTypeDebugText, ReadsLikeArrowNames) {
  EXPECT_EQ(data_type_debug_text(primitive_type(TypeId::Int32)), "Int32");
  EXPECT_EQ(data_type_debug_text(*parse_format("tsm:UTC")), "Timestamp(Millisecond, Some(\"UTC\"))");
  // A timestamp format with nothing after the colon has no timezone and prints None.
  EXPECT_EQ(data_type_debug_text(*parse_format("tsm:")), "Timestamp(Millisecond, None)");
  EXPECT_EQ(data_type_debug_text(*parse_format("d:10,2")), "Decimal128(10, 2)");
  EXPECT_EQ(data_type_debug_text(list_type(TypeId::LargeList, make_field("item", primitive_type(TypeId::Float64)))),
            "LargeList(Field { name: \"item\", data_type: Float64, nullable: true, metadata: {} })");
  EXPECT_EQ(data_type_debug_text(fixed_size_list_type(make_field("xy", primitive_type(TypeId::Float64), false), 2)),
            "FixedSizeList(Field { name: \"xy\", data_type: Float64, nullable: false, metadata: {} }, 2)");
  const Field tagged = make_field("g\"", struct_type({}), true, {{"k", "v\n"}, {"a", "b"}});
  // The name's quote and the value's newline are escaped, and metadata keeps insertion order: k
  // comes before a, not sorted.
  EXPECT_EQ(field_debug_text(tagged),
            "Field { name: \"g\\\"\", data_type: Struct([]), nullable: true, metadata: {\"k\": \"v\\n\", \"a\": \"b\"} }");
}

TEST(Metadata, RoundTripsAndRejectsNegativeLengths) {
  // Includes an empty key and value and a value with an embedded NUL byte, so lengths rather than
  // terminators must carry the text.
  const Metadata metadata{{"ARROW:extension:name", "geoarrow.linestring"}, {"", ""}, {"k", std::string("\0x", 2)}};
  const std::string encoded = encode_metadata(metadata);
  EXPECT_EQ(decode_metadata(encoded.data()), metadata);
  // A null pointer decodes to empty metadata, not to a failure.
  EXPECT_EQ(decode_metadata(nullptr), Metadata{});

  std::string negative = encoded;
  const std::int32_t minus_one = -1;
  // The encoding starts with an int32 pair count, so bytes 4..7 hold the first key's length.
  std::memcpy(negative.data() + 4, &minus_one, 4);  // first key length
  EXPECT_FALSE(decode_metadata(negative.data()).has_value());
  std::memcpy(negative.data(), &minus_one, 4);  // count
  EXPECT_FALSE(decode_metadata(negative.data()).has_value());
}

// ---------------------------------------------------------------------------------------------
// Schema import

TEST(ImportField, ReadsNameFlagsMetadataAndChildren) {
  const Field field = make_field("lines", xy_list_type(), false, {{"ARROW:extension:name", "geoarrow.linestring"}});
  ArrowSchema schema{};
  // Exported and imported back, the field compares equal, and calling release marks the schema
  // released by clearing its callback.
  ASSERT_TRUE(export_field(field, &schema));
  EXPECT_EQ(import_field(schema), field);
  schema.release(&schema);
  EXPECT_EQ(schema.release, nullptr);
}

// A list schema built by hand so that each case can break one member.
struct HandSchema {
  // ArrowSchema members in order: format, name, metadata, flags, n_children, children, dictionary,
  // release, private_data. Flags value 2 is ARROW_FLAG_NULLABLE. Only top and dictionary carry a
  // no-op release, and the children still import with a null release.
  ArrowSchema x{"g", "x", nullptr, 2, 0, nullptr, nullptr, nullptr, nullptr};
  ArrowSchema y{"g", "y", nullptr, 2, 0, nullptr, nullptr, nullptr, nullptr};
  ArrowSchema* columns[2] = {&x, &y};
  ArrowSchema item{"+s", "item", nullptr, 2, 2, columns, nullptr, nullptr, nullptr};
  ArrowSchema* items[1] = {&item};
  ArrowSchema top{"+l", "lines", nullptr, 2, 1, items, nullptr, &no_release, nullptr};
  ArrowSchema dictionary{"i", nullptr, nullptr, 0, 0, nullptr, nullptr, &no_release, nullptr};
  static void no_release(ArrowSchema*) {}
};

struct SchemaCase {
  const char* name;
  std::function<void(HandSchema&)> mutate;
};

class ImportFieldRejects : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(ImportFieldRejects, MalformedSchema) {
  HandSchema hand;
  // The unbroken schema imports first, so each rejection below comes from its single mutation.
  ASSERT_TRUE(import_field(hand.top).has_value());
  GetParam().mutate(hand);
  EXPECT_FALSE(import_field(hand.top).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportFieldRejects,
    ::testing::Values(SchemaCase{"released", [](HandSchema& h) { h.top.release = nullptr; }},
                      SchemaCase{"null_format", [](HandSchema& h) { h.x.format = nullptr; }},
                      SchemaCase{"unknown_format", [](HandSchema& h) { h.x.format = "+ud:0"; }},
                      SchemaCase{"list_without_child", [](HandSchema& h) { h.top.n_children = 0; }},
                      SchemaCase{"list_with_two_children", [](HandSchema& h) {
                                   h.top.n_children = 2;
                                   h.top.children = h.columns;
                                 }},
                      SchemaCase{"leaf_with_child", [](HandSchema& h) {
                                   h.x.n_children = 1;
                                   h.x.children = h.items;
                                 }},
                      SchemaCase{"negative_children", [](HandSchema& h) { h.item.n_children = -1; }},
                      SchemaCase{"null_children_array", [](HandSchema& h) { h.item.children = nullptr; }},
                      SchemaCase{"null_child", [](HandSchema& h) { h.columns[1] = nullptr; }},
                      SchemaCase{"dictionary", [](HandSchema& h) { h.x.dictionary = &h.dictionary; }},
                      SchemaCase{"map_of_float", [](HandSchema& h) {
                                   // A map whose child is a float column instead of a struct.
                                   h.top.format = "+m";
                                   h.items[0] = &h.x;
                                 }},
                      SchemaCase{"cycle", [](HandSchema& h) { h.items[0] = &h.top; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImportField, NestingDeeperThanTheLimitIsRejected) {
  // A chain of lists ending in a float leaf. From levels[0], the leaf is kMaxNestingDepth + 1
  // steps down, and from levels[1] exactly kMaxNestingDepth.
  std::vector<ArrowSchema> levels(kMaxNestingDepth + 2);
  std::vector<ArrowSchema*> children(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const bool leaf = i + 1 == levels.size();
    children[i] = leaf ? nullptr : &levels[i + 1];
    levels[i] = ArrowSchema{leaf ? "g" : "+l", "", nullptr, 0, leaf ? 0 : 1, leaf ? nullptr : &children[i],
                            nullptr, &HandSchema::no_release, nullptr};
  }
  EXPECT_FALSE(import_field(levels[0]).has_value());
  EXPECT_TRUE(import_field(levels[1]).has_value());  // the leaf exactly at the limit
}

// ---------------------------------------------------------------------------------------------
// Array import

TEST(ImportArray, ViewsASlicedStructThroughItsColumns) {
  // A struct of 4 elements at offset 1 whose x column is itself a struct at offset 1.
  std::vector<OwnedArray> inner;
  inner.push_back(testing::float64_array({0, 1, 2, 3, 4, 5, 6}));
  OwnedArray x_struct = testing::struct_array(6, std::move(inner));
  // x_struct spans 6 of its 7 values starting at index 1, and top is then sliced from index 1 as
  // well.
  x_struct.offset = 1;
  OwnedArray y = testing::float64_array({10, 11, 12, 13, 14});
  y.buffers[0] = testing::bitmap({true, true, false, true, true});
  y.null_count = 1;
  std::vector<OwnedArray> columns;
  columns.push_back(std::move(x_struct));
  columns.push_back(std::move(y));
  OwnedArray top = testing::struct_array(4, std::move(columns));
  top.offset = 1;
  const DataType type = struct_type({make_field("x", struct_type({testing::float_field("v")})), testing::float_field("y")});

  ArrowArray raw{};
  export_array(std::move(top), &raw);
  auto imported = import_array(UniqueArray(&raw), type);
  ASSERT_TRUE(imported.has_value());
  const ArrayView& view = imported->view();
  ASSERT_EQ(view.length, 4);
  const ArrayView& v = view.children[0].children[0];
  const ArrayView& ys = view.children[1];
  EXPECT_EQ(v.length, 4);
  EXPECT_EQ(v.values<double>()[0], 2.0);  // struct offset 1 + x offset 1 + element 0
  // y is read through top's offset 1, so its first element is 11.
  EXPECT_EQ(ys.values<double>()[0], 11.0);
  // Bitmap bit 2 is the null, and it shows as element 1 because view indexes start at the slice.
  EXPECT_FALSE(ys.is_valid(1));
  // The one null lies inside the slice [1, 5), so the count is 1.
  EXPECT_EQ(ys.null_count, 1);
}

// Breaks one member of an exported List<Struct<x, y>> of two lines (5 and 3 points).
struct ArrayCase {
  const char* name;
  std::function<void(ArrowArray& list)> mutate;
};

// values_of returns the Struct<x, y> child of the list, and column returns one of its columns.
ArrowArray& values_of(ArrowArray& list) { return *list.children[0]; }
ArrowArray& column(ArrowArray& list, int i) { return *values_of(list).children[i]; }

template <typename T>
T* mutable_buffer(const ArrowArray& array, int index) {
  // The exported buffers are const in the C struct; casting the constness away lets a case corrupt
  // offsets in place.
  return const_cast<T*>(static_cast<const T*>(array.buffers[index]));
}

// These live at namespace scope because a mutated exported array keeps pointers to them until its
// release runs.
std::vector<std::uint8_t> g_all_valid_bits = testing::bitmap({true, true});
std::vector<std::uint8_t> g_one_null_bits = testing::bitmap({true, false});
ArrowArray g_dictionary{};

class ImportArrayRejects : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ImportArrayRejects, MalformedArrayIsReleasedOnce) {
  ExportedInput input(make_field("lines", xy_list_type()),
                      xy_lists({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{5, 5}, {6, 5}, {6, 6}}}));
  // The input is two lists of 5 and 3 points, so the offsets are {0, 5, 8} and each column has 8
  // values.
  GetParam().mutate(input.array);
  int releases = 0;
  count_releases(input.array, releases);
  const auto imported = import_array(take_over(&input.array), xy_list_type());
  EXPECT_FALSE(imported.has_value());
  // A rejected array must still be released by the import, exactly once, leaving the caller's
  // struct marked released.
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(input.array.release, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportArrayRejects,
    ::testing::Values(
        ArrayCase{"negative_length", [](ArrowArray& a) { a.length = -1; }},
        ArrayCase{"negative_offset", [](ArrowArray& a) { a.offset = -1; }},
        ArrayCase{"offset_overflow", [](ArrowArray& a) { column(a, 0).offset = std::numeric_limits<std::int64_t>::max(); }},
        ArrayCase{"null_count_above_length", [](ArrowArray& a) { a.null_count = 3; }},
        ArrayCase{"null_count_below_minus_one", [](ArrowArray& a) { a.null_count = -2; }},
        ArrayCase{"nulls_without_bitmap", [](ArrowArray& a) { a.null_count = 1; }},
        ArrayCase{"null_count_disagrees_with_bitmap", [](ArrowArray& a) {
                    a.buffers[0] = g_one_null_bits.data();
                    a.null_count = 0;
                  }},
        ArrayCase{"three_buffers", [](ArrowArray& a) { a.n_buffers = 3; }},
        ArrayCase{"one_buffer", [](ArrowArray& a) { a.n_buffers = 1; }},
        ArrayCase{"null_buffers_array", [](ArrowArray& a) { a.buffers = nullptr; }},
        ArrayCase{"null_offsets", [](ArrowArray& a) { a.buffers[1] = nullptr; }},
        ArrayCase{"null_x_values", [](ArrowArray& a) { column(a, 0).buffers[1] = nullptr; }},
        ArrayCase{"no_children", [](ArrowArray& a) { a.n_children = 0; }},
        ArrayCase{"null_children_array", [](ArrowArray& a) { a.children = nullptr; }},
        ArrayCase{"null_child", [](ArrowArray& a) { values_of(a).children[1] = nullptr; }},
        ArrayCase{"struct_missing_column", [](ArrowArray& a) { values_of(a).n_children = 1; }},
        ArrayCase{"dictionary", [](ArrowArray& a) { column(a, 1).dictionary = &g_dictionary; }},
        ArrayCase{"offsets_decrease", [](ArrowArray& a) { mutable_buffer<std::int32_t>(a, 1)[1] = 9; }},
        ArrayCase{"first_offset_negative", [](ArrowArray& a) { mutable_buffer<std::int32_t>(a, 1)[0] = -1; }},
        ArrayCase{"last_offset_past_values", [](ArrowArray& a) { mutable_buffer<std::int32_t>(a, 1)[2] = 9; }},
        ArrayCase{"slice_past_offsets_of_values", [](ArrowArray& a) { values_of(a).length = 7; }},
        ArrayCase{"column_shorter_than_struct", [](ArrowArray& a) { column(a, 1).length = 7; }},
        ArrayCase{"column_offset_past_its_values", [](ArrowArray& a) {
                    column(a, 0).offset = 1;
                    column(a, 0).length = 7;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixed-width level whose offset and length put the end of its values just inside or just past
// PTRDIFF_MAX bytes. The values are never read by the import, so one byte stands for the buffer.
struct AddressRangeCase {
  const char* name;
  const char* format;
  std::int64_t offset;
  std::int64_t length;
  bool imported;
};

class ImportArrayAddressRange : public ::testing::TestWithParam<AddressRangeCase> {};

TEST_P(ImportArrayAddressRange, EndsWithinPtrdiffMaxBytes) {
  const AddressRangeCase& c = GetParam();
  const auto type = parse_format(c.format);
  ASSERT_TRUE(type.has_value());
  // The import never reads values, so one static byte is enough as a buffer whatever the claimed
  // length.
  static const std::uint8_t value = 0;
  const void* buffers[2] = {nullptr, &value};
  // ArrowArray members in order: length, null_count, offset, n_buffers, n_children, buffers,
  // children, dictionary, release, private_data. The release only marks the struct released.
  ArrowArray raw{c.length, 0, c.offset, 2, 0, buffers, nullptr, nullptr, [](ArrowArray* a) { a->release = nullptr; },
                 nullptr};
  EXPECT_EQ(import_array(UniqueArray(&raw), *type).has_value(), c.imported);
}

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportArrayAddressRange,
    ::testing::Values(AddressRangeCase{"float64_last_offset", "g", kInt64Max / 8, 0, true},
                      AddressRangeCase{"float64_offset_past", "g", kInt64Max / 8 + 1, 0, false},
                      AddressRangeCase{"float64_one_element_past", "g", kInt64Max / 8, 1, false},
                      AddressRangeCase{"float64_offset_times_width_overflows", "g", kInt64Max / 2, 0, false},
                      AddressRangeCase{"float64_last_length", "g", 0, kInt64Max / 8, true},
                      AddressRangeCase{"float64_length_past", "g", 0, kInt64Max / 8 + 1, false},
                      AddressRangeCase{"int32_last_offset", "i", kInt64Max / 4, 0, true},
                      AddressRangeCase{"int32_length_past", "i", 1, kInt64Max / 4, false},
                      AddressRangeCase{"boolean_counts_bits", "b", kInt64Max - 1, 1, true},
                      AddressRangeCase{"fixed_size_binary_last_offset", "w:3", kInt64Max / 3, 0, true},
                      AddressRangeCase{"fixed_size_binary_offset_past", "w:3", kInt64Max / 3 + 1, 0, false},
                      AddressRangeCase{"decimal256_last_offset", "d:10,2,256", kInt64Max / 32, 0, true},
                      AddressRangeCase{"decimal256_one_element_past", "d:10,2,256", kInt64Max / 32, 1, false},
                      AddressRangeCase{"interval_month_day_nano_past", "tin", kInt64Max / 16, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImportArray, ReleasedArrayIsRejectedWithoutARelease) {
  ExportedInput input(make_field("lines", xy_list_type()), xy_lists({{{0, 0}, {1, 0}}}));
  // The copy keeps the producer's callback so that the test can free the export after the import
  // refuses it.
  ArrowArray saved = input.array;
  input.array.release = nullptr;
  EXPECT_FALSE(import_array(take_over(&input.array), xy_list_type()).has_value());
  EXPECT_EQ(input.array.private_data, nullptr);  // zeroed by the take-over
  saved.release(&saved);                          // the export is still ours to free
}

TEST(ImportArray, AcceptsNullsCountedOrUnknownAndReleasesOnce) {
  ExportedInput input(make_field("lines", xy_list_type()), xy_lists({{{0, 0}, {1, 0}}, {{2, 2}, {3, 3}}}));
  input.array.buffers[0] = g_one_null_bits.data();
  // With an unknown null count, the import counts the bitmap's single cleared bit.
  input.array.null_count = -1;  // unknown: counted from the bitmap
  int releases = 0;
  count_releases(input.array, releases);
  {
    const auto imported = import_array(take_over(&input.array), xy_list_type());
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->view().null_count, 1);
    EXPECT_TRUE(imported->view().is_valid(0));
    EXPECT_FALSE(imported->view().is_valid(1));
    // The release runs only when the imported owner is destroyed at the end of this scope.
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST(ImportArray, FixedSizeListNeedsSizeTimesLengthValues) {
  const DataType type = fixed_size_list_type(make_field("xy", primitive_type(TypeId::Float64), false), 2);
  // Three lists of size 2 need 6 child values, so the child length of 5 is rejected.
  for (const std::int64_t values_length : {5, 6}) {
    OwnedArray fsl{3, 0, 0, {std::monostate{}}, {}};
    fsl.children.push_back(testing::float64_array({0, 1, 2, 3, 4, 5}));
    fsl.children[0].length = values_length;
    ArrowArray raw{};
    export_array(std::move(fsl), &raw);
    EXPECT_EQ(import_array(UniqueArray(&raw), type).has_value(), values_length == 6) << values_length;
  }
}

TEST(ImportArray, EmptyListMayOmitItsOffsets) {
  OwnedArray empty = testing::list_array<std::int32_t>({0}, testing::struct_array(0, {}));
  empty.children[0].children.push_back(testing::float64_array({}));
  empty.children[0].children.push_back(testing::float64_array({}));
  // Dropping the offsets buffer is accepted only because the list has no elements, and the view
  // then reports a null offsets pointer.
  empty.buffers[1] = std::monostate{};
  ArrowArray raw{};
  export_array(std::move(empty), &raw);
  const auto imported = import_array(UniqueArray(&raw), xy_list_type());
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->view().offsets<std::int32_t>(), nullptr);
}

TEST(ImportArray, Utf8OffsetsAreChecked) {
  const DataType utf8 = primitive_type(TypeId::Utf8);
  const auto import_with = [&](std::vector<std::int32_t> offsets, bool with_data) {
    OwnedArray strings{static_cast<std::int64_t>(offsets.size()) - 1, 0, 0, {}, {}};
    strings.buffers.emplace_back(std::monostate{});
    strings.buffers.emplace_back(std::move(offsets));
    if (with_data) strings.buffers.emplace_back(std::vector<std::uint8_t>{'a', 'b', 'c'});
    else strings.buffers.emplace_back(std::monostate{});
    ArrowArray raw{};
    export_array(std::move(strings), &raw);
    return import_array(UniqueArray(&raw), utf8).has_value();
  };
  // Three bytes cover offsets up to 3. {0, 0} with no data is one empty string, so no data buffer
  // is needed. {0, 2} without data is rejected, as are decreasing and negative offsets.
  EXPECT_TRUE(import_with({0, 1, 3}, true));
  EXPECT_TRUE(import_with({0, 0}, false));
  EXPECT_FALSE(import_with({0, 3, 1}, true));
  EXPECT_FALSE(import_with({-1, 3}, true));
  EXPECT_FALSE(import_with({0, 2}, false));
}

// ---------------------------------------------------------------------------------------------
// Owners

// A producer's struct whose release callback counts its calls and marks the struct released.
template <typename Struct>
struct CountedStruct {
  // Static per struct type, so each test instantiation counts its own callback calls. make resets
  // the count.
  static inline int releases = 0;
  // Its address marks private_data so tests can check that ownership moves carry it along.
  static inline int payload = 0;  // what private_data points at

  static Struct make() {
    releases = 0;
    Struct made{};
    made.private_data = &payload;
    made.release = [](Struct* self) {
      ++releases;
      self->release = nullptr;
    };
    return made;
  }
};

template <typename Struct>
class UniqueStructOwnership : public ::testing::Test {};

using OwnedStructs = ::testing::Types<ArrowArray, ArrowSchema>;
TYPED_TEST_SUITE(UniqueStructOwnership, OwnedStructs);

TYPED_TEST(UniqueStructOwnership, TakingOverLeavesTheSourceReleasedAndReleasesOnce) {
  using Counted = CountedStruct<TypeParam>;
  TypeParam source = Counted::make();
  {
    // Construction takes the struct over and marks the source released.
    UniqueStruct<TypeParam> owner(&source);
    EXPECT_EQ(source.release, nullptr);
    EXPECT_FALSE(owner.released());
    EXPECT_EQ(owner.get().private_data, &Counted::payload);
    // The released source cannot make a second owner of the same callback.
    const UniqueStruct<TypeParam> second(&source);
    // A second owner built from the already released source holds nothing and will never call the
    // callback.
    EXPECT_TRUE(second.released());
    UniqueStruct<TypeParam> moved(std::move(owner));
    EXPECT_TRUE(owner.released());
    EXPECT_EQ(Counted::releases, 0);
  }
  // Three owners existed, but only the one that received the move released the struct.
  EXPECT_EQ(Counted::releases, 1);
}

TYPED_TEST(UniqueStructOwnership, MoveToHandsTheReleaseOn) {
  using Counted = CountedStruct<TypeParam>;
  TypeParam source = Counted::make();
  TypeParam handed_on{};
  {
    UniqueStruct<TypeParam> owner(&source);
    // move_to passes the struct and its callback on, so the owner's destruction releases nothing.
    owner.move_to(&handed_on);
    EXPECT_TRUE(owner.released());
  }
  EXPECT_EQ(Counted::releases, 0);
  ASSERT_NE(handed_on.release, nullptr);
  handed_on.release(&handed_on);
  EXPECT_EQ(Counted::releases, 1);
}

// ---------------------------------------------------------------------------------------------
// Export

TEST(ExportArray, ChildrenMovedOutAreNotReleasedTwice) {
  ArrowArray raw{};
  export_array(xy_lists({{{0, 0}, {1, 1}}}), &raw);
  // A consumer moves a child out by copying its struct and clearing the release in the original
  // slot. The parent's release must then skip that child.
  ArrowArray moved = *raw.children[0];  // a consumer may move a child out
  raw.children[0]->release = nullptr;
  int releases = 0;
  count_releases(moved, releases);
  raw.release(&raw);
  EXPECT_EQ(releases, 0);
  moved.release(&moved);
  EXPECT_EQ(releases, 1);
}

TEST(ExportDataType, TopLevelHasNoNameMetadataOrFlags) {
  ArrowSchema schema{};
  // Exporting a bare data type leaves the top level without a name, metadata or flags, while the
  // list child gets the name item and is nullable.
  ASSERT_TRUE(export_data_type(xy_list_type(TypeId::LargeList), &schema));
  EXPECT_STREQ(schema.format, "+L");
  EXPECT_STREQ(schema.name, "");
  EXPECT_EQ(schema.metadata, nullptr);
  EXPECT_EQ(schema.flags, 0);
  EXPECT_STREQ(schema.children[0]->name, "item");
  EXPECT_EQ(schema.children[0]->flags, ARROW_FLAG_NULLABLE);
  auto field = import_field(schema);
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->type, xy_list_type(TypeId::LargeList));
  // Takes the exported schema over so that its release runs when the test ends.
  UniqueSchema owner(&schema);
}

}  // namespace
}  // namespace ringloom::formats
