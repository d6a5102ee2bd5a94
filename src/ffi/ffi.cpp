// The C exports of the library.
#include <ringloom/ringloom.h>

#include <string_view>
#include <utility>
#include <variant>

#include "arrow_api/arrow_api.hpp"
#include "ffi/ffi_internal.hpp"
#include "formats/geoarrow.hpp"

namespace ringloom::ffi {

// NullPointer and Panic share one status code, so a C caller cannot tell them apart. The `failure`
// output of the bodies still can.
std::int32_t status_for_error(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgumentType: return RINGLOOM_STATUS_INVALID_ARGUMENT_TYPE;
    case ErrorKind::InvalidGeometry: return RINGLOOM_STATUS_INVALID_GEOMETRY;
    case ErrorKind::InvalidBufferShape: return RINGLOOM_STATUS_INVALID_BUFFER_SHAPE;
    case ErrorKind::UnsupportedOptionCombination: return RINGLOOM_STATUS_UNSUPPORTED_OPTION_COMBINATION;
    case ErrorKind::TopologyFailure: return RINGLOOM_STATUS_TOPOLOGY_FAILURE;
    case ErrorKind::InternalInvariantViolation: return RINGLOOM_STATUS_INTERNAL_INVARIANT_VIOLATION;
    case ErrorKind::ArrowError: return RINGLOOM_STATUS_ARROW_ERROR;
    case ErrorKind::NullPointer:
    case ErrorKind::Panic: return RINGLOOM_STATUS_NULL_POINTER_OR_PANIC;
  }
  // Reached only for a value outside the enumerators; it gets the shared NullPointer/Panic status.
  return RINGLOOM_STATUS_NULL_POINTER_OR_PANIC;
}

// report_mode drives both diagnostics flags. Any nonzero value turns diagnostics on and selects
// report mode; zero turns both off, whatever the defaults hold.
PolygonizerOptions options_from_record(const PolygonizeFfiOptions& record) {
  PolygonizerOptions options;  // the defaults are the entry points' values
  options.node_input = record.node_input != 0;
  options.snap_grid_size = record.snap_grid_size;
  options.extract_only_polygonal = record.extract_only_polygonal != 0;
  options.diagnostics.enabled = record.report_mode != 0;
  options.diagnostics.report_mode = record.report_mode != 0;
  return options;
}

std::int32_t polygonize_ffi_internal(ArrowArray* in_array, const ArrowSchema* in_schema, ArrowArray* out_array,
                                     ArrowSchema* out_schema, PolygonizerOptions options,
                                     const OutputExport& output, PolygonizeError* failure) {
  // All four pointers are checked before anything is read or taken, so a bad call leaves every
  // struct as the caller gave it.
  if (in_array == nullptr || in_schema == nullptr || out_array == nullptr || out_schema == nullptr)
    return RINGLOOM_STATUS_BAD_ARGUMENT;
  // The schema is imported before the array is taken over. If the schema fails, in_array still
  // belongs to the caller, who must still release it.
  std::optional<formats::Field> field = formats::import_field(*in_schema);
  if (!field) return RINGLOOM_STATUS_IMPORT_FAILED;

  // From here on the input is ours and is released exactly once, on every path.
  formats::UniqueArray input = formats::take_over(in_array);
  // import_array consumes the owner, so a failed import releases the input on this side and not
  // the caller's.
  std::optional<formats::ImportedArray> imported = formats::import_array(std::move(input), field->type);
  if (!imported) return RINGLOOM_STATUS_IMPORT_FAILED;

  // The engine reads a view that borrows the input's buffers. `imported` keeps them alive until
  // this function returns.
  Result<formats::OwnedArray> polygons = arrow_api::polygonize_arrow(imported->view(), *field, std::move(options));
  if (!polygons.ok()) {
    // The error is copied out before the status is chosen. The exports pass null here and see only
    // the status.
    if (failure != nullptr) *failure = polygons.error();
    return status_for_error(polygons.error().kind);
  }

  // The array is handed over before the schema is exported. If the schema export then fails, the
  // caller holds a filled out_array and must release it.
  output.array(std::move(polygons).value(), out_array);
  if (!output.schema(formats::polygon_data_type(), out_schema)) return RINGLOOM_STATUS_SCHEMA_EXPORT_FAILED;
  return RINGLOOM_STATUS_OK;
}

std::int32_t polygonize_ffi_body(ArrowArray* in_array, const ArrowSchema* in_schema, ArrowArray* out_array,
                                 ArrowSchema* out_schema, const PolygonizeFfiOptions* options,
                                 PolygonizeError* failure) {
  // A null record gives the bad-argument status; it is not treated as a fault.
  if (options == nullptr) return RINGLOOM_STATUS_BAD_ARGUMENT;
  return polygonize_ffi_internal(in_array, in_schema, out_array, out_schema, options_from_record(*options),
                                 kOutputExport, failure);
}

std::int32_t polygonize_with_options_body(ArrowArray* in_array, const ArrowSchema* in_schema, ArrowArray* out_array,
                                          ArrowSchema* out_schema, const char* options_json, std::size_t options_len,
                                          PolygonizeError* failure) {
  if (options_json == nullptr) return RINGLOOM_STATUS_BAD_ARGUMENT;
  // The document is taken by pointer and length, not as a NUL-terminated string. A zero length
  // with a non-null pointer yields an empty document, which goes on to the parser.
  const std::string_view text(options_json, options_len);
  if (!is_valid_utf8(text)) return RINGLOOM_STATUS_BAD_ARGUMENT;
  auto parsed = parse_options_json(text);
  // Only the options alternative of the parse result is used. Any other alternative maps to the
  // bad-argument status, so no parse detail reaches the C caller.
  auto* options = std::get_if<PolygonizerOptions>(&parsed);
  if (options == nullptr) return RINGLOOM_STATUS_BAD_ARGUMENT;
  return polygonize_ffi_internal(in_array, in_schema, out_array, out_schema, std::move(*options), kOutputExport,
                                 failure);
}

}  // namespace ringloom::ffi

extern "C" {

RINGLOOM_API int32_t polygonize_ffi(struct ArrowArray* in_array, const struct ArrowSchema* in_schema,
                                    struct ArrowArray* out_array, struct ArrowSchema* out_schema,
                                    const PolygonizeFfiOptions* options) {
  using namespace ringloom::ffi;
  // The lambda captures by reference and runs inside the guard. Any exception from building the
  // options, importing, running the engine or exporting becomes the fault status.
  return guard_c_boundary([&] { return polygonize_ffi_body(in_array, in_schema, out_array, out_schema, options); });
}

RINGLOOM_API int32_t polygonize_with_options_ffi(struct ArrowArray* in_array, const struct ArrowSchema* in_schema,
                                                 struct ArrowArray* out_array, struct ArrowSchema* out_schema,
                                                 const char* options_json, size_t options_len) {
  using namespace ringloom::ffi;
  return guard_c_boundary([&] {
    return polygonize_with_options_body(in_array, in_schema, out_array, out_schema, options_json, options_len);
  });
}

// Does nothing with its argument. The exported array and schema are freed through their own
// release callbacks.
RINGLOOM_API void polygonize_result_free(void* ignored) { (void)ignored; }

}  // extern "C"
