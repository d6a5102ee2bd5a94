// The extension module ringloom_core: its definition, its execution step and its two functions.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <variant>

#include "options.hpp"
#include "python/arguments.hpp"
#include "python/call.hpp"
#include "python/exceptions.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"

namespace ringloom::python {
namespace {

// The order of these names is both the positional order and the index into the vector
// bind_arguments returns (bound[0] to bound[7]); the Signature marks the first two as required.
constexpr const char* kPolygonizeParameters[] = {"coords", "offsets", "node", "snap", "extract_only_polygonal",
                                                  "stride", "line_ids", "report_mode"};
// Same layout for polygonize_with_options: bound[0] to bound[4], with coords and offsets required.
constexpr const char* kWithOptionsParameters[] = {"coords", "offsets", "stride", "options_json", "line_ids"};

// The name goes both to convert_argument, for the processing note on a failed conversion, and to
// convert_array, so that a later array_view_now can add the same note.
HeldArray convert_array_argument(const char* name, PyObject* given, ArrayElement element) {
  return convert_argument(name, given, [&](PyObject* v) { return convert_array(v, element, name); });
}

// An absent argument and an explicit None both mean no ids; polygonize_internal then cuts every
// segment with id 0.
std::optional<HeldArray> convert_line_ids(PyObject* given) {
  if (given == nullptr || given == Py_None) return std::nullopt;
  return convert_array_argument("line_ids", given, ArrayElement::UInt32);
}

HeldArray convert_coords(PyObject* given) { return convert_array_argument("coords", given, ArrayElement::Float64); }

HeldArray convert_offsets(PyObject* given) { return convert_array_argument("offsets", given, ArrayElement::UInt32); }

// Only an absent argument (NULL from bind_arguments) takes the fallback; an explicit None goes
// through convert_bool and is refused there.
bool convert_flag(const char* name, PyObject* given, bool fallback) {
  return given == nullptr ? fallback : convert_argument(name, given, convert_bool);
}

// As with the flags, only absence gives 2; None is passed to convert_stride like any other value.
std::uint8_t convert_stride_argument(PyObject* given) {
  return given == nullptr ? 2 : convert_argument("stride", given, convert_stride);
}

PyObject* polygonize(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return entry_boundary([&] {
    // The arguments are converted in parameter order, so when several are bad, the first in this
    // order raises. The arrays are only held here; their values are found inside
    // polygonize_internal, after every conversion has run.
    const auto bound = bind_arguments({"polygonize", kPolygonizeParameters, 2}, args, kwargs);
    HeldArray coords = convert_coords(bound[0]);
    HeldArray offsets = convert_offsets(bound[1]);
    PolygonizerOptions options;  // the record's defaults are the fixed values of this function
    options.node_input = convert_flag("node", bound[2], false);
    // snap overwrites the record's snap_grid_size only when it is given.
    if (bound[3] != nullptr) options.snap_grid_size = convert_argument("snap", bound[3], convert_real);
    options.extract_only_polygonal = convert_flag("extract_only_polygonal", bound[4], false);
    const std::uint8_t stride = convert_stride_argument(bound[5]);
    std::optional<HeldArray> line_ids = convert_line_ids(bound[6]);
    const bool report_mode = convert_flag("report_mode", bound[7], false);
    // The one report_mode flag sets both diagnostic settings.
    options.diagnostics.enabled = report_mode;
    options.diagnostics.report_mode = report_mode;
    // release hands the new reference to entry_boundary, which returns it to CPython.
    return polygonize_internal(coords, offsets, stride, std::move(options), line_ids).release();
  });
}

PyObject* polygonize_with_options(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return entry_boundary([&] {
    const auto bound = bind_arguments({"polygonize_with_options", kWithOptionsParameters, 2}, args, kwargs);
    HeldArray coords = convert_coords(bound[0]);
    HeldArray offsets = convert_offsets(bound[1]);
    const std::uint8_t stride = convert_stride_argument(bound[2]);
    std::optional<std::string> document;
    // Absent or None leaves no document, and the record's defaults stand.
    if (bound[3] != nullptr && bound[3] != Py_None) document = convert_argument("options_json", bound[3], convert_text);
    std::optional<HeldArray> line_ids = convert_line_ids(bound[4]);

    PolygonizerOptions options;  // without a document: the record's defaults
    if (document) {
      // The parse gives either options or an OptionsJsonError. raise_as throws, so the get below
      // runs only on success; a failure message "x" reads "Invalid options json: x".
      auto parsed = parse_options_json(*document);
      if (auto* failure = std::get_if<OptionsJsonError>(&parsed)) {
        raise_as(exception_class(PythonClass::PolygonizeOptionsError), "Invalid options json: " + failure->message);
      }
      options = std::get<PolygonizerOptions>(std::move(parsed));
    }
    return polygonize_internal(coords, offsets, stride, std::move(options), line_ids).release();
  });
}

// The text signature line followed by CPython's "--" marker, so __text_signature__ is set and
// __doc__ is None.
PyMethodDef g_polygonize_def = {
    "polygonize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&polygonize)),
    METH_VARARGS | METH_KEYWORDS,
    "polygonize(coords, offsets, node=False, snap=1e-10, extract_only_polygonal=False, stride=2, line_ids=None, "
    "report_mode=False)\n--\n\n"};
// METH_KEYWORDS makes CPython call the function with three arguments, so the pointer is stored
// through casts to the two-argument PyCFunction type.
PyMethodDef g_with_options_def = {
    "polygonize_with_options", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&polygonize_with_options)),
    METH_VARARGS | METH_KEYWORDS, "polygonize_with_options(coords, offsets, stride=2, options_json=None, line_ids=None)\n--\n\n"};

// Appends `name` to the module's __all__ (creating the list on first use), then sets the attribute.
void add_public_name(PyObject* module, const char* name, PyObject* value) {
  // NULL here means __all__ could not be read. That error is cleared, and a fresh empty list is
  // set as __all__.
  PyRef all = PyRef::adopt(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  // A failed append is cleared and raised as a Fault, which entry_boundary reports as NativeFault.
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    throw Fault("could not append __name__ to __all__");
  }
  check_status(PyObject_SetAttrString(module, name, value));
}

void add_function(PyObject* module, PyMethodDef* definition) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  // The module becomes the function's self, and the module's name its __module__.
  PyRef function = PyRef::steal(PyCFunction_NewEx(definition, module, module_name.get()));
  add_public_name(module, definition->ml_name, function.get());
}

// Runs as the Py_mod_exec slot on each module object created from g_module_def. Since the
// exception classes come from process-wide cells, every run publishes the same four classes.
int module_exec(PyObject* module) {
  PyObject* outcome = entry_boundary([&]() -> PyObject* {
    add_public_name(module, "PolygonizeTypeError", exception_class(PythonClass::PolygonizeTypeError));
    add_public_name(module, "PolygonizeGeometryError", exception_class(PythonClass::PolygonizeGeometryError));
    add_public_name(module, "PolygonizeOptionsError", exception_class(PythonClass::PolygonizeOptionsError));
    add_public_name(module, "PolygonizeTopologyError", exception_class(PythonClass::PolygonizeTopologyError));
    add_function(module, &g_polygonize_def);
    add_function(module, &g_with_options_def);
    return Py_None;  // borrowed marker of success, never handed to CPython
  });
  // Py_mod_exec expects 0 for success and -1 with an exception pending; entry_boundary has already
  // set that exception.
  return outcome == nullptr ? -1 : 0;
}

// The slot list ends with the zero entry.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

// Size 0: the module keeps no per-module state, and its doc is an empty string.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "ringloom_core",
    "",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace ringloom::python

// Multi-phase initialisation: PyModuleDef_Init only returns the definition; CPython then creates
// the module and runs module_exec. Default visibility exports this symbol so that the import
// machinery can find it.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_ringloom_core() {
  return PyModuleDef_Init(&ringloom::python::g_module_def);
}
