/*
 * Turns each engine error into the Python class it is raised as and the message it carries, keyed
 * only on the error's kind. Plain C++ with no interpreter involved; the caller (raise_error) picks
 * the class object and sets the exception.
 */
#include "python/error_mapping.hpp"

#include <utility>

#include "engine_guard.hpp"

namespace ringloom::python {

MappedError map_error(PolygonizeError error) {
  switch (error.kind) {
    case ErrorKind::InvalidArgumentType:
      // This kind is the only one whose text is built, from three fields; for example field
      // "stride", expected "int" and actual "str" give "Invalid argument type for stride: expected
      // int, got str".
      return {PythonClass::PolygonizeTypeError, "Invalid argument type for " + error.field + ": expected " +
                                                    error.expected + ", got " + error.actual};
    case ErrorKind::InvalidBufferShape: return {PythonClass::PolygonizeTypeError, std::move(error.text)};
    case ErrorKind::InvalidGeometry: return {PythonClass::PolygonizeGeometryError, std::move(error.text)};
    case ErrorKind::UnsupportedOptionCombination:
      return {PythonClass::PolygonizeOptionsError, std::move(error.text)};
    case ErrorKind::TopologyFailure: return {PythonClass::PolygonizeTopologyError, std::move(error.text)};
    case ErrorKind::InternalInvariantViolation: return {PythonClass::RuntimeError, std::move(error.text)};
    case ErrorKind::Panic:
      if (is_out_of_memory(error)) return {PythonClass::MemoryError, std::move(error.text)};
      return {PythonClass::RuntimeError, std::move(error.text)};
    case ErrorKind::ArrowError:
    case ErrorKind::NullPointer: return {PythonClass::ValueError, std::move(error.text)};
  }
  // Reached only when error.kind holds a value that none of the cases name; such an error is
  // raised as RuntimeError with its text.
  return {PythonClass::RuntimeError, std::move(error.text)};
}

}  // namespace ringloom::python
