// The shared body of the C exports, its status mapping and its fault guard.
#pragma once

#include <ringloom/ringloom.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "options.hpp"
#include "formats/arrow_c_data.hpp"
#include "formats/utf8.hpp"

namespace ringloom::ffi {

// The status code of an error variant: InvalidBufferShape 5, InvalidArgumentType 6, InvalidGeometry
// 7, TopologyFailure 8, UnsupportedOptionCombination 9, InternalInvariantViolation 10, ArrowError
// 11, NullPointer and Panic 12.
std::int32_t status_for_error(ErrorKind kind);

// The option record of polygonize_ffi: the caller's three flags (nonzero is true, diagnostics from
// report_mode) and snap grid size; every other member at its entry-point default.
PolygonizerOptions options_from_record(const PolygonizeFfiOptions& record);

// Whether the options document is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF): the one decoder of the library decides.
using formats::is_valid_utf8;

// How the body hands its output over. The exports use kOutputExport; the seam lets tests see the
// paths of a failing export.
struct OutputExport {
  void (*array)(formats::OwnedArray array, ArrowArray* out);
  bool (*schema)(const formats::DataType& type, ArrowSchema* out);
};
inline constexpr OutputExport kOutputExport{&formats::export_array, &formats::export_data_type};

// The body shared by both exports: null checks (1), schema import (2, in_array untouched), take-over
// of in_array (zeroed; released exactly once before returning, on every path, unwinding included),
// array import (2), polygonize_arrow (5 to 12 by variant), array export into out_array, schema export
// into out_schema (4 when it fails, out_array then filled), 0. in_schema is only read. `failure`,
// when given, receives the error behind a status of 5 to 12 (the exports pass none: no text crosses
// the C boundary; tests and the fuzz targets look at it).
std::int32_t polygonize_ffi_internal(ArrowArray* in_array, const ArrowSchema* in_schema, ArrowArray* out_array,
                                     ArrowSchema* out_schema, PolygonizerOptions options,
                                     const OutputExport& output = kOutputExport, PolygonizeError* failure = nullptr);

// The bodies of polygonize_ffi and polygonize_with_options_ffi, without their fault guard: the
// options (1 when the record is null, or the document null, not UTF-8 or not readable), then
// polygonize_ffi_internal.
std::int32_t polygonize_ffi_body(ArrowArray* in_array, const ArrowSchema* in_schema, ArrowArray* out_array,
                                 ArrowSchema* out_schema, const PolygonizeFfiOptions* options,
                                 PolygonizeError* failure = nullptr);
std::int32_t polygonize_with_options_body(ArrowArray* in_array, const ArrowSchema* in_schema, ArrowArray* out_array,
                                          ArrowSchema* out_schema, const char* options_json, std::size_t options_len,
                                          PolygonizeError* failure = nullptr);

// Runs `body` (returning a status) and turns any fault that escapes it into 99. A fault while the
// fault itself is being discarded ends the process.
template <typename Body>
std::int32_t guard_c_boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return RINGLOOM_STATUS_FAULT;
  }
}

}  // namespace ringloom::ffi
