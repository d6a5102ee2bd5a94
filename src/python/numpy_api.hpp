// The few NumPy C API operations this binding needs. Only numpy_api.cpp includes NumPy's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "python/py_ref.hpp"

namespace ringloom::python {

enum class ArrayElement { Float64, UInt32 };

// A NumPy array that passed the type check of one argument (is_array_of), held by a strong
// reference for the whole call. It says nothing about where the values are: Python code that runs
// while it is held (a later argument's __float__ or __index__, a finalizer) may resize the array,
// which frees its buffer, or change its shape or dtype. The values are found only when no Python
// code runs any more, through current_view.
struct HeldArray {
  PyRef array;
  ArrayElement element = ArrayElement::Float64;
  const char* parameter = "";  // the name of the argument it was given as
};

// Where the values of a held array are at one moment. `data` may only be read when
// `contiguous_and_aligned` is true or `size` is 0, and only until the interpreter lock is let go or
// Python code runs: either may change or free the array's buffer.
struct ArrayView {
  const void* data = nullptr;
  std::size_t size = 0;
  bool contiguous_and_aligned = false;
};

// Loads NumPy's array API table on first use in the process (from numpy._core.multiarray, else
// numpy.core.multiarray) and checks that the running NumPy can serve a module built against
// NumPy 2 headers. The first caller lets the interpreter lock go while it waits for the loader.
// Failure is a Fault whose message begins "Failed to access NumPy array API capsule".
void ensure_numpy_api();

// True when `value` is a NumPy ndarray (subclasses too) with exactly one dimension and a dtype
// equivalent to `element` (PyArray_EquivTypes, so byte-swapped dtypes are refused). Loads the API
// first. Never copies.
bool is_array_of(PyObject* value, ArrayElement element);

// The view of `held` now, or nothing when it no longer passes is_array_of. Once the API is loaded
// (as it is for every held array) this runs no Python code and keeps the interpreter lock.
std::optional<ArrayView> current_view(const HeldArray& held);

// Hands `values` to NumPy as a new one-dimensional, C-contiguous, writeable array without copying:
// the array's base is a capsule that owns the buffer and frees it when the array dies.
PyRef owned_array(std::vector<double> values);
PyRef owned_array(std::vector<std::uint32_t> values);

}  // namespace ringloom::python
