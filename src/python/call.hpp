// The shared body of both Python functions: checks, segment cutting, the guarded engine run and
// the result dict.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>

#include "options.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"

namespace ringloom::python {

// Finds the arrays' values (array_view_now: a held array that Python code made something other than
// a one-dimensional array of its dtype raises its conversion's TypeError), checks the arrays and the
// stride, cuts the segments, runs the engine with `options` under the fault guard, and
// returns the result dict ("flat_coords", "ring_offsets", "polygon_offsets", "flat_line_ids",
// "stride", "polygons", "dangles", "cut_edges", "invalid_rings" and, when the run made them,
// "diagnostics"). Raises (throws PythonErrorPending) with:
//  - TypeError "The given array is not contiguous or is misaligned." for a non-empty array that is
//    neither C- nor Fortran-contiguous, or misaligned;
//  - PolygonizeTypeError for a stride other than 2 or 3, a coordinate count that is not a multiple
//    of it, a line-id count that differs from a non-zero line count, and bad offsets;
//  - RuntimeError with the fixed fault text when the engine faults;
//  - OverflowError when the result has more vertices or rings than the 32-bit offsets can hold;
//  - whatever importing ringloom.types, calling SimplePolygon or json.loads raises.
// Holds the interpreter lock throughout; the worker pool (the engine, segment cutting, flattening)
// never sees a Python object. The arrays' buffers are read only between finding the values and the
// end of the segment cutting, with no Python code in between, and the offsets only once each: a
// caller that writes the arrays during the call (from another thread or process) may get the result
// for the values the call happened to read, or a PolygonizeTypeError, but no read or write out of
// bounds.
PyRef polygonize_internal(const HeldArray& coords, const HeldArray& offsets, std::uint8_t stride,
                          PolygonizerOptions options, const std::optional<HeldArray>& line_ids);

}  // namespace ringloom::python
