/*
 * Builds error values and writes their debug text. The text follows the shape of each kind: three
 * named fields for InvalidArgumentType; one unnamed text for ArrowError, NullPointer and Panic; a
 * single `reason` field for every other kind. write_error_debug does all the formatting and checks
 * the sink after each step. error_debug_text runs it in single-line form into a string stream.
 */
#include "error.hpp"

#include <sstream>

#include "formats/text_escape.hpp"

namespace ringloom {

PolygonizeError PolygonizeError::invalid_argument_type(std::string field, std::string expected,
                                                       std::string actual) {
  PolygonizeError e;
  e.kind = ErrorKind::InvalidArgumentType;
  e.field = std::move(field);
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

PolygonizeError PolygonizeError::with_text(ErrorKind kind, std::string text) {
  PolygonizeError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgumentType: return "InvalidArgumentType";
    case ErrorKind::InvalidGeometry: return "InvalidGeometry";
    case ErrorKind::InvalidBufferShape: return "InvalidBufferShape";
    case ErrorKind::UnsupportedOptionCombination: return "UnsupportedOptionCombination";
    case ErrorKind::TopologyFailure: return "TopologyFailure";
    case ErrorKind::InternalInvariantViolation: return "InternalInvariantViolation";
    case ErrorKind::ArrowError: return "ArrowError";
    case ErrorKind::NullPointer: return "NullPointer";
    case ErrorKind::Panic: return "Panic";
  }
  // Reached only for a value outside the nine enumerators, which the switch does not cover. Such a
  // value is named Panic.
  return "Panic";
}

bool write_error_debug(std::ostream& sink, const PolygonizeError& error, bool alternate) {
  auto ok = [&sink] { return !sink.fail(); };
  sink << error_kind_name(error.kind);
  if (!ok()) return false;

  // These three kinds print as a tuple. Panic with text x gives Panic("x") on one line, or Panic(
  // then the quoted text on an indented line with a trailing comma, then ), in the alternate form.
  const bool tuple_variant = error.kind == ErrorKind::ArrowError || error.kind == ErrorKind::NullPointer ||
                             error.kind == ErrorKind::Panic;
  if (tuple_variant) {
    sink << (alternate ? "(\n    " : "(");
    if (!ok() || !formats::write_debug_quoted(sink, error.text)) return false;
    sink << (alternate ? ",\n)" : ")");
    return ok();
  }

  // Holds at most three entries: the three of InvalidArgumentType, otherwise reason alone. They
  // point into `error`, which outlives the loop.
  std::pair<const char*, const std::string*> fields[3];
  std::size_t count = 0;
  if (error.kind == ErrorKind::InvalidArgumentType) {
    fields[count++] = {"field", &error.field};
    fields[count++] = {"expected", &error.expected};
    fields[count++] = {"actual", &error.actual};
  } else {
    fields[count++] = {"reason", &error.text};
  }
  // Single-line form: InvalidGeometry { reason: "..." }. The alternate form puts each field on its
  // own four-space-indented line ending with a comma, and closes with }.
  sink << (alternate ? " {\n" : " { ");
  for (std::size_t i = 0; i < count; ++i) {
    if (alternate) {
      sink << "    " << fields[i].first << ": ";
    } else {
      if (i > 0) sink << ", ";
      sink << fields[i].first << ": ";
    }
    if (!ok() || !formats::write_debug_quoted(sink, *fields[i].second)) return false;
    if (alternate) sink << ",\n";
    if (!ok()) return false;
  }
  sink << (alternate ? "}" : " }");
  return ok();
}

std::string error_debug_text(const PolygonizeError& error) {
  std::ostringstream out;
  write_error_debug(out, error, false);
  return std::move(out).str();
}

}  // namespace ringloom
