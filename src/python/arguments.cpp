/*
 * Binds the positional and keyword arguments of a Python call to a signature's slots, with
 * CPython-style TypeError messages, and converts the bound objects to bool, double, a byte stride,
 * text or held arrays. Every failure leaves an exception on the Python error indicator and throws
 * PythonErrorPending, so the C++ stack unwinds while the error stays pending. add_processing_note
 * appends a "while processing" note, naming the given name, to a pending exception.
 */
#include "python/arguments.hpp"

#include <optional>
#include <string>

namespace ringloom::python {
namespace {

[[noreturn]] void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PythonErrorPending{};
}

// The UTF-8 text of a str object.
std::string utf8_of(PyObject* text) {
  // The bytes are copied with their explicit length, so embedded NUL characters survive.
  PyRef bytes = PyRef::steal(PyUnicode_AsUTF8String(text));
  char* data = nullptr;
  Py_ssize_t length = 0;
  check_status(PyBytes_AsStringAndSize(bytes.get(), &data, &length));
  return std::string(data, static_cast<std::size_t>(length));
}

std::string attribute_text(PyObject* object, const char* attribute) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, attribute));
  // An attribute that is not a str gives an empty string.
  if (!PyUnicode_Check(value.get())) return {};
  return utf8_of(value.get());
}

// TypeError "'{qualified type name}' object is not an instance of '{target}'", or for None
// "'None' is not an instance of '{target}'".
[[noreturn]] void raise_type_mismatch(PyObject* value, const char* target) {
  if (value == Py_None) raise_type_error(std::string("'None' is not an instance of '") + target + "'");
  const std::string type_name = attribute_text(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__qualname__");
  raise_type_error("'" + type_name + "' object is not an instance of '" + target + "'");
}

bool is_numpy_bool_scalar(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  // Matches the type by module and name, without importing numpy; both names are accepted.
  if (attribute_text(type, "__module__") != "numpy") return false;
  const std::string name = attribute_text(type, "__name__");
  return name == "bool_" || name == "bool";
}

std::string quoted_list(const std::vector<const char*>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For two names this gives 'a' and 'b'; for three it gives 'a', 'b', and 'c'.
    if (i > 0) list += (names.size() == 2) ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    list += std::string("'") + names[i] + "'";
  }
  return list;
}

}  // namespace

std::vector<PyObject*> bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs) {
  const std::string function = signature.function;
  const std::size_t count = signature.parameters.size();
  // A null slot means the argument was not given.
  std::vector<PyObject*> bound(count, nullptr);

  const auto given = static_cast<std::size_t>(PyTuple_Size(args));
  if (given > count) {
    raise_type_error(function + "() takes from " + std::to_string(signature.required) + " to " +
                     std::to_string(count) + " positional arguments but " + std::to_string(given) +
                     (given == 1 ? " was" : " were") + " given");
  }
  // PyTuple_GetItem and PyDict_Next return borrowed references, so `bound` stays valid only while
  // args and kwargs live.
  for (std::size_t i = 0; i < given; ++i) bound[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      std::size_t match = count;
      // A non-str key skips the search, so it is reported as unexpected with an empty name.
      for (std::size_t i = 0; i < count && PyUnicode_Check(key); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, signature.parameters[i]) == 0) {
          match = i;
          break;
        }
      }
      if (match == count) {
        const std::string name = PyUnicode_Check(key) ? utf8_of(key) : std::string();
        raise_type_error(function + "() got an unexpected keyword argument '" + name + "'");
      }
      // A dict cannot repeat a key, so this only catches a keyword that names a slot already
      // filled by a positional argument.
      if (bound[match] != nullptr) {
        raise_type_error(function + "() got multiple values for argument '" + signature.parameters[match] + "'");
      }
      bound[match] = value;
    }
  }

  std::vector<const char*> missing;
  // Only the first `required` slots are checked, since required parameters come before the
  // optional ones.
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (bound[i] == nullptr) missing.push_back(signature.parameters[i]);
  }
  if (!missing.empty()) {
    raise_type_error(function + "() missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument: " : "arguments: ") + quoted_list(missing));
  }
  return bound;
}

HeldArray convert_array(PyObject* value, ArrayElement element, const char* parameter) {
  if (!is_array_of(value, element)) raise_type_mismatch(value, "ndarray");
  return HeldArray{PyRef::borrow(value), element, parameter};
}

ArrayView array_view_now(const HeldArray& held) {
  // When no current view is available, the converter passed to convert_argument always raises the
  // ndarray mismatch.
  if (std::optional<ArrayView> view = current_view(held)) return *view;
  return convert_argument(held.parameter, held.array.get(), [](PyObject* value) -> ArrayView {
    raise_type_mismatch(value, "ndarray");
  });
}

bool convert_bool(PyObject* value) {
  // A Python bool is a singleton, so a pointer comparison is enough; an int such as 1 is rejected.
  if (PyBool_Check(value)) return value == Py_True;
  if (is_numpy_bool_scalar(value)) {
    // PyObject_IsTrue returns -1 on failure, and check_status sees that before the truth value is
    // used.
    const int truth = PyObject_IsTrue(value);
    check_status(truth);
    return truth == 1;
  }
  raise_type_mismatch(value, "bool");
}

double convert_real(PyObject* value) {
  const double result = PyFloat_AsDouble(value);
  // -1.0 is also a valid result, so only a pending error marks a failure.
  if (result == -1.0 && PyErr_Occurred()) throw PythonErrorPending{};
  return result;
}

std::uint8_t convert_stride(PyObject* value) {
  long number = 0;
  if (PyLong_Check(value)) {
    number = PyLong_AsLong(value);
  } else {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    number = PyLong_AsLong(index.get());
  }
  if (number == -1 && PyErr_Occurred()) throw PythonErrorPending{};
  // Python ints outside 0..255 (for example 300, or a real -1 that set no error) raise
  // OverflowError.
  if (number < 0 || number > 255) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw PythonErrorPending{};
  }
  return static_cast<std::uint8_t>(number);
}

std::string convert_text(PyObject* value) {
  if (!PyUnicode_Check(value)) raise_type_mismatch(value, "str");
  return utf8_of(value);
}

void add_processing_note(const char* name) {
  // Fetching clears the error indicator so that add_note can run. The same exception is restored
  // afterwards, whether or not a note was added.
  FetchedException pending = FetchedException::fetch();
  if (pending.value && PyObject_HasAttrString(pending.value.get(), "add_note")) {
    const std::string note = std::string("while processing '") + name + "'";
    PyRef result = PyRef::adopt(PyObject_CallMethod(pending.value.get(), "add_note", "s", note.c_str()));
    // A failing add_note only clears its own error, so the original exception comes back
    // unchanged.
    if (!result) PyErr_Clear();
  }
  pending.restore();
}

}  // namespace ringloom::python
