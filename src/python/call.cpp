#include "python/call.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "error.hpp"
#include "polygonizer.hpp"
#include "python/arguments.hpp"
#include "python/exceptions.hpp"
#include "python/line_work.hpp"
#include "python/result_objects.hpp"
#include "types.hpp"
#include "utils/parallel.hpp"

namespace ringloom::python {
namespace {

constexpr const char* kNotContiguous = "The given array is not contiguous or is misaligned.";

// The values of a view, after the contiguity check passed (an empty view reads as empty whatever
// its flags and data pointer).
template <typename T>
std::span<const T> values_of(const ArrayView& view) {
  if (view.size == 0) return {};
  return {static_cast<const T*>(view.data), view.size};
}

void require_contiguous(const ArrayView& view) {
  if (view.size > 0 && !view.contiguous_and_aligned) {
    PyErr_SetString(PyExc_TypeError, kNotContiguous);
    throw PythonErrorPending{};
  }
}

PyRef imported_attribute(const char* module_name, const char* attribute) {
  PyRef module = PyRef::steal(PyImport_ImportModule(module_name));
  return PyRef::steal(PyObject_GetAttrString(module.get(), attribute));
}

PyRef decoded_diagnostics(const PolygonizerDiagnostics& diagnostics) {
  const std::string text = write_diagnostics_json(diagnostics);
  PyRef loads = imported_attribute("json", "loads");
  PyRef str = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  return PyRef::steal(PyObject_CallFunctionObjArgs(loads.get(), str.get(), nullptr));
}

void set_item(PyObject* dict, const char* key, PyRef value) { check_status(PyDict_SetItemString(dict, key, value.get())); }

// Keeps the cyclic garbage collector off while the result's objects are built: they are hundreds of
// thousands of fresh tuples that form no cycles, and every collection triggered on the way would scan
// all of them again. The collector's previous state comes back on every path, a pending exception
// left as it was.
class CollectorPause {
 public:
  CollectorPause() : gc_(PyRef::steal(PyImport_ImportModule("gc"))) {
    PyRef enabled = PyRef::steal(PyObject_CallMethod(gc_.get(), "isenabled", nullptr));
    was_enabled_ = PyObject_IsTrue(enabled.get()) == 1;
    if (was_enabled_) PyRef::steal(PyObject_CallMethod(gc_.get(), "disable", nullptr));
  }
  ~CollectorPause() {
    if (!was_enabled_) return;
    FetchedException pending = FetchedException::fetch();
    PyObject* done = PyObject_CallMethod(gc_.get(), "enable", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    pending.restore();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  PyRef gc_;
  bool was_enabled_ = false;
};

}  // namespace

PyRef polygonize_internal(const HeldArray& held_coords, const HeldArray& held_offsets, std::uint8_t stride_value,
                          PolygonizerOptions options, const std::optional<HeldArray>& held_line_ids) {
  // Python code may have run since the arrays passed their conversions (a later argument's
  // __float__ or __index__, a finalizer) and resized one, freeing the buffer it had then. Where the
  // values are is therefore found only now, and from here to the end of the segment cutting, the
  // last read of the arrays, no Python code runs and the interpreter lock is kept (an error raised
  // on the way ends the reading).
  const ArrayView coords = array_view_now(held_coords);
  const ArrayView offsets = array_view_now(held_offsets);
  std::optional<ArrayView> line_ids;
  if (held_line_ids) line_ids = array_view_now(*held_line_ids);

  require_contiguous(coords);
  require_contiguous(offsets);
  const std::size_t stride = stride_value;
  if (Status shape = check_stride(coords.size, stride); !shape) raise_error(shape.take_error());
  std::span<const std::uint32_t> ids;
  if (line_ids) {
    require_contiguous(*line_ids);
    if (Status count = check_line_id_count(line_ids->size, offsets.size); !count) raise_error(count.take_error());
    if (offsets.size != 0) ids = values_of<std::uint32_t>(*line_ids);
  }
  Result<std::vector<Line3D>> segments =
      cut_segments(values_of<double>(coords), values_of<std::uint32_t>(offsets), stride, ids);
  if (!segments) raise_error(segments.take_error());

  // The engine and the polygons' own lists are torn down on the workers while the Python objects
  // are built (which needs neither); every path out of here waits for that first.
  utils::BackgroundWork teardown;
  Result<PolygonizerResult> outcome = run_engine(std::move(options), std::move(segments).value(), teardown);
  if (!outcome) raise_error(outcome.take_error());
  PolygonizerResult& result = outcome.value();

  FlatPolygons flat = flatten(result.polygons, stride);
  // The objects are built from the flat arrays, so the polygons' own lists can go now.
  teardown.run([gone = std::move(result.polygons)]() mutable noexcept { utils::par_release(gone); });

  const CollectorPause collector_pause;
  PyRef polygons = polygon_list(flat);
  PyRef dangles = line_list(result.dangles, stride);
  PyRef cut_edges = line_list(result.cut_edges, stride);
  PyRef invalid_rings = line_list(result.invalid_rings, stride);

  PyRef dict = PyRef::steal(PyDict_New());
  set_item(dict.get(), "flat_coords", owned_array(std::move(flat.coords)));
  set_item(dict.get(), "ring_offsets", owned_array(std::move(flat.ring_offsets)));
  set_item(dict.get(), "polygon_offsets", owned_array(std::move(flat.polygon_offsets)));
  set_item(dict.get(), "flat_line_ids", owned_array(std::move(flat.line_ids)));
  set_item(dict.get(), "stride", PyRef::steal(PyLong_FromSize_t(stride)));
  set_item(dict.get(), "polygons", std::move(polygons));
  set_item(dict.get(), "dangles", std::move(dangles));
  set_item(dict.get(), "cut_edges", std::move(cut_edges));
  set_item(dict.get(), "invalid_rings", std::move(invalid_rings));
  if (result.diagnostics) set_item(dict.get(), "diagnostics", decoded_diagnostics(*result.diagnostics));
  return dict;
}

}  // namespace ringloom::python
