/*
 * Tests the Arrow entry point of the polygonizer. Inputs are built as OwnedArray values, exported
 * to the C data interface and imported back with a chosen field type. They are then either run
 * through polygonize_arrow or passed only to the segment readers. The cases cover list-of-struct
 * reader errors and column lookup, NaN and Inf handling, and hand-built views that bypass import
 * checks. They also cover GeoArrow line string layout detection, the guard that turns engine
 * faults and allocation failures into TopologyFailure, and how the polygon array builder closes
 * rings.
 */
#include "arrow_api/arrow_api.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "arrow_api/arrow_api_internal.hpp"
#include "arrow_test_support.hpp"
#include "formats/geoarrow.hpp"
#include "utils/parallel.hpp"

namespace ringloom::arrow_api {
namespace {

using formats::ArrayView;
using formats::DataType;
using formats::Field;
using formats::make_field;
using formats::OwnedArray;
using formats::primitive_type;
using formats::TypeId;
using testing::float_field;
using testing::interleaved_field;
using testing::interleaved_lines;
using testing::kLineStringTag;

// Quiet NaN put into coordinates so the readers and build_polygon_array can be checked on values
// that never compare equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exports `data`, imports it with `field`'s type and runs polygonize_arrow.
Result<OwnedArray> run(const Field& field, OwnedArray data) {
  // Round-tripping through the C struct makes every input pass the same import validation as a
  // caller's data before polygonize_arrow sees it.
  ArrowArray raw{};
  formats::export_array(std::move(data), &raw);
  auto imported = formats::import_array(formats::UniqueArray(&raw), field.type);
  EXPECT_TRUE(imported.has_value());
  // An import failure is already recorded by EXPECT_TRUE; returning a Panic error as well keeps
  // the caller's result checks meaningful.
  if (!imported) return PolygonizeError::with_text(ErrorKind::Panic, "import failed");
  return polygonize_arrow(imported->view(), field, PolygonizerOptions{});
}

// Segments read from `field` / `data` (the engine is not run).
Result<std::vector<Line3D>> segments_of(const Field& field, OwnedArray data) {
  ArrowArray raw{};
  formats::export_array(std::move(data), &raw);
  auto imported = formats::import_array(formats::UniqueArray(&raw), field.type);
  if (!imported) return PolygonizeError::with_text(ErrorKind::Panic, "import failed");
  std::vector<Line3D> segments;
  // The GeoArrow line string reader is tried first, and the generic list reader only sees layouts
  // that as_linestring_array does not accept.
  Status read = [&]() -> Status {
    if (const auto lines = formats::as_linestring_array(imported->view(), field))
      return process_linestring_array(*lines, segments);
    return process_list_array(imported->view(), segments);
  }();
  // take_error moves the reader's error into the Result so the test sees the reader's own kind and
  // text.
  if (!read.ok()) return read.take_error();
  return segments;
}

// One ring around the unit square: five points, with the last repeating the first.
std::vector<std::vector<std::pair<double, double>>> kSquare = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}};

TEST(PolygonizeArrow, SquareGivesOneClosedCounterClockwisePolygon) {
  auto result = run(make_field("lines", testing::xy_list_type()), testing::xy_lists(kSquare));
  ASSERT_TRUE(result.ok()) << error_debug_text(result.error());
  OwnedArray& polygons = result.value();
  EXPECT_EQ(polygons.length, 1);
  // Output layout: polygons hold a list of rings, each ring a list of a struct whose children are
  // the x and y columns, and buffers[1] of a column is its values.
  const auto& rings = polygons.children[0];
  const auto& xs = std::get<std::vector<double>>(rings.children[0].children[0].buffers[1]);
  const auto& ys = std::get<std::vector<double>>(rings.children[0].children[1].buffers[1]);
  // The ring comes back in input order (0,0) → (1,0) → (1,1) → (0,1) → (0,0), which is
  // counter-clockwise and closed.
  EXPECT_EQ(xs, (std::vector<double>{0, 1, 1, 0, 0}));
  EXPECT_EQ(ys, (std::vector<double>{0, 0, 1, 1, 0}));
}

// ---------------------------------------------------------------------------------------------
// Reader errors

struct ReaderCase {
  const char* name;
  std::vector<Field> columns;
  std::string expected;  // debug text of the error
};

class ListReaderErrors : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ListReaderErrors, Reports) {
  const auto& c = GetParam();
  std::vector<OwnedArray> columns;
  for (const Field& column : c.columns) {
    // Each column gets two values matching its declared type. Any other type, Utf8 here, gets two
    // empty strings: no validity bitmap, offsets {0, 0, 0} and an empty data buffer.
    if (column.type.id == TypeId::Int32) columns.push_back(testing::int32_array({0, 1}));
    else if (column.type.id == TypeId::Float64) columns.push_back(testing::float64_array({0, 1}));
    else columns.push_back(OwnedArray{2, 0, 0, {std::monostate{}, std::vector<std::int32_t>{0, 0, 0}, std::vector<std::uint8_t>{}}, {}});
  }
  const Field field = make_field(
      "lines", formats::list_type(TypeId::List, make_field("item", formats::struct_type(c.columns))));
  // A single list holding both struct rows, with offsets {0, 2}, so the reader reaches the struct
  // checks.
  auto result = run(field, testing::list_array<std::int32_t>({0, 2}, testing::struct_array(2, std::move(columns))));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(error_debug_text(result.error()), c.expected);
}

const Field kInt32X = make_field("x", primitive_type(TypeId::Int32));
const Field kUtf8Y = make_field("y", primitive_type(TypeId::Utf8));

// only_int_x shows that a missing y is reported before x's type is checked. int32_x_named_late
// shows that x is found by name, not by position, because it is the second column there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListReaderErrors,
    ::testing::Values(
        ReaderCase{"no_column", {}, "InvalidBufferShape { reason: \"Struct missing 'x' column\" }"},
        ReaderCase{"only_x", {float_field("x")}, "InvalidBufferShape { reason: \"Struct missing 'y' column\" }"},
        ReaderCase{"only_int_x", {kInt32X}, "InvalidBufferShape { reason: \"Struct missing 'y' column\" }"},
        ReaderCase{"int32_x",
                   {kInt32X, float_field("y")},
                   "InvalidArgumentType { field: \"x\", expected: \"Float64\", actual: \"Int32\" }"},
        ReaderCase{"utf8_y",
                   {float_field("x"), kUtf8Y},
                   "InvalidArgumentType { field: \"y\", expected: \"Float64\", actual: \"Utf8\" }"},
        ReaderCase{"int32_x_named_late",
                   {float_field("y"), kInt32X},
                   "InvalidArgumentType { field: \"x\", expected: \"Float64\", actual: \"Int32\" }"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values 0, 1, 3 in the lone y column give points (0,0), (1,1), (3,3), which form two segments.
// The second segment runs from (1,1) to (3,3), so start.x and start.y are both 1.
TEST(ListReader, SingleColumnNamedYServesAsBothColumns) {
  const Field field = make_field(
      "lines", formats::list_type(TypeId::List, make_field("item", formats::struct_type({float_field("y")}))));
  std::vector<OwnedArray> columns;
  columns.push_back(testing::float64_array({0, 1, 3}));
  auto segments = segments_of(field, testing::list_array<std::int32_t>({0, 3}, testing::struct_array(3, std::move(columns))));
  ASSERT_TRUE(segments.ok());
  ASSERT_EQ(segments.value().size(), 2u);
  EXPECT_EQ(segments.value()[1].start.x, 1.0);
  EXPECT_EQ(segments.value()[1].start.y, 1.0);
  EXPECT_EQ(segments.value()[1].end.x, 3.0);
}

TEST(ListReader, NonListInputIsArrowErrorNamingTypeAndField) {
  // A plain Float64 column fails both readers. The error text embeds the type and the full field,
  // including its metadata, in debug form.
  const Field field = make_field("values", primitive_type(TypeId::Float64), false, {{"k", "v"}});
  auto result = run(field, testing::float64_array({1, 2}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::ArrowError);
  EXPECT_EQ(result.error().text,
            "Failed to convert input array to LineStringArray and fallback failed. DataType: Float64, Field: Field { "
            "name: \"values\", data_type: Float64, nullable: false, metadata: {\"k\": \"v\"} }.");
}

TEST(ListReader, NaNFailsOnlyInsideASegment) {
  const Field field = make_field("lines", testing::xy_list_type());
  // The NaN sits in a one-point list, which yields no segment and therefore no error. The second
  // list yields the single segment (0,0)–(1,1).
  auto single = segments_of(field, testing::xy_lists({{{kNaN, 0}}, {{0, 0}, {1, 1}}}));
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single.value().size(), 1u);
  auto pair = segments_of(field, testing::xy_lists({{{0, 0}, {0, std::numeric_limits<double>::infinity()}}}));
  ASSERT_FALSE(pair.ok());
  EXPECT_EQ(error_debug_text(pair.error()),
            "InvalidGeometry { reason: \"NaN or Inf coordinates detected in list array\" }");
  // The largest finite values pass.
  auto big = segments_of(field, testing::xy_lists({{{0, 0}, {std::numeric_limits<double>::max(), -1e308}}}));
  EXPECT_TRUE(big.ok());
}

TEST(ListReader, NullSlotsOfColumnsAreReadAsStored) {
  // Marking x[1] as null does not hide the stored value: the segment still ends at x = 2.
  OwnedArray data = testing::xy_lists({{{0, 0}, {2, 3}}});
  OwnedArray& x = data.children[0].children[0];
  x.buffers[0] = testing::bitmap({true, false});
  x.null_count = 1;
  auto segments = segments_of(make_field("lines", testing::xy_list_type()), std::move(data));
  ASSERT_TRUE(segments.ok());
  ASSERT_EQ(segments.value().size(), 1u);
  EXPECT_EQ(segments.value()[0].end.x, 2.0);
}

// Offsets the import would reject reach the reader only when a view is built by hand; the reader
// still answers them with its own errors.
struct HandList {
  // A LargeList of Struct<x, y> over four coordinates, with its view pointing straight into these
  // members. The view holds raw pointers into this object, so a HandList must stay where it was
  // built.
  DataType type = testing::xy_list_type(TypeId::LargeList);
  std::vector<std::int64_t> offsets;
  std::vector<double> xs{0, 1, 1, 0};
  std::vector<double> ys{0, 0, 1, 1};
  ArrayView view;

  explicit HandList(std::vector<std::int64_t> o) : offsets(std::move(o)) {
    ArrayView x{&type.children[0].type.children[0].type, 4, 0, 0, {nullptr, xs.data()}, {}};
    ArrayView y{&type.children[0].type.children[1].type, 4, 0, 0, {nullptr, ys.data()}, {}};
    ArrayView values{&type.children[0].type, 4, 0, 0, {nullptr}, {x, y}};
    // The list count is one less than the number of offsets.
    view = ArrayView{&type, static_cast<std::int64_t>(offsets.size()) - 1, 0, 0, {nullptr, offsets.data()}, {values}};
  }
};

TEST(ListReader, HandBuiltOffsets) {
  const auto read = [](std::vector<std::int64_t> offsets) {
    HandList hand(std::move(offsets));
    std::vector<Line3D> segments;
    Status status = process_list_array(hand.view, segments);
    return status.ok() ? std::to_string(segments.size()) : status.error().text;
  };
  // {0, 4, 2}: the first list has 4 vertices and gives 3 segments, while the second list runs from
  // 4 down to 2 and is skipped. {0, 2, -1} fails only on the second list's end. {4, 5} fails even
  // though a one-vertex list would give no segment, because its start already equals the
  // coordinate count of 4.
  EXPECT_EQ(read({0, 4, 2}), "3");  // a decreasing offset skips its list
  EXPECT_EQ(read({-1, 2}), "Invalid start offset: it cannot be converted to an unsigned index");
  EXPECT_EQ(read({0, 2, -1}), "Invalid end offset: it cannot be converted to an unsigned index");
  EXPECT_EQ(read({4, 5}), "Offset out of bounds for x/y coordinate arrays");  // one vertex, past the end
}

// ---------------------------------------------------------------------------------------------
// GeoArrow line strings

TEST(LineStringReader, InterleavedReadsXAndYOfEachCoordinate) {
  // XYZM: coordinate k holds values 4k .. 4k + 3; the first geometry is null.
  OwnedArray data = interleaved_lines(4, {0, 2, 5}, 5);
  data.buffers[0] = testing::bitmap({false, true});
  data.null_count = 1;
  auto segments = segments_of(interleaved_field("xyzm", 4), std::move(data));
  ASSERT_TRUE(segments.ok()) << error_debug_text(segments.error());
  ASSERT_EQ(segments.value().size(), 2u);
  // Geometry 1 covers coordinates 2..4. Coordinate 2 starts at value 8, so the first segment
  // starts at (8, 9), and coordinate 4 starts at 16. z stays 0 instead of 18, so only x and y are
  // taken from the interleaved values.
  EXPECT_EQ(segments.value()[0].start.x, 8.0);
  EXPECT_EQ(segments.value()[0].start.y, 9.0);
  EXPECT_EQ(segments.value()[1].end.x, 16.0);
  EXPECT_EQ(segments.value()[1].end.z, 0.0);
}

TEST(LineStringReader, NaNIsReportedWithTheLineStringText) {
  OwnedArray data = interleaved_lines(2, {0, 2}, 2);
  // With two dimensions, the flat values are x0, y0, x1, y1, so index 3 is the y of the second
  // coordinate.
  std::get<std::vector<double>>(data.children[0].children[0].buffers[1])[3] = kNaN;
  auto segments = segments_of(interleaved_field("xy", 2), std::move(data));
  ASSERT_FALSE(segments.ok());
  EXPECT_EQ(segments.error().text, "NaN or Inf coordinates detected in LineStringArray");
}

struct LayoutCase {
  const char* name;
  Field field;
  bool geoarrow;
};

class LineStringLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LineStringLayouts, AcceptedOnlyWhenTheLayoutIsGeoArrow) {
  const Field& field = GetParam().field;
  const DataType& coords = field.type.children[0].type;
  // Two coordinates in whichever shape the field declares: a fixed-size list gets 2 × size values,
  // and a struct gets one two-element column per child.
  OwnedArray coord_array{2, 0, 0, {std::monostate{}}, {}};
  if (coords.id == TypeId::FixedSizeList) {
    coord_array.children.push_back(testing::float64_array(std::vector<double>(2 * coords.fixed_size, 1.0)));
  } else {
    for (std::size_t i = 0; i < coords.children.size(); ++i) coord_array.children.push_back(testing::float64_array({1, 2}));
  }
  ArrowArray raw{};
  formats::export_array(testing::list_array<std::int32_t>({0, 2}, std::move(coord_array)), &raw);
  auto imported = formats::import_array(formats::UniqueArray(&raw), field.type);
  ASSERT_TRUE(imported.has_value());
  // The import must accept every layout. Only recognition as a GeoArrow line string differs from
  // case to case.
  EXPECT_EQ(formats::as_linestring_array(imported->view(), field).has_value(), GetParam().geoarrow);
}

// A list of Struct columns named as given, tagged by default with kLineStringTag.
Field separated_field(std::vector<const char*> names, formats::Metadata metadata = kLineStringTag) {
  std::vector<Field> columns;
  for (const char* name : names) columns.push_back(float_field(name));
  return make_field("geom", formats::list_type(TypeId::List, make_field("vertices", formats::struct_type(std::move(columns)))),
                    true, std::move(metadata));
}

// Keeps the line string tag and adds an extension-metadata entry with the given JSON text.
formats::Metadata with_metadata(const char* json) {
  formats::Metadata metadata = kLineStringTag;
  metadata.emplace_back("ARROW:extension:metadata", json);
  return metadata;
}

// Interleaved layouts are accepted only when the name fits the size, so xyzm with size 3 and the
// name item are refused. Separated layouts accept lon/lat, xyz, xym and any four names, but not x,
// y, q or five columns. Extension metadata must be empty or a single JSON object, and edges must
// not be a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineStringLayouts,
    ::testing::Values(LayoutCase{"xy", interleaved_field("xy", 2), true},
                      LayoutCase{"xyz", interleaved_field("xyz", 3), true},
                      LayoutCase{"xym", interleaved_field("xym", 3), true},
                      LayoutCase{"xyzm_size_3", interleaved_field("xyzm", 3), false},
                      LayoutCase{"item_name", interleaved_field("item", 2), false},
                      LayoutCase{"lon_lat", separated_field({"lon", "lat"}), true},
                      LayoutCase{"xyz_separated", separated_field({"x", "y", "z"}), true},
                      LayoutCase{"xym_separated", separated_field({"x", "y", "m"}), true},
                      LayoutCase{"xyq_separated", separated_field({"x", "y", "q"}), false},
                      LayoutCase{"four_any_names", separated_field({"a", "b", "c", "d"}), true},
                      LayoutCase{"five", separated_field({"a", "b", "c", "d", "e"}), false},
                      LayoutCase{"untagged", separated_field({"x", "y"}, {}), false},
                      LayoutCase{"other_extension", separated_field({"x", "y"}, {{"ARROW:extension:name", "geoarrow.point"}}), false},
                      LayoutCase{"metadata_not_json", separated_field({"x", "y"}, with_metadata("not json")), false},
                      LayoutCase{"metadata_crs", separated_field({"x", "y"}, with_metadata(R"({"crs": {"id": [1, {"a": null}]}, "edges": "spherical"})")), true},
                      LayoutCase{"metadata_edges_number", separated_field({"x", "y"}, with_metadata(R"({"edges": 1})")), false},
                      LayoutCase{"metadata_array", separated_field({"x", "y"}, with_metadata("[]")), false},
                      LayoutCase{"metadata_trailing", separated_field({"x", "y"}, with_metadata("{} {}")), false},
                      LayoutCase{"metadata_empty", separated_field({"x", "y"}, with_metadata("")), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineStringReader, OffsetOutsideTheCoordinatesIsAFault) {
  // A view built by hand, as the import would never accept it.
  const Field field = separated_field({"x", "y"});
  // Offsets {0, 9} over two coordinates. Unlike the list reader, which returns an error status,
  // the line string reader throws Fault here.
  std::vector<std::int32_t> offsets{0, 9};
  std::vector<double> xs{0, 1}, ys{0, 1};
  const DataType& coords = field.type.children[0].type;
  ArrayView x{&coords.children[0].type, 2, 0, 0, {nullptr, xs.data()}, {}};
  ArrayView y{&coords.children[1].type, 2, 0, 0, {nullptr, ys.data()}, {}};
  ArrayView values{&coords, 2, 0, 0, {nullptr}, {x, y}};
  ArrayView view{&field.type, 1, 0, 0, {nullptr, offsets.data()}, {values}};
  const auto lines = formats::as_linestring_array(view, field);
  ASSERT_TRUE(lines.has_value());
  std::vector<Line3D> segments;
  EXPECT_THROW(process_linestring_array(*lines, segments), Fault);
}

// ---------------------------------------------------------------------------------------------
// Engine guard and output

TEST(RunEngineGuarded, FaultsAndErrorsBecomeTopologyFailure) {
  // A thrown Fault becomes TopologyFailure whose text wraps kEngineFaultText, not the "broken"
  // message.
  auto faulted = run_engine_guarded([]() -> Result<PolygonizerResult> { throw Fault("broken"); });
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error().kind, ErrorKind::TopologyFailure);
  EXPECT_EQ(faulted.error().text, std::string("Polygonization error: Panic(\"") + std::string(kEngineFaultText) + "\")");

  // A returned error is wrapped with its debug text, with its quotes escaped once more.
  auto failed = run_engine_guarded([]() -> Result<PolygonizerResult> {
    return PolygonizeError::with_text(ErrorKind::InvalidGeometry, "bad \"ring\"");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "Polygonization error: InvalidGeometry { reason: \"bad \\\"ring\\\"\" }");
}

TEST(RunEngineGuarded, RunningOutOfMemoryBecomesATopologyFailureThatSaysSo) {
  auto starved = run_engine_guarded([]() -> Result<PolygonizerResult> {
    // A bad_alloc thrown in one iteration of the parallel loop reaches the guard and is reported
    // as running out of memory.
    utils::par_for_index(10000, [](std::size_t i) {
      if (i == 1234) throw std::bad_alloc();
    });
    return PolygonizerResult{};
  });
  ASSERT_FALSE(starved.ok());
  EXPECT_EQ(starved.error().kind, ErrorKind::TopologyFailure);  // status 8 at the C boundary
  EXPECT_EQ(starved.error().text, "Polygonization error: Panic(\"the ringloom core ran out of memory\")");
}

TEST(BuildPolygonArray, ClosesOpenRingsAndWritesEmptyExteriorsAsEmptyPolygons) {
  Polygon3D open;
  open.exterior = {{0, 0, 7}, {1, 0, 7}, {1, 1, 7}};
  open.interiors = {{{kNaN, 0, 0}, {0.5, 0.5, 0}, {kNaN, 0, 0}}, {}};
  Polygon3D empty;
  empty.interiors = {{{5, 5, 0}}};  // not written: the exterior is empty
  OwnedArray array = build_polygon_array({open, empty});
  // The first polygon has 3 rings: the exterior and two interiors. The second writes no rings
  // because its exterior is empty, which gives polygon offsets {0, 3, 3}.
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(array.buffers[1]), (std::vector<std::int32_t>{0, 3, 3}));
  const OwnedArray& rings = array.children[0];
  // exterior closed (4), NaN ring closed again since NaN never equals itself (4), empty ring (0)
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(rings.buffers[1]), (std::vector<std::int32_t>{0, 4, 8, 8}));
  const auto& xs = std::get<std::vector<double>>(rings.children[0].children[0].buffers[1]);
  // The open exterior of 3 points is closed by appending its first point, so xs[3] is 0.
  EXPECT_EQ(xs[3], 0.0);
  // The appended closing point of the NaN ring copies its first x, which is NaN.
  EXPECT_TRUE(std::isnan(xs[7]));
}

}  // namespace
}  // namespace ringloom::arrow_api
