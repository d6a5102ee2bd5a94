// The few NumPy C API operations this binding needs. Only numpy_api.cpp includes NumPy's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/py_ref.hpp"

namespace ringloom::python {

enum class ArrayElement { Float64, UInt32 };

// A held one-dimensional NumPy array: a strong reference for the whole call and where its values
// are. `data` may only be read when `contiguous_and_aligned` is true or `size` is 0.
struct ArrayView {
  PyRef array;
  const void* data = nullptr;
  std::size_t size = 0;
  bool contiguous_and_aligned = false;
};

// Loads NumPy's array API table on first use in the process (from numpy._core.multiarray, else
// numpy.core.multiarray) and checks that the running NumPy can serve a module built against
// NumPy 2 headers. The first caller lets the interpreter lock go while it waits for the loader.
// Failure is a Fault whose message begins "Failed to access NumPy array API capsule".
void ensure_numpy_api();

// Fills `out` and returns true when `value` is a NumPy ndarray (subclasses too) with exactly one
// dimension and a dtype equivalent to `element` (PyArray_EquivTypes, so byte-swapped dtypes are
// refused); else returns false and leaves `out` alone. Loads the API first. Never copies.
bool view_array(PyObject* value, ArrayElement element, ArrayView& out);

// Hands `values` to NumPy as a new one-dimensional, C-contiguous, writeable array without copying:
// the array's base is a capsule that owns the buffer and frees it when the array dies.
PyRef owned_array(std::vector<double> values);
PyRef owned_array(std::vector<std::uint32_t> values);

}  // namespace ringloom::python
