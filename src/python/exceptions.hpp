// The module's exception classes, the conversion of errors and faults into Python exceptions, and
// the boundary every Python entry point runs inside.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <string>
#include <string_view>

#include "error.hpp"
#include "python/error_mapping.hpp"
#include "python/py_ref.hpp"

namespace ringloom::python {

// The class object of one of the four module classes (borrowed; it lives until the process ends).
// Each class sits in a process-wide cell, created on first need (see once.hpp for how threads wait)
// with PyErr_NewExceptionWithDoc("ringloom_core.<Name>", no doc, Exception, no dict), so every
// module object, also after a re-import, holds the very same classes. If CPython refuses to create
// it, this throws Fault "Failed to initialize new exception type.". Needs the interpreter lock.
PyObject* exception_class(PythonClass which);

// Sets `error` as the pending Python exception (class and message of map_error; the instance's
// args is the one-element tuple of the message) and throws PythonErrorPending.
[[noreturn]] void raise_error(PolygonizeError error);

// Sets an exception of `python_class` with `message` pending and throws PythonErrorPending.
[[noreturn]] void raise_as(PyObject* python_class, std::string_view message);

// Sets the fault exception pending: an instance of ringloom_core.NativeFault (derived from
// BaseException, not Exception) with `message`. Any exception pending before is dropped. A failure
// while doing so ends the process.
void set_fault_exception(std::string_view message);

// Runs `body` (returning a new reference or NULL with a Python exception pending) as the boundary
// of a Python entry point: a PythonErrorPending becomes NULL with its exception kept; a
// std::bad_alloc becomes NULL with MemoryError pending (running out of memory is no fault of the
// code); a Fault or any other C++ exception becomes NULL with the fault exception carrying the
// exception's text (or a fixed text when it has none). No C++ exception leaves this function.
template <typename Body>
PyObject* entry_boundary(Body&& body) noexcept;

namespace detail {
void set_fault_from_current_exception() noexcept;
}

template <typename Body>
PyObject* entry_boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (const PythonErrorPending&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (...) {
    detail::set_fault_from_current_exception();
    return nullptr;
  }
}

}  // namespace ringloom::python
