#include "python/call.hpp"

#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "error.hpp"
#include "engine_guard.hpp"
#include "polygonizer.hpp"
#include "python/exceptions.hpp"
#include "types.hpp"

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

PolygonizeError shape_error(std::string reason) {
  return PolygonizeError::with_text(ErrorKind::InvalidBufferShape, std::move(reason));
}

// Line i runs from vertex offsets[i] to offsets[i + 1] (the last one to n_points); each pair of
// consecutive vertices is one segment with the line's id. Vertices before offsets[0] belong to no
// line. All arithmetic in 64 bits, so no offset value can wrap.
Result<std::vector<Line3D>> cut_segments(std::span<const double> coords, std::span<const std::uint32_t> offsets,
                                         std::size_t stride, std::span<const std::uint32_t> line_ids) {
  const std::size_t len = coords.size();
  const std::size_t n_points = len / stride;
  const std::size_t n_lines = offsets.size();
  std::vector<Line3D> segments;
  segments.reserve(n_points);  // every line of k vertices adds k - 1 segments, so this never grows

  auto vertex = [&](std::size_t k) {
    const double* v = coords.data() + k * stride;
    return Coord3D{v[0], v[1], stride == 3 ? v[2] : 0.0};
  };
  for (std::size_t i = 0; i < n_lines; ++i) {
    const std::size_t start = offsets[i];
    const std::size_t end = i + 1 < n_lines ? offsets[i + 1] : n_points;
    if (end < start) {
      return shape_error("Invalid offsets: start offset (" + std::to_string(start) +
                         ") is greater than end offset (" + std::to_string(end) + ") at index " + std::to_string(i));
    }
    if (stride * end > len) {
      return shape_error("Invalid offsets: calculated end offset " + std::to_string(stride * end) +
                         " exceeds coordinate capacity " + std::to_string(len) + " for stride " +
                         std::to_string(stride));
    }
    const std::uint32_t id = line_ids.empty() ? 0 : line_ids[i];
    for (std::size_t j = start; j + 1 < end; ++j) segments.push_back({vertex(j), vertex(j + 1), id});
  }
  return segments;
}

// The four flat arrays of a result, sized exactly before they are filled.
struct FlatArrays {
  std::vector<double> coords;
  std::vector<std::uint32_t> ring_offsets;
  std::vector<std::uint32_t> polygon_offsets;
  std::vector<std::uint32_t> line_ids;
};

void append_ring(FlatArrays& flat, const std::vector<Coord3D>& ring, const std::vector<std::uint32_t>& ids,
                 std::size_t stride) {
  flat.ring_offsets.push_back(static_cast<std::uint32_t>(flat.coords.size() / stride));
  for (std::size_t k = 0; k < ring.size(); ++k) {
    flat.coords.push_back(ring[k].x);
    flat.coords.push_back(ring[k].y);
    if (stride == 3) flat.coords.push_back(ring[k].z);
    flat.line_ids.push_back(k < ids.size() ? ids[k] : 0);  // only the closing vertex has no edge id
  }
}

// Flattens the polygons. Raises OverflowError when a vertex or ring index would not fit the 32-bit
// offset arrays (a result with 2**32 or more vertices or rings), before anything is allocated.
FlatArrays flatten(const std::vector<Polygon3D>& polygons, std::size_t stride) {
  std::uint64_t vertices = 0;
  std::uint64_t rings = 0;
  for (const Polygon3D& p : polygons) {
    rings += 1 + p.interiors.size();
    vertices += p.exterior.size();
    for (const auto& hole : p.interiors) vertices += hole.size();
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (vertices > kMax || rings > kMax) {
    raise_as(PyExc_OverflowError, "polygonize result has " + std::to_string(vertices) + " ring vertices and " +
                                      std::to_string(rings) +
                                      " rings; the 32-bit offset arrays hold at most 4294967295 of each");
  }

  FlatArrays flat;
  flat.coords.reserve(vertices * stride);
  flat.line_ids.reserve(vertices);
  flat.ring_offsets.reserve(rings);
  flat.polygon_offsets.reserve(polygons.size());
  static const std::vector<std::uint32_t> kNoIds;
  for (const Polygon3D& p : polygons) {
    flat.polygon_offsets.push_back(static_cast<std::uint32_t>(flat.ring_offsets.size()));
    append_ring(flat, p.exterior, p.exterior_line_ids, stride);
    for (std::size_t h = 0; h < p.interiors.size(); ++h) {
      append_ring(flat, p.interiors[h], h < p.interior_line_ids.size() ? p.interior_line_ids[h] : kNoIds, stride);
    }
  }
  return flat;
}

// (x, y) or (x, y, z) as Python floats.
PyRef coordinate_tuple(const Coord3D& c, std::size_t stride) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(stride)));
  const double values[3] = {c.x, c.y, c.z};
  for (std::size_t i = 0; i < stride; ++i) {
    PyRef value = PyRef::steal(PyFloat_FromDouble(values[i]));
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), value.release());
  }
  return tuple;
}

bool same_bits(const Coord3D& a, const Coord3D& b) { return std::memcmp(&a, &b, sizeof(Coord3D)) == 0; }

// One coordinate tuple per vertex. The closing vertex of a ring repeats the first bit for bit, so it
// shares the first vertex's (immutable) tuple instead of building an equal one.
PyRef vertex_tuple(const std::vector<Coord3D>& vertices, std::size_t stride) {
  const std::size_t n = vertices.size();
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    PyRef vertex = i + 1 == n && i > 0 && same_bits(vertices[i], vertices[0])
                       ? PyRef::borrow(PyTuple_GetItem(tuple.get(), 0))
                       : coordinate_tuple(vertices[i], stride);
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), vertex.release());
  }
  return tuple;
}

template <typename Id>
PyRef id_tuple(const std::vector<Id>& ids) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(ids[i]));
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), value.release());
  }
  return tuple;
}

void append_to(PyObject* list, PyRef item) { check_status(PyList_Append(list, item.get())); }

PyRef line_list(const std::vector<std::vector<Coord3D>>& lines, std::size_t stride) {
  PyRef list = PyRef::steal(PyList_New(0));
  for (const auto& line : lines) append_to(list.get(), vertex_tuple(line, stride));
  return list;
}

PyRef provenance_object(const std::optional<PolygonProvenance>& provenance) {
  if (!provenance) return PyRef::borrow(Py_None);
  PyRef dict = PyRef::steal(PyDict_New());
  check_status(PyDict_SetItemString(dict.get(), "boundary_line_ids", id_tuple(provenance->boundary_line_ids).get()));
  PyRef profile = provenance->input_profile_id
                      ? PyRef::steal(PyUnicode_FromStringAndSize(provenance->input_profile_id->data(),
                                                                 static_cast<Py_ssize_t>(provenance->input_profile_id->size())))
                      : PyRef::borrow(Py_None);
  check_status(PyDict_SetItemString(dict.get(), "input_profile_id", profile.get()));
  return dict;
}

// SimplePolygon(exterior, holes, exterior_line_ids, hole_line_ids, provenance).
PyRef simple_polygon(PyObject* simple_polygon_class, const Polygon3D& polygon, std::size_t stride) {
  PyRef exterior = vertex_tuple(polygon.exterior, stride);
  PyRef exterior_ids = id_tuple(polygon.exterior_line_ids);
  PyRef holes = PyRef::steal(PyList_New(0));
  PyRef hole_ids = PyRef::steal(PyList_New(0));
  static const std::vector<std::uint32_t> kNoIds;
  for (std::size_t h = 0; h < polygon.interiors.size(); ++h) {
    append_to(holes.get(), vertex_tuple(polygon.interiors[h], stride));
    append_to(hole_ids.get(), id_tuple(h < polygon.interior_line_ids.size() ? polygon.interior_line_ids[h] : kNoIds));
  }
  PyRef provenance = provenance_object(polygon.provenance);
  return PyRef::steal(PyObject_CallFunctionObjArgs(simple_polygon_class, exterior.get(), holes.get(),
                                                   exterior_ids.get(), hole_ids.get(), provenance.get(), nullptr));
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

PyRef polygonize_internal(const ArrayView& coords, const ArrayView& offsets, std::uint8_t stride_value,
                          PolygonizerOptions options, const std::optional<ArrayView>& line_ids) {
  require_contiguous(coords);
  require_contiguous(offsets);
  const std::size_t stride = stride_value;
  if (stride != 2 && stride != 3) raise_error(shape_error("stride must be 2 or 3"));
  if (coords.size % stride != 0) {
    raise_error(shape_error("Coordinates array length " + std::to_string(coords.size) + " is not a multiple of stride " +
                            std::to_string(stride)));
  }
  std::span<const std::uint32_t> ids;
  if (line_ids) {
    require_contiguous(*line_ids);
    if (offsets.size != 0) {
      if (line_ids->size != offsets.size) {
        raise_error(shape_error("line_ids length " + std::to_string(line_ids->size) + " does not match line count " +
                                std::to_string(offsets.size)));
      }
      ids = values_of<std::uint32_t>(*line_ids);
    }
  }
  Result<std::vector<Line3D>> segments =
      cut_segments(values_of<double>(coords), values_of<std::uint32_t>(offsets), stride, ids);
  if (!segments) raise_error(segments.take_error());

  Result<PolygonizerResult> outcome = [&] {
    Polygonizer engine(std::move(options));
    engine.add_segments(std::move(segments).value());
    return run_guarded([&] { return engine.polygonize(); });
  }();
  if (!outcome) raise_error(outcome.take_error());
  const PolygonizerResult& result = outcome.value();

  FlatArrays flat = flatten(result.polygons, stride);

  const CollectorPause collector_pause;
  PyRef polygons = PyRef::steal(PyList_New(0));
  PyRef simple_polygon_class = imported_attribute("ringloom.types", "SimplePolygon");
  for (const Polygon3D& polygon : result.polygons) {
    append_to(polygons.get(), simple_polygon(simple_polygon_class.get(), polygon, stride));
  }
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
