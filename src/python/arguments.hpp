// Binding of a call's arguments to parameters, and the conversion of each argument, with the
// messages Python callers see.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"

namespace ringloom::python {

// A function's parameters: all positional-or-keyword, the first `required` of them required.
struct Signature {
  const char* function;
  std::span<const char* const> parameters;
  std::size_t required;
};

// Binds positional `args` (a tuple) and keyword `kwargs` (a dict or NULL) to the parameters.
// Returns one borrowed object per parameter, NULL where the parameter was not given. Raises
// TypeError (throws PythonErrorPending) for, in this order: too many positional arguments, each
// keyword in dict order that is unknown or names a parameter already given by position, and the
// missing required parameters (all named in one message).
std::vector<PyObject*> bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs);

// Conversions. Each raises (throws PythonErrorPending) with the exception a Python caller sees.
// A NumPy ndarray (or subclass), one-dimensional, dtype equivalent to `element`; else TypeError
// "'{type}' object is not an instance of 'ndarray'". Only holds the array (see HeldArray): where its
// values are is left to array_view_now.
HeldArray convert_array(PyObject* value, ArrayElement element, const char* parameter);
// The view of a held array at this moment, once every argument is converted. When Python code that
// ran since the conversion left the array something convert_array refuses (another shape or
// dtype), raises the TypeError of convert_array with the processing note of its parameter.
ArrayView array_view_now(const HeldArray& held);
// A Python bool, or a NumPy bool scalar (by its truth value); else TypeError naming 'bool'.
bool convert_bool(PyObject* value);
// CPython's float conversion (float, int, __float__, __index__); its error unchanged.
double convert_real(PyObject* value);
// An int (bool included) or an __index__ value read as a C long, then 0 to 255, else OverflowError
// "out of range integral type conversion attempted".
std::uint8_t convert_stride(PyObject* value);
// A str (or subclass) in its UTF-8 form; TypeError naming 'str' for other types; CPython's
// UnicodeEncodeError for strings without a UTF-8 form.
std::string convert_text(PyObject* value);

// Adds the note "while processing '{name}'" to the pending exception where the exception has
// add_note (CPython 3.11 and later); a failing add_note leaves the exception as it was.
void add_processing_note(const char* name);

// Runs `convert` on `value` and, when it raises, adds the processing note for `name`.
template <typename Convert>
auto convert_argument(const char* name, PyObject* value, Convert&& convert) {
  try {
    return convert(value);
  } catch (const PythonErrorPending&) {
    add_processing_note(name);
    throw;
  }
}

}  // namespace ringloom::python
