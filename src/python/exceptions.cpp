/*
 * Creates the module's exception classes on first need and turns engine errors and C++ exceptions
 * into pending Python exceptions. raise_error passes an error through map_error, gets the class
 * object from exception_class and sets it through raise_as, which throws PythonErrorPending for
 * entry_boundary to turn into NULL. Each class lives in a process-wide cell, so all module objects
 * share it. set_fault_exception replaces whatever is pending with a NativeFault, and
 * set_fault_from_current_exception feeds it the text of the C++ exception being handled.
 */
#include "python/exceptions.hpp"

#include <atomic>
#include <exception>
#include <mutex>

#include "python/once.hpp"

namespace ringloom::python {
namespace {

constexpr const char* kNoTextFaultMessage = "the native code of ringloom_core faulted without a message";
constexpr const char* kFaultDoc =
    "Raised when the native code of ringloom_core faults.\n\n"
    "Like SystemExit, it derives from BaseException, not Exception, so that ordinary handlers for\n"
    "Exception let it pass.";

// One lazily created class. `object` stays null until fill_once stores the class, and the mutex is
// handed to fill_once together with it.
struct ClassCell {
  explicit ClassCell(const char* name) : qualified_name(name) {}
  const char* qualified_name;
  std::atomic<PyObject*> object{nullptr};
  std::mutex mutex;
};

// The index order is the one exception_class uses: 0 type, 1 geometry, 2 options, 3 topology.
ClassCell g_module_classes[4] = {
    ClassCell("ringloom_core.PolygonizeTypeError"),
    ClassCell("ringloom_core.PolygonizeGeometryError"),
    ClassCell("ringloom_core.PolygonizeOptionsError"),
    ClassCell("ringloom_core.PolygonizeTopologyError"),
};
// NativeFault is reached only through set_fault_exception, with its own doc and BaseException as
// its base, and never through exception_class.
ClassCell g_fault_class("ringloom_core.NativeFault");

PyObject* class_in_cell(ClassCell& cell, const char* doc, PyObject* base) {
  return fill_once(cell.object, cell.mutex, [&] {
    PyObject* made = PyErr_NewExceptionWithDoc(cell.qualified_name, doc, base, nullptr);
    if (made == nullptr) {
      // CPython's own error is dropped, so the Fault thrown next is the only report of the
      // refusal.
      PyErr_Clear();
      throw Fault("Failed to initialize new exception type.");
    }
    return made;  // the cell keeps this reference for the life of the process
  });
}

PyRef message_object(std::string_view message) {
  // Core texts are UTF-8; a stray invalid byte must not turn the error into a decoding error.
  return PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
}

}  // namespace

PyObject* exception_class(PythonClass which) {
  switch (which) {
    case PythonClass::PolygonizeTypeError: return class_in_cell(g_module_classes[0], nullptr, PyExc_Exception);
    case PythonClass::PolygonizeGeometryError:
      return class_in_cell(g_module_classes[1], nullptr, PyExc_Exception);
    case PythonClass::PolygonizeOptionsError:
      return class_in_cell(g_module_classes[2], nullptr, PyExc_Exception);
    case PythonClass::PolygonizeTopologyError:
      return class_in_cell(g_module_classes[3], nullptr, PyExc_Exception);
    case PythonClass::RuntimeError: return PyExc_RuntimeError;
    case PythonClass::ValueError: return PyExc_ValueError;
    case PythonClass::MemoryError: return PyExc_MemoryError;
  }
  return PyExc_RuntimeError;
}

void raise_as(PyObject* python_class, std::string_view message) {
  PyRef text = message_object(message);
  PyErr_SetObject(python_class, text.get());
  throw PythonErrorPending{};
}

void raise_error(PolygonizeError error) {
  MappedError mapped = map_error(std::move(error));
  raise_as(exception_class(mapped.python_class), mapped.message);
}

void set_fault_exception(std::string_view message) {
  // Cleared first, so creating the class on first use and setting the fault both start with no
  // exception pending.
  PyErr_Clear();
  try {
    PyObject* fault_class = class_in_cell(g_fault_class, kFaultDoc, PyExc_BaseException);
    PyRef text = message_object(message);
    PyErr_SetObject(fault_class, text.get());
  } catch (...) {
    // The fault cannot be reported as a Python exception any more, so the process is ended
    // instead.
    Py_FatalError("ringloom_core: a fault occurred while reporting a fault");
  }
}

namespace detail {

// The bare rethrow recovers the exception that is currently being handled. This must therefore be
// called only from inside a catch handler, as entry_boundary's catch (...) does; called anywhere
// else, the rethrow calls std::terminate.
void set_fault_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    // An empty what() is replaced by the fixed text, so the fault's message is never empty.
    const std::string_view what = e.what();
    set_fault_exception(what.empty() ? std::string_view(kNoTextFaultMessage) : what);
  } catch (...) {
    set_fault_exception(kNoTextFaultMessage);
  }
}

}  // namespace detail
}  // namespace ringloom::python
