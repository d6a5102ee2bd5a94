// Which Python exception each PolygonizeError becomes, and with which message. Plain C++ (no Python
// headers), so the table can be tested without an interpreter.
#pragma once

#include <string>

#include "error.hpp"

namespace ringloom::python {

// The Python class an error is raised as: the module's four classes and three built-ins.
enum class PythonClass {
  PolygonizeTypeError,
  PolygonizeGeometryError,
  PolygonizeOptionsError,
  PolygonizeTopologyError,
  RuntimeError,
  ValueError,
  MemoryError,
};

struct MappedError {
  PythonClass python_class;
  std::string message;  // the carried text, unchanged: nothing prefixed, quoted or escaped
};

// InvalidArgumentType and InvalidBufferShape -> PolygonizeTypeError; InvalidGeometry ->
// PolygonizeGeometryError; UnsupportedOptionCombination -> PolygonizeOptionsError; TopologyFailure ->
// PolygonizeTopologyError; InternalInvariantViolation and Panic -> RuntimeError, except the Panic of
// an engine run that ran out of memory (is_out_of_memory) -> MemoryError; ArrowError and
// NullPointer -> ValueError. InvalidArgumentType reads
// "Invalid argument type for {field}: expected {expected}, got {actual}"; every other kind its text.
MappedError map_error(PolygonizeError error);

}  // namespace ringloom::python
