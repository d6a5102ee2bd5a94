// Owning handle for Python object references, and the marker for "a CPython call failed".
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace ringloom::python {

// Thrown after a CPython call failed and left its exception pending. The entry boundary
// (exceptions.hpp) catches it and returns NULL to CPython with that exception still set.
struct PythonErrorPending {};

// Owns one strong reference (or none). Moves transfer the reference; destruction releases it.
// Every function of this binding that holds a reference holds it in a PyRef, so early returns and
// C++ exceptions release everything on their way out. Only touch it with the interpreter lock held.
class PyRef {
 public:
  PyRef() = default;
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  // Takes over a new reference returned by CPython; a NULL means the call failed with an exception
  // pending, so it throws PythonErrorPending.
  static PyRef steal(PyObject* object) {
    if (object == nullptr) throw PythonErrorPending{};
    return PyRef(object);
  }
  // Takes over a new reference that may be NULL without an exception pending.
  static PyRef adopt(PyObject* object) { return PyRef(object); }
  // Takes a new reference to a borrowed, non-NULL object.
  static PyRef borrow(PyObject* object) {
    Py_INCREF(object);
    return PyRef(object);
  }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller (for CPython calls that steal it, such as PyTuple_SetItem).
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  void reset(PyObject* object) {
    PyObject* old = std::exchange(object_, object);
    Py_XDECREF(old);
  }
  PyObject* object_ = nullptr;
};

// The pending exception, taken out of the interpreter's error indicator (normalised, with its
// traceback attached) so that it can be looked at or changed and then set pending again.
struct FetchedException {
  PyRef type;
  PyRef value;
  PyRef traceback;

  // Takes the pending exception; all three stay empty when none is pending.
  static FetchedException fetch() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    return {PyRef::adopt(type), PyRef::adopt(value), PyRef::adopt(traceback)};
  }
  // Sets the exception pending again (consumes this record).
  void restore() { PyErr_Restore(type.release(), value.release(), traceback.release()); }
};

// Throws PythonErrorPending when a CPython status call (returning -1 on failure) failed.
inline void check_status(int status) {
  if (status < 0) throw PythonErrorPending{};
}

}  // namespace ringloom::python
