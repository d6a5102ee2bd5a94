#include "python/result_objects.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "python/exceptions.hpp"
#include "utils/parallel.hpp"

namespace ringloom::python {
namespace {

const std::vector<std::uint32_t>& hole_line_ids(const Polygon3D& polygon, std::size_t h) {
  static const std::vector<std::uint32_t> kNoIds;
  return h < polygon.interior_line_ids.size() ? polygon.interior_line_ids[h] : kNoIds;
}

// Polygons are flattened in blocks of this many, in parallel; each block writes its own ranges.
constexpr std::size_t kFlattenBlock = 1024;

// Where a block's (or a polygon's) rings and vertices start in the flat arrays.
struct FlatStart {
  std::size_t ring = 0;
  std::size_t vertex = 0;
};

// Writes one ring and its ids at `at` (and moves `at` past it); a ring whose ids are not one per
// edge is also listed in `irregular`.
void write_ring(FlatPolygons& flat, FlatStart& at, const std::vector<Coord3D>& ring,
                const std::vector<std::uint32_t>& ids,
                std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>>& irregular) {
  if (ids.size() + 1 != ring.size()) irregular.emplace_back(at.ring, ids);
  flat.ring_offsets[at.ring++] = static_cast<std::uint32_t>(at.vertex);
  double* coords = flat.coords.data() + at.vertex * flat.stride;
  std::uint32_t* line_ids = flat.line_ids.data() + at.vertex;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    *coords++ = ring[k].x;
    *coords++ = ring[k].y;
    if (flat.stride == 3) *coords++ = ring[k].z;
    line_ids[k] = k < ids.size() ? ids[k] : 0;  // only the closing vertex has no edge id
  }
  at.vertex += ring.size();
}

// Puts a new reference into slot `i` of a fresh tuple (which steals it).
void put(PyObject* tuple, std::size_t i, PyRef item) {
  PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), item.release());
}

// Takes a full tuple whose items are all untracked by the cyclic collector (floats, ints, or tuples
// untracked this way) out of the collector's care. Such a tuple can never be part of a cycle, and
// the collector itself untracks it on its first pass over it; doing it now spares that pass over
// the hundreds of thousands of tuples of a result, which the first collection after the call would
// otherwise make right away.
PyRef untracked(PyRef tuple) {
  PyObject_GC_UnTrack(tuple.get());
  return tuple;
}

// (x, y) or (x, y, z) as Python floats.
PyRef coordinate_tuple(const Coord3D& c, std::size_t stride) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(stride)));
  put(tuple.get(), 0, PyRef::steal(PyFloat_FromDouble(c.x)));
  put(tuple.get(), 1, PyRef::steal(PyFloat_FromDouble(c.y)));
  if (stride == 3) put(tuple.get(), 2, PyRef::steal(PyFloat_FromDouble(c.z)));
  return untracked(std::move(tuple));
}

bool same_bits(const Coord3D& a, const Coord3D& b) { return std::memcmp(&a, &b, sizeof(Coord3D)) == 0; }

// Makes the vertex tuples of rings and lines, handing out the same (immutable) tuple again for a
// vertex equal bit for bit to one made shortly before: neighbouring polygons come out close
// together and share most of their vertices, so this saves most of the tuples and floats of a
// result. The recent tuples sit in a direct-mapped table by coordinate bits (bounded memory, the
// same input always gives the same sharing); the tuples themselves are owned by `made_`, so nothing
// depends on what a caller keeps of them, and they are let go in the order they were made.
class VertexTuples {
 public:
  // A table for about `vertices` vertices (no more than 2**kMaxSlotBits slots).
  VertexTuples(std::size_t stride, std::size_t vertices) : stride_(stride) {
    while (slot_bits_ < kMaxSlotBits && (std::size_t{1} << slot_bits_) < vertices) ++slot_bits_;
    slots_.resize(std::size_t{1} << slot_bits_);
  }

  // The tuple of `n` vertices, vertex k being vertex_at(k) (a Coord3D, z ignored at stride 2). A
  // closing vertex that repeats the first bit for bit is always the first vertex's tuple.
  template <typename VertexAt>
  PyRef ring(std::size_t n, VertexAt&& vertex_at) {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
    if (n == 0) return tuple;
    const Coord3D first = vertex_at(0);
    PyObject* first_tuple = vertex_tuple(first);
    put(tuple.get(), 0, PyRef::borrow(first_tuple));
    for (std::size_t i = 1; i < n; ++i) {
      const Coord3D c = vertex_at(i);
      put(tuple.get(), i, PyRef::borrow(i + 1 == n && same_bits(c, first) ? first_tuple : vertex_tuple(c)));
    }
    return untracked(std::move(tuple));
  }

 private:
  static constexpr unsigned kMaxSlotBits = 13;

  struct Slot {
    Coord3D key;
    PyObject* tuple = nullptr;  // borrowed from made_
  };

  PyObject* vertex_tuple(const Coord3D& c) {
    const std::uint64_t mixed = std::bit_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ULL ^
                                std::bit_cast<std::uint64_t>(c.y) * 0xC2B2AE3D27D4EB4FULL ^
                                std::bit_cast<std::uint64_t>(c.z) * 0x165667B19E3779F9ULL;
    Slot& slot = slots_[(mixed * 0xFF51AFD7ED558CCDULL) >> (64 - slot_bits_)];
    if (slot.tuple == nullptr || !same_bits(slot.key, c)) {
      made_.push_back(coordinate_tuple(c, stride_));
      slot = {c, made_.back().get()};
    }
    return slot.tuple;
  }

  std::size_t stride_;
  unsigned slot_bits_ = 1;
  std::vector<Slot> slots_;
  std::vector<PyRef> made_;
};

template <typename Id>
PyRef id_tuple(std::span<const Id> ids) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
  for (std::size_t i = 0; i < ids.size(); ++i) put(tuple.get(), i, PyRef::steal(PyLong_FromUnsignedLongLong(ids[i])));
  return untracked(std::move(tuple));
}

// A list of `items`, sized once. The list only comes into being when every item exists, so no
// Python code (a SimplePolygon replacement, say) can come across a list with empty slots.
PyRef list_of(std::vector<PyRef> items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  }
  return list;
}

PyRef interned(const char* text) { return PyRef::steal(PyUnicode_InternFromString(text)); }

constexpr std::array<const char*, 5> kFieldNames = {"exterior", "holes", "exterior_line_ids", "hole_line_ids",
                                                    "provenance"};

// True when calling `factory` is type's plain construction completed by ringloom.types' skippable
// __init__: `factory` is a Python class with metaclass type, it takes object.__new__, and its
// __init__ is the function the module names _SKIPPABLE_INIT. A module without that name never
// qualifies.
bool takes_plain_construction(PyObject* types_module, PyObject* factory) {
  if (!PyType_CheckExact(factory)) return false;
  if ((PyType_GetFlags(reinterpret_cast<PyTypeObject*>(factory)) & Py_TPFLAGS_HEAPTYPE) == 0) return false;
  PyRef skippable = PyRef::adopt(PyObject_GetAttrString(types_module, "_SKIPPABLE_INIT"));
  if (!skippable) {
    PyErr_Clear();
    return false;
  }
  PyRef init = PyRef::steal(PyObject_GetAttrString(factory, "__init__"));
  PyRef new_of_factory = PyRef::steal(PyObject_GetAttrString(factory, "__new__"));
  PyRef new_of_object =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__new__"));
  return init.get() == skippable.get() && new_of_factory.get() == new_of_object.get();
}

// What the MRO of class `cls` holds under `name` (the own entry of the first class that has one,
// as attribute lookup finds it), or empty.
PyRef mro_entry(PyObject* cls, PyObject* name) {
  PyRef mro = PyRef::steal(PyObject_GetAttrString(cls, "__mro__"));
  const Py_ssize_t n = PyTuple_Size(mro.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef own = PyRef::steal(PyObject_GetAttrString(PyTuple_GetItem(mro.get(), i), "__dict__"));
    PyRef entry = PyRef::adopt(PyObject_GetItem(own.get(), name));
    if (entry) return entry;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonErrorPending{};
    PyErr_Clear();
  }
  return {};
}

// Sets one field of a class's instances as object.__setattr__ does. That calls the setter of the
// descriptor the class's MRO holds for the name; where that is a slot's member descriptor, the
// setter is called directly, skipping the lookup, when the running CPython hands it out (3.10 and
// later serve PyType_GetSlot for static types; 3.9 raises SystemError, and object.__setattr__
// does the work).
class FieldSetter {
 public:
  FieldSetter() = default;
  FieldSetter(PyObject* cls, const char* name) : name_(interned(name)), descriptor_(mro_entry(cls, name_.get())) {
    if (!descriptor_ || !Py_IS_TYPE(descriptor_.get(), &PyMemberDescr_Type)) return;
    set_ = reinterpret_cast<descrsetfunc>(PyType_GetSlot(&PyMemberDescr_Type, Py_tp_descr_set));
    if (set_ == nullptr) PyErr_Clear();
  }

  void set(PyObject* instance, PyObject* value) const {
    check_status(set_ != nullptr ? set_(descriptor_.get(), instance, value)
                                 : PyObject_GenericSetAttr(instance, name_.get(), value));
  }

 private:
  PyRef name_;
  PyRef descriptor_;
  descrsetfunc set_ = nullptr;
};

// One ring: its vertex tuple and its id tuple.
struct RingParts {
  PyRef vertices;
  PyRef ids;
};

// Makes the SimplePolygon objects of one result (see polygon_list), reading everything from the
// flat arrays, in the order they lie in memory.
class PolygonMaker {
 public:
  explicit PolygonMaker(const FlatPolygons& flat) : flat_(flat), vertices_(flat.stride, flat.line_ids.size()) {
    PyRef module = PyRef::steal(PyImport_ImportModule("ringloom.types"));
    factory_ = PyRef::steal(PyObject_GetAttrString(module.get(), "SimplePolygon"));
    boundary_key_ = interned("boundary_line_ids");
    profile_key_ = interned("input_profile_id");
    if (takes_plain_construction(module.get(), factory_.get())) {
      new_ = reinterpret_cast<newfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(factory_.get()), Py_tp_new));
      if (new_ == nullptr) throw PythonErrorPending{};
      no_arguments_ = PyRef::steal(PyTuple_New(0));
      for (std::size_t i = 0; i < kFieldNames.size(); ++i) fields_[i] = FieldSetter(factory_.get(), kFieldNames[i]);
    }
  }

  // The object of polygon `p`. Polygons are made in order, 0 first.
  PyRef make(std::size_t p) { return new_ != nullptr ? build(p) : call(p); }

 private:
  // The five arguments of polygon `p`, holes and hole ids as lists or as tuples.
  struct Parts {
    RingParts exterior;
    PyRef holes;
    PyRef hole_ids;
    PyRef provenance;
  };
  Parts parts(std::size_t p, bool holes_as_lists) {
    const std::size_t first_ring = flat_.polygon_offsets[p];
    const auto n_holes = static_cast<Py_ssize_t>(ring_count(p) - 1);
    Parts made{ring(first_ring), PyRef::steal(holes_as_lists ? PyList_New(n_holes) : PyTuple_New(n_holes)),
               PyRef::steal(holes_as_lists ? PyList_New(n_holes) : PyTuple_New(n_holes)), {}};
    for (Py_ssize_t h = 0; h < n_holes; ++h) {  // no Python code runs before both are full
      RingParts hole = ring(first_ring + 1 + static_cast<std::size_t>(h));
      auto set_item = holes_as_lists ? PyList_SetItem : PyTuple_SetItem;
      set_item(made.holes.get(), h, hole.vertices.release());
      set_item(made.hole_ids.get(), h, hole.ids.release());
    }
    if (!holes_as_lists) {  // tuples of untracked ring and id tuples
      made.holes = untracked(std::move(made.holes));
      made.hole_ids = untracked(std::move(made.hole_ids));
    }
    made.provenance = provenance_dict(p);
    return made;
  }

  // The instance __new__ makes, with the five fields __init__ would store: the rings are tuples
  // already, so what __init__ stores equals them (holes and hole ids become tuples of the very ring
  // and id tuples, no holes the empty tuple) and the provenance dict is wrapped read-only as is.
  // The fields are set in __init__'s order and way (as object.__setattr__ does).
  PyRef build(std::size_t p) {
    Parts made = parts(p, false);
    if (made.provenance.get() != Py_None) made.provenance = PyRef::steal(PyDictProxy_New(made.provenance.get()));
    PyRef instance =
        PyRef::steal(new_(reinterpret_cast<PyTypeObject*>(factory_.get()), no_arguments_.get(), nullptr));
    const std::array<PyObject*, kFieldNames.size()> fields = {made.exterior.vertices.get(), made.holes.get(),
                                                              made.exterior.ids.get(), made.hole_ids.get(),
                                                              made.provenance.get()};
    for (std::size_t i = 0; i < fields.size(); ++i) fields_[i].set(instance.get(), fields[i]);
    return instance;
  }

  // factory(exterior, holes, exterior_line_ids, hole_line_ids, provenance), holes and hole ids as lists.
  PyRef call(std::size_t p) {
    Parts made = parts(p, true);
    return PyRef::steal(PyObject_CallFunctionObjArgs(factory_.get(), made.exterior.vertices.get(), made.holes.get(),
                                                     made.exterior.ids.get(), made.hole_ids.get(),
                                                     made.provenance.get(), nullptr));
  }

  std::size_t ring_count(std::size_t p) const {
    const auto& starts = flat_.polygon_offsets;
    return (p + 1 < starts.size() ? starts[p + 1] : flat_.ring_offsets.size()) - starts[p];
  }

  // Ring `r`: its vertices, and its ids from the flat line ids (all but the closing vertex's) or,
  // for a ring kept aside for ids not one per edge, those ids. Rings are read in ascending order.
  RingParts ring(std::size_t r) {
    const std::size_t first = flat_.ring_offsets[r];
    const std::size_t end = r + 1 < flat_.ring_offsets.size() ? flat_.ring_offsets[r + 1] : flat_.line_ids.size();
    const std::size_t stride = flat_.stride;
    const double* coords = flat_.coords.data() + first * stride;
    PyRef vertices = vertices_.ring(end - first, [&](std::size_t k) {
      const double* v = coords + k * stride;
      return Coord3D{v[0], v[1], stride == 3 ? v[2] : 0.0};
    });
    const auto& irregular = flat_.irregular_ring_ids;
    if (next_irregular_ < irregular.size() && irregular[next_irregular_].first == r) {
      return {std::move(vertices), id_tuple(std::span<const std::uint32_t>(irregular[next_irregular_++].second))};
    }
    const std::span<const std::uint32_t> ids(flat_.line_ids.data() + first, end - first - 1);
    return {std::move(vertices), id_tuple(ids)};
  }

  // None, or {"boundary_line_ids": (...), "input_profile_id": None or str} for polygon `p`.
  PyRef provenance_dict(std::size_t p) const {
    if (flat_.provenance.empty() || !flat_.provenance[p]) return PyRef::borrow(Py_None);
    const PolygonProvenance& provenance = *flat_.provenance[p];
    PyRef dict = PyRef::steal(PyDict_New());
    PyRef boundary = id_tuple(std::span<const std::uint64_t>(provenance.boundary_line_ids));
    check_status(PyDict_SetItem(dict.get(), boundary_key_.get(), boundary.get()));
    const std::optional<std::string>& profile = provenance.input_profile_id;
    PyRef profile_value =
        profile ? PyRef::steal(PyUnicode_FromStringAndSize(profile->data(), static_cast<Py_ssize_t>(profile->size())))
                : PyRef::borrow(Py_None);
    check_status(PyDict_SetItem(dict.get(), profile_key_.get(), profile_value.get()));
    return dict;
  }

  const FlatPolygons& flat_;
  VertexTuples vertices_;
  std::size_t next_irregular_ = 0;
  PyRef factory_;
  PyRef boundary_key_;
  PyRef profile_key_;
  // Set only when the instances are built directly.
  newfunc new_ = nullptr;
  PyRef no_arguments_;
  std::array<FieldSetter, kFieldNames.size()> fields_;
};

}  // namespace

FlatPolygons flatten(const std::vector<Polygon3D>& polygons, std::size_t stride) {
  const std::size_t n_blocks = (polygons.size() + kFlattenBlock - 1) / kFlattenBlock;
  std::vector<FlatStart> block_starts(n_blocks);
  FlatStart total;
  bool any_provenance = false;
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    if (p % kFlattenBlock == 0) block_starts[p / kFlattenBlock] = total;
    const Polygon3D& polygon = polygons[p];
    total.ring += 1 + polygon.interiors.size();
    total.vertex += polygon.exterior.size();
    for (const auto& hole : polygon.interiors) total.vertex += hole.size();
    any_provenance = any_provenance || polygon.provenance.has_value();
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (total.vertex > kMax || total.ring > kMax) {
    raise_as(PyExc_OverflowError, "polygonize result has " + std::to_string(total.vertex) + " ring vertices and " +
                                      std::to_string(total.ring) +
                                      " rings; the 32-bit offset arrays hold at most 4294967295 of each");
  }

  FlatPolygons flat;
  flat.stride = stride;
  utils::par_resize(flat.coords, total.vertex * stride);
  utils::par_resize(flat.line_ids, total.vertex);
  utils::par_resize(flat.ring_offsets, total.ring);
  utils::par_resize(flat.polygon_offsets, polygons.size());
  if (any_provenance) flat.provenance.resize(polygons.size());
  std::vector<std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>>> irregular(n_blocks);
  utils::par_for_index(n_blocks, [&](std::size_t block) {
    FlatStart at = block_starts[block];
    const std::size_t end = std::min(polygons.size(), (block + 1) * kFlattenBlock);
    for (std::size_t p = block * kFlattenBlock; p < end; ++p) {
      const Polygon3D& polygon = polygons[p];
      flat.polygon_offsets[p] = static_cast<std::uint32_t>(at.ring);
      write_ring(flat, at, polygon.exterior, polygon.exterior_line_ids, irregular[block]);
      for (std::size_t h = 0; h < polygon.interiors.size(); ++h) {
        write_ring(flat, at, polygon.interiors[h], hole_line_ids(polygon, h), irregular[block]);
      }
      if (any_provenance) flat.provenance[p] = polygon.provenance;
    }
  });
  for (auto& listed : irregular) {
    for (auto& entry : listed) flat.irregular_ring_ids.push_back(std::move(entry));
  }
  return flat;
}

PyRef polygon_list(const FlatPolygons& flat) {
  PolygonMaker maker(flat);
  std::vector<PyRef> items;
  items.reserve(flat.polygon_offsets.size());
  for (std::size_t p = 0; p < flat.polygon_offsets.size(); ++p) items.push_back(maker.make(p));
  return list_of(std::move(items));
}

PyRef line_list(const std::vector<std::vector<Coord3D>>& lines, std::size_t stride) {
  std::size_t vertices = 0;
  for (const auto& line : lines) vertices += line.size();
  VertexTuples tuples(stride, vertices);
  std::vector<PyRef> items;
  items.reserve(lines.size());
  for (const auto& line : lines) items.push_back(tuples.ring(line.size(), [&](std::size_t k) { return line[k]; }));
  return list_of(std::move(items));
}

}  // namespace ringloom::python
