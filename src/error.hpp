// The one error type of the library, the result wrapper, and the fault type.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace ringloom {

// The variant order is the variant number the C ABI maps to status codes.
enum class ErrorKind : std::uint8_t {
  InvalidArgumentType = 0,  // field, expected, actual
  InvalidGeometry = 1,      // reason
  InvalidBufferShape = 2,   // reason
  UnsupportedOptionCombination = 3,
  TopologyFailure = 4,
  InternalInvariantViolation = 5,
  ArrowError = 6,  // one unnamed text
  NullPointer = 7,
  Panic = 8,
};

// A value of one of the nine error kinds. Only InvalidArgumentType uses field/expected/actual; the
// other kinds carry their one text in `text` (the `reason`, or the unnamed text).
struct PolygonizeError {
  ErrorKind kind = ErrorKind::Panic;
  std::string text;
  std::string field;
  std::string expected;
  std::string actual;

  static PolygonizeError invalid_argument_type(std::string field, std::string expected, std::string actual);
  static PolygonizeError with_text(ErrorKind kind, std::string text);

  friend bool operator==(const PolygonizeError&, const PolygonizeError&) = default;
};

// The name of a variant exactly as the debug text writes it ("InvalidGeometry", ...).
const char* error_kind_name(ErrorKind kind);

// Writes the debug text of `error` into `sink`: the single-line form, or the multi-line form when
// `alternate` is set. Returns false when the sink failed; writing stops at the first failure.
bool write_error_debug(std::ostream& sink, const PolygonizeError& error, bool alternate = false);

// The single-line debug text, the error's only text form.
std::string error_debug_text(const PolygonizeError& error);

// Either a value or a PolygonizeError. Errors are values at the boundaries of the engine.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(PolygonizeError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  const PolygonizeError& error() const { return std::get<1>(state_); }
  PolygonizeError&& take_error() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, PolygonizeError> state_;
};

// Success with no value.
struct Unit {};
using Status = Result<Unit>;

// A broken internal invariant. It ends the call: every entry point's fault guard catches it (together
// with any other exception) and reports it the way that entry point reports faults.
class Fault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws Fault with `message` unless `condition` holds.
inline void check_invariant(bool condition, const char* message) {
  if (!condition) throw Fault(message);
}

}  // namespace ringloom
