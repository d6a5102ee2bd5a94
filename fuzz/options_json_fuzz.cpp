// libFuzzer target over the options document as both entry points read it: the fuzz bytes are the
// document. The C entry point polygonize_with_options_ffi gets them as they are (it checks UTF-8,
// reads the document and runs the engine over a fixed line-string array); the Python call hands the
// reader a str's UTF-8 form, so valid UTF-8 only, and runs the engine over the same line work
// through its own segment cutting.
//
// Checked on every input: no sanitizer report or leak; the C entry point returns 1 exactly when the
// bytes are not UTF-8 or the reader fails, leaving the input array to the caller, else 0 with a
// polygon array that passes the library's own import, or 8 for a pre-snap too wide for the line work;
// a reader failure message carries its position suffix at a position that can lie in the text
// (column 0 belongs to the empty text alone); the Python path runs the engine without an error and
// finds as many polygons as the C entry point, or refuses the same pre-snap.
#include <ringloom/ringloom.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ffi/ffi_internal.hpp"
#include "fuzz_support.hpp"
#include "options.hpp"
#include "formats/arrow_c_data.hpp"
#include "python/line_work.hpp"
#include "utils/parallel.hpp"

namespace {

namespace formats = ringloom::formats;

// Two squares sharing an edge, a hole in the first, a dangle, two lines crossing the second square
// (so noding changes the result) and a vertex 1e-11 off a corner (so the grid size matters).
const std::vector<std::vector<double>> kLines = {
    {0, 0, 2, 0, 2, 2, 0, 2, 0, 0},
    {2, 0, 4, 0, 4, 2, 2, 2},
    {0.5, 0.5, 0.5, 1.5, 1.5, 1.5, 1.5, 0.5, 0.5, 0.5},
    {4, 2, 5, 3},
    {2.5, -1, 3.5, 3},
    {3.5, -1, 2.5, 3},
    {4, 2 + 1e-11, 4.5, 0.5, 4, 0},
};

// The line work as a GeoArrow line-string array with separated coordinates, exported for one call.
void export_lines(ArrowArray* array, ArrowSchema* schema) {
  std::vector<std::int32_t> offsets{0};
  std::vector<double> xs, ys;
  for (const auto& line : kLines) {
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      xs.push_back(line[i]);
      ys.push_back(line[i + 1]);
    }
    offsets.push_back(static_cast<std::int32_t>(xs.size()));
  }
  const auto vertices = static_cast<std::int64_t>(xs.size());
  formats::OwnedArray columns{vertices, 0, 0, {std::monostate{}}, {}};
  columns.children.push_back(formats::OwnedArray{vertices, 0, 0, {std::monostate{}, std::move(xs)}, {}});
  columns.children.push_back(formats::OwnedArray{vertices, 0, 0, {std::monostate{}, std::move(ys)}, {}});
  formats::OwnedArray lines{static_cast<std::int64_t>(kLines.size()), 0, 0, {std::monostate{}, std::move(offsets)}, {}};
  lines.children.push_back(std::move(columns));

  const formats::DataType float64 = formats::primitive_type(formats::TypeId::Float64);
  const formats::DataType xy = formats::struct_type({formats::make_field("x", float64, false),
                                                     formats::make_field("y", float64, false)});
  const formats::Field field =
      formats::make_field("lines", formats::list_type(formats::TypeId::List, formats::make_field("vertices", xy, false)),
                          true, {{"ARROW:extension:name", "geoarrow.linestring"}});
  formats::export_array(std::move(lines), array);
  if (!formats::export_field(field, schema)) __builtin_trap();
}

// The number of polygons the Python call finds in the same line work with `options`, or none when the
// engine refuses it (InvalidGeometry: a pre-snap too wide for the line work).
std::optional<std::size_t> python_path_polygons(ringloom::PolygonizerOptions options) {
  std::vector<double> coords;
  std::vector<std::uint32_t> offsets;
  for (const auto& line : kLines) {
    offsets.push_back(static_cast<std::uint32_t>(coords.size() / 2));
    coords.insert(coords.end(), line.begin(), line.end());
  }
  if (!ringloom::python::check_stride(coords.size(), 2)) __builtin_trap();
  auto segments = ringloom::python::cut_segments(coords, offsets, 2, {});
  if (!segments) __builtin_trap();
  ringloom::utils::BackgroundWork teardown;
  auto outcome = ringloom::python::run_engine(std::move(options), std::move(segments).value(), teardown);
  if (!outcome) {
    if (outcome.error().kind != ringloom::ErrorKind::InvalidGeometry) __builtin_trap();  // an engine fault
    return std::nullopt;
  }
  return outcome.value().polygons.size();
}

// The reader's failure message must end in " at line {} column {}" with a position in the text.
void check_failure_message(const std::string& message, std::size_t size) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string::npos || at == 0) __builtin_trap();
  unsigned long line = 0;
  unsigned long column = 0;
  if (std::sscanf(message.c_str() + at, " at line %lu column %lu", &line, &column) != 2) __builtin_trap();
  if (line == 0 || column > size || (column == 0) != (size == 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = size == 0 ? "" : reinterpret_cast<const char*>(data);
  const std::string_view text(bytes, size);

  // The Python call's reading: a str's UTF-8 form is always valid UTF-8.
  std::optional<ringloom::PolygonizerOptions> read;
  if (ringloom::ffi::is_valid_utf8(text)) {
    auto result = ringloom::parse_options_json(text);
    if (auto* options = std::get_if<ringloom::PolygonizerOptions>(&result)) {
      read = std::move(*options);
    } else {
      check_failure_message(std::get<ringloom::OptionsJsonError>(result).message, size);
    }
  }

  ArrowArray in_array{};
  ArrowSchema in_schema{};
  export_lines(&in_array, &in_schema);
  const formats::UniqueSchema schema_owner(&in_schema);
  ArrowArray out_array{};
  ArrowSchema out_schema{};
  const std::int32_t status =
      polygonize_with_options_ffi(&in_array, &schema_owner.get(), &out_array, &out_schema, bytes, size);
  if (!read) {
    // Refused before any Arrow pointer is looked at: the input is still the caller's.
    if (status != RINGLOOM_STATUS_BAD_ARGUMENT || in_array.release == nullptr) __builtin_trap();
    in_array.release(&in_array);
    return 0;
  }
  if (in_array.release != nullptr) __builtin_trap();
  // The line work is fixed; only a pre-snap wider than it (the engine refuses one that would make too
  // many segments) makes the engine refuse it, on both paths alike.
  const bool pre_snapping = read->pre_snap_tolerance > 0.0;
  const std::optional<std::size_t> python_polygons = python_path_polygons(std::move(*read));
  if (status == RINGLOOM_STATUS_TOPOLOGY_FAILURE) {
    if (!pre_snapping || python_polygons) __builtin_trap();
    return 0;
  }
  if (status != RINGLOOM_STATUS_OK) __builtin_trap();
  const std::int64_t polygons = ringloom::fuzzing::check_polygon_output(out_array, out_schema);
  if (python_polygons != static_cast<std::size_t>(polygons)) __builtin_trap();
  return 0;
}
