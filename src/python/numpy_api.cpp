#include "python/numpy_api.hpp"

// Built against NumPy 2 headers; the lowest running NumPy served is 1.15. Accessors only: dtype
// fields such as the element size changed place between NumPy 1 and 2 and are never read here.
#define PY_ARRAY_UNIQUE_SYMBOL ringloom_numpy_api_table
#define NO_IMPORT_ARRAY
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NPY_TARGET_VERSION NPY_1_15_API_VERSION
#include <numpy/arrayobject.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "error.hpp"
#include "python/once.hpp"

// The table the NumPy header macros call through. Written once, inside the loader below, before
// g_api_cell publishes it.
void** PyArray_API = nullptr;
int PyArray_RUNTIME_VERSION = 0;

namespace ringloom::python {
namespace {

std::atomic<void**> g_api_cell{nullptr};
std::mutex g_api_mutex;

constexpr const char* kCapsuleFailure = "Failed to access NumPy array API capsule";

// The pending exception's text (its str()), with the exception cleared.
std::string take_pending_text() {
  FetchedException pending = FetchedException::fetch();
  std::string text = "unknown error";
  if (pending.value) {
    PyRef as_str = PyRef::adopt(PyObject_Str(pending.value.get()));
    PyRef utf8 = PyRef::adopt(as_str ? PyUnicode_AsUTF8String(as_str.get()) : nullptr);
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (utf8 && PyBytes_AsStringAndSize(utf8.get(), &bytes, &length) == 0) {
      text.assign(bytes, static_cast<std::size_t>(length));
    }
    PyErr_Clear();
  }
  return text;
}

// The _ARRAY_API capsule of the first of NumPy's multiarray modules that imports and has one.
PyRef find_api_capsule() {
  std::string failure;
  for (const char* module_name : {"numpy._core.multiarray", "numpy.core.multiarray"}) {
    PyObject* module = PyImport_ImportModule(module_name);
    if (module == nullptr) {
      failure = take_pending_text();
      continue;
    }
    PyObject* capsule = PyObject_GetAttrString(module, "_ARRAY_API");
    Py_DECREF(module);
    if (capsule == nullptr) {
      failure = take_pending_text();
      continue;
    }
    return PyRef::steal(capsule);
  }
  throw Fault(std::string(kCapsuleFailure) + ": " + failure);
}

void** load_api_table() {
  PyRef capsule = find_api_capsule();
  if (!PyCapsule_CheckExact(capsule.get())) throw Fault(std::string(kCapsuleFailure) + ": _ARRAY_API is not a capsule");
  void** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
  if (table == nullptr) {
    throw Fault(std::string(kCapsuleFailure) + ": " + take_pending_text());
  }
  // The capsule belongs to NumPy's extension module, which is never unloaded, so the table outlives
  // the capsule reference dropped here.
  PyArray_API = table;
  if (NPY_VERSION < PyArray_GetNDArrayCVersion() || NPY_FEATURE_VERSION > PyArray_GetNDArrayCFeatureVersion() ||
      PyArray_GetEndianness() != NPY_CPU_LITTLE) {
    PyArray_API = nullptr;
    throw Fault("The running NumPy cannot serve ringloom_core: its C API version is " +
                std::to_string(PyArray_GetNDArrayCFeatureVersion()) + " (NumPy 1.15 or later is needed)");
  }
  PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
  return table;
}

template <typename T>
void free_owned_buffer(PyObject* capsule) {
  delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "ringloom_core.buffer"));
}

template <typename T>
PyRef owned_array_of(std::vector<T> values, int type_number) {
  ensure_numpy_api();
  auto holder = std::make_unique<std::vector<T>>(std::move(values));
  if (holder->capacity() == 0) holder->reserve(1);  // a NULL data pointer would make NumPy allocate its own
  npy_intp dims[1] = {static_cast<npy_intp>(holder->size())};
  void* data = holder->data();
  PyRef capsule = PyRef::steal(PyCapsule_New(holder.get(), "ringloom_core.buffer", &free_owned_buffer<T>));
  holder.release();  // the capsule owns the buffer now
  PyRef array = PyRef::steal(PyArray_SimpleNewFromData(1, dims, type_number, data));
  // Steals the capsule reference, also when it fails.
  check_status(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()));
  return array;
}

}  // namespace

void ensure_numpy_api() { fill_once(g_api_cell, g_api_mutex, load_api_table); }

bool is_array_of(PyObject* value, ArrayElement element) {
  ensure_numpy_api();
  if (!PyArray_Check(value)) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(value);
  if (PyArray_NDIM(array) != 1) return false;
  PyArray_Descr* have = PyArray_DESCR(array);
  PyArray_Descr* want_raw = PyArray_DescrFromType(element == ArrayElement::Float64 ? NPY_FLOAT64 : NPY_UINT32);
  PyRef want = PyRef::steal(reinterpret_cast<PyObject*>(want_raw));
  return have == want_raw || PyArray_EquivTypes(have, want_raw);
}

std::optional<ArrayView> current_view(const HeldArray& held) {
  if (!is_array_of(held.array.get(), held.element)) return std::nullopt;
  auto* array = reinterpret_cast<PyArrayObject*>(held.array.get());
  ArrayView view;
  view.data = PyArray_DATA(array);
  view.size = static_cast<std::size_t>(PyArray_DIM(array, 0));
  view.contiguous_and_aligned =
      (PyArray_IS_C_CONTIGUOUS(array) || PyArray_IS_F_CONTIGUOUS(array)) && PyArray_ISALIGNED(array);
  return view;
}

PyRef owned_array(std::vector<double> values) { return owned_array_of(std::move(values), NPY_FLOAT64); }

PyRef owned_array(std::vector<std::uint32_t> values) { return owned_array_of(std::move(values), NPY_UINT32); }

}  // namespace ringloom::python
