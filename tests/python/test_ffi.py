"""The C exports through ctypes, with pyarrow and geoarrow-pyarrow as the Arrow peer.

The library is found through RINGLOOM_LIB, else the installed ringloom_core module, else the test
library of the release build.
"""

import ctypes
import gc
import json
import importlib.util
import math
import os
import pathlib
import shutil
import subprocess

import pytest
from conftest import FACE_SITUATIONS, NEARLY_COLLINEAR, options_document, segments_in_a_box

pa = pytest.importorskip("pyarrow")
ga = pytest.importorskip("geoarrow.pyarrow")

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _default_library() -> str:
    # The installed extension module is the library that carries the C exports; without it, the
    # release build's C-only test library.
    spec = importlib.util.find_spec("ringloom_core")
    if spec is not None and spec.origin:
        return spec.origin
    return str(ROOT / "build" / "release" / "libringloom_ffi_test_lib.so")


LIB_PATH = os.environ.get("RINGLOOM_LIB") or _default_library()


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_void_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", SCHEMA_RELEASE),
    ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ARRAY_RELEASE),
    ("private_data", ctypes.c_void_p),
]


class FfiOptions(ctypes.Structure):
    _fields_ = [
        ("node_input", ctypes.c_uint8),
        ("snap_grid_size", ctypes.c_double),
        ("extract_only_polygonal", ctypes.c_uint8),
        ("report_mode", ctypes.c_uint8),
    ]


assert ctypes.sizeof(FfiOptions) == 24


@pytest.fixture(scope="module")
def lib():
    if not os.path.exists(LIB_PATH):
        pytest.skip(f"library not built: {LIB_PATH}")
    handle = ctypes.CDLL(LIB_PATH)
    args = [ctypes.POINTER(ArrowArray), ctypes.POINTER(ArrowSchema), ctypes.POINTER(ArrowArray),
            ctypes.POINTER(ArrowSchema)]
    handle.polygonize_ffi.argtypes = args + [ctypes.POINTER(FfiOptions)]
    handle.polygonize_ffi.restype = ctypes.c_int32
    handle.polygonize_with_options_ffi.argtypes = args + [ctypes.c_char_p, ctypes.c_size_t]
    handle.polygonize_with_options_ffi.restype = ctypes.c_int32
    handle.polygonize_result_free.argtypes = [ctypes.c_void_p]
    handle.polygonize_result_free.restype = None
    return handle


DEFAULT_DOC = json.loads(options_document())


def detached(callback, prototype):
    """A copy of a callback read from a struct field (the field's own object follows the struct)."""
    return prototype(ctypes.cast(callback, ctypes.c_void_p).value)


class Input:
    """An exported input whose release callback counts its calls (and then frees the export)."""

    def __init__(self, array, field=None):
        self.array = ArrowArray()
        self.schema = ArrowSchema()
        if field is None:
            array._export_to_c(ctypes.addressof(self.array), ctypes.addressof(self.schema))
        else:
            array._export_to_c(ctypes.addressof(self.array))
            field._export_to_c(ctypes.addressof(self.schema))
        self.releases = 0
        self._original = detached(self.array.release, ARRAY_RELEASE)

        def counting_release(ptr):
            self.releases += 1
            self._original(ptr)

        self._callback = ARRAY_RELEASE(counting_release)
        self.array.release = self._callback

    def close(self):
        if self.array.release:
            self.array.release(ctypes.byref(self.array))
        if self.schema.release:
            self.schema.release(ctypes.byref(self.schema))


class Output:
    def __init__(self):
        self.array = ArrowArray()
        self.schema = ArrowSchema()


def call(lib, inp, out, options=None, doc=None):
    if doc is not None:
        text = doc if isinstance(doc, bytes) else json.dumps(doc).encode()
        return lib.polygonize_with_options_ffi(ctypes.byref(inp.array), ctypes.byref(inp.schema),
                                               ctypes.byref(out.array), ctypes.byref(out.schema), text, len(text))
    opts = options if options is not None else FfiOptions(0, 1e-10, 0, 0)
    return lib.polygonize_ffi(ctypes.byref(inp.array), ctypes.byref(inp.schema), ctypes.byref(out.array),
                              ctypes.byref(out.schema), ctypes.byref(opts))


def is_zeroed(array):
    return bytes(memoryview(array).cast("B")) == bytes(ctypes.sizeof(ArrowArray))


EXPECTED_TYPE = pa.list_(pa.field("rings", pa.list_(pa.field("vertices", pa.struct([
    pa.field("x", pa.float64(), nullable=False), pa.field("y", pa.float64(), nullable=False)]),
    nullable=False)), nullable=False))


def import_output(out):
    """Imports the result into pyarrow, checking that each release callback runs exactly once."""
    counts = {"array": 0, "schema": 0}
    array_release = detached(out.array.release, ARRAY_RELEASE)
    schema_release = detached(out.schema.release, SCHEMA_RELEASE)

    def count_array(ptr):
        counts["array"] += 1
        array_release(ptr)

    def count_schema(ptr):
        counts["schema"] += 1
        schema_release(ptr)

    array_cb, schema_cb = ARRAY_RELEASE(count_array), SCHEMA_RELEASE(count_schema)
    out.array.release, out.schema.release = array_cb, schema_cb
    result = pa.Array._import_from_c(ctypes.addressof(out.array), ctypes.addressof(out.schema))
    assert counts["schema"] == 1
    assert not out.array.release and not out.schema.release  # moved into pyarrow
    values = result.to_pylist()
    assert result.type == EXPECTED_TYPE
    assert result.null_count == 0
    del result
    gc.collect()
    assert counts == {"array": 1, "schema": 1}
    return values


def polygonize(lib, array, field=None, doc=None, options=None):
    inp = Input(array, field)
    out = Output()
    try:
        status = call(lib, inp, out, options=options, doc=doc)
        assert status == 0
        assert is_zeroed(inp.array) and inp.releases == 1
        return import_output(out)
    finally:
        inp.close()


def ring(points):
    return [{"x": float(x), "y": float(y)} for x, y in points]


# A 4 x 4 square with a 1 x 1 island inside: the big polygon with one hole, and the island.
OUTER = [(0, 0), (4, 0), (4, 4), (0, 4), (0, 0)]
INNER = [(1, 1), (2, 1), (2, 2), (1, 2), (1, 1)]
EXPECTED_POLYGONS = [
    [ring([(0, 0), (4, 0), (4, 4), (0, 4), (0, 0)]), ring([(1, 1), (1, 2), (2, 2), (2, 1), (1, 1)])],
    [ring([(1, 1), (2, 1), (2, 2), (1, 2), (1, 1)])],
]


def wkt(points, dims):
    extra = {"xy": "", "xyz": " 7", "xym": " 8", "xyzm": " 7 8"}[dims]
    tag = {"xy": "", "xyz": " Z", "xym": " M", "xyzm": " ZM"}[dims]
    return f"LINESTRING{tag} (" + ", ".join(f"{x} {y}{extra}" for x, y in points) + ")"


def linestrings(dims, coord_type, junk_first=False):
    items = [wkt(OUTER, dims), None, wkt(INNER, dims)]
    if junk_first:
        items = [wkt([(9, 9), (9, 10)], dims)] + items
    return ga.as_geoarrow(items, coord_type=coord_type)


def as_large(array):
    """The same line strings with LargeList storage, tagged through the field metadata."""
    storage = array.storage
    large = pa.LargeListArray.from_arrays(pa.array(storage.offsets.to_pylist(), pa.int64()), storage.values,
                                          mask=storage.is_null())
    field = pa.field("geom", large.type, metadata={"ARROW:extension:name": "geoarrow.linestring",
                                                    "ARROW:extension:metadata": "{}"})
    return large, field


COORD_TYPES = {"interleaved": ga.CoordType.INTERLEAVED, "separated": ga.CoordType.SEPARATED}


@pytest.mark.parametrize("dims", ["xy", "xyz", "xym", "xyzm"])
@pytest.mark.parametrize("coord_type", ["interleaved", "separated"])
@pytest.mark.parametrize("large", [False, True], ids=["list", "large_list"])
@pytest.mark.parametrize("entry", ["fixed", "json"])
def test_geoarrow_linestrings_polygonize(lib, dims, coord_type, large, entry):
    array = linestrings(dims, COORD_TYPES[coord_type])
    field = None
    if large:
        array, field = as_large(array)
    doc = DEFAULT_DOC if entry == "json" else None
    assert polygonize(lib, array, field, doc=doc) == EXPECTED_POLYGONS


@pytest.mark.parametrize("coord_type", ["interleaved", "separated"])
def test_sliced_geoarrow_input_reads_from_its_offset(lib, coord_type):
    array = linestrings("xyz", COORD_TYPES[coord_type], junk_first=True).slice(1)
    assert polygonize(lib, array) == EXPECTED_POLYGONS


def struct_lists(columns, large=False, rings=(OUTER, INNER)):
    """A List (or LargeList) of structs whose columns are (name, values-of-point) pairs."""
    structs = [{name: pick(p) for name, pick in columns} for r in rings for p in r]
    struct_type = pa.struct([(name, pa.float64()) for name, _ in columns])
    values = pa.array(structs, struct_type)
    offsets, at = [0], 0
    for r in rings:
        at += len(r)
        offsets.append(at)
    if large:
        return pa.LargeListArray.from_arrays(pa.array(offsets, pa.int64()), values)
    return pa.ListArray.from_arrays(pa.array(offsets, pa.int32()), values)


X = lambda p: float(p[0])  # noqa: E731
Y = lambda p: float(p[1])  # noqa: E731


@pytest.mark.parametrize("large", [False, True], ids=["list", "large_list"])
@pytest.mark.parametrize("columns", [
    [("x", X), ("y", Y)],
    [("y", Y), ("x", X)],             # found by name whatever the order
    [("a", X), ("y", Y)],             # x by position, y by name
    [("x", X), ("y", Y), ("z", lambda p: 5.0)],
], ids=["xy", "yx", "ay", "xyz"])
def test_struct_lists_polygonize(lib, large, columns):
    assert polygonize(lib, struct_lists(columns, large)) == EXPECTED_POLYGONS


def tagged(array, metadata="{}"):
    md = {"ARROW:extension:name": "geoarrow.linestring"}
    if metadata is not None:
        md["ARROW:extension:metadata"] = metadata
    return pa.field("lines", array.type, metadata=md)


@pytest.mark.parametrize("metadata", ["{}", None, "not json", '{"edges": 1}'])
@pytest.mark.parametrize("columns", [
    [("lon", X), ("lat", Y)],
    [("lon", X), ("lat", Y), ("a", X), ("b", Y), ("c", X)],
], ids=["two", "five"])
def test_tagged_struct_lists_take_columns_by_position(lib, columns, metadata):
    # Read by the GeoArrow reader (valid metadata, two columns) or else by the list reader.
    array = struct_lists(columns)
    assert polygonize(lib, array, tagged(array, metadata)) == EXPECTED_POLYGONS


def test_null_empty_and_one_vertex_lists_add_nothing(lib):
    values = pa.array([{"x": float("nan"), "y": 0.0}] + ring(OUTER), pa.struct([("x", pa.float64()), ("y", pa.float64())]))
    # list 0: one NaN vertex (not tested), list 1: null, list 2: empty, list 3: the square
    array = pa.ListArray.from_arrays(pa.array([0, 1, 1, 1, 6], pa.int32()), values,
                                     mask=pa.array([False, True, False, False]))
    assert polygonize(lib, array) == [EXPECTED_POLYGONS[0][:1]]


def test_nothing_to_polygonize_gives_an_empty_polygon_array(lib):
    array = struct_lists([("x", X), ("y", Y)], rings=([(0, 0), (1, 0), (1, 1)],))
    assert polygonize(lib, array) == []


def test_report_mode_returns_the_same_arrays(lib):
    array = struct_lists([("x", X), ("y", Y)])
    plain = polygonize(lib, array, options=FfiOptions(0, 1e-10, 0, 0))
    assert polygonize(lib, array, options=FfiOptions(0, 1e-10, 0, 1)) == plain
    assert polygonize(lib, array, options=FfiOptions(0, 1e-10, 0, 255)) == plain


@pytest.mark.parametrize("flag", [1, 2, 255])
def test_any_nonzero_byte_sets_extract_only_polygonal(lib, flag):
    array = struct_lists([("x", X), ("y", Y)])
    # The island is a shell nested in the big shell: dropped when only polygonal output is asked for.
    assert polygonize(lib, array, options=FfiOptions(0, 1e-10, flag, 0)) == EXPECTED_POLYGONS[:1]


# ---------------------------------------------------------------------------------------------
# Status codes and ownership

def nan_square():
    return struct_lists([("x", lambda p: float("nan") if p == (4, 4) else float(p[0])), ("y", Y)])


def int32_x():
    values = pa.StructArray.from_arrays([pa.array([0, 1], pa.int32()), pa.array([0.0, 1.0])], names=["x", "y"])
    return pa.ListArray.from_arrays(pa.array([0, 2], pa.int32()), values)


def empty_struct():
    values = pa.StructArray.from_arrays([], fields=[], mask=pa.array([False, False]))
    return pa.ListArray.from_arrays(pa.array([0, 2], pa.int32()), values)


def interleaved_untagged():
    return linestrings("xy", ga.CoordType.INTERLEAVED).storage


@pytest.mark.parametrize("make, status", [
    (nan_square, 7),
    (lambda: pa.array([1.0, 2.0]), 11),
    (lambda: pa.array([{"x": 1.0, "y": 2.0}]), 11),
    (lambda: pa.array([[1.0, 2.0]], pa.list_(pa.float64(), 2)), 11),
    (empty_struct, 5),
    (interleaved_untagged, 5),
    (int32_x, 6),
], ids=["nan", "float64", "struct", "fixed_size_list", "no_column", "interleaved_untagged", "int32_x"])
def test_error_statuses_release_the_taken_over_input(lib, make, status):
    inp = Input(make())
    out = Output()
    try:
        assert call(lib, inp, out) == status
        assert is_zeroed(inp.array) and inp.releases == 1
        assert is_zeroed(out.array) and not out.schema.release
    finally:
        inp.close()


def xy_lines(lines):
    """An untagged list of x/y structs, one list per line."""
    starts, xs, ys = [0], [], []
    for line in lines:
        xs.extend(float(x) for x, _ in line)
        ys.extend(float(y) for _, y in line)
        starts.append(len(xs))
    values = pa.StructArray.from_arrays([pa.array(xs), pa.array(ys)], names=["x", "y"])
    return pa.ListArray.from_arrays(pa.array(starts, pa.int32()), values)


def square_of(x, y, side):
    return [(x, y), (x + side, y), (x + side, y + side), (x, y + side), (x, y)]


# The engine's InvalidGeometry errors (coordinates beyond what it computes with) travel the Arrow path
# wrapped as TopologyFailure, like every engine error there: status 8, not the 7 of the input check.
@pytest.mark.parametrize("lines, options", [
    ([square_of(0, 0, 1e154)], FfiOptions(0, 1e-10, 0, 0)),
    ([[(0, 0), (1e299, 0), (1e299, 1e299), (0, 0)]], FfiOptions(1, 1e-10, 0, 0)),
    ([[(-1e308, -1e308), (1e308, 1e308)], [(-1e308, 1e308), (1e308, -1e308)]], FfiOptions(1, 0.0, 0, 0)),
    ([[(0, 0), (1.7976931348623157e308, 1)]], FfiOptions(1, 1e308, 0, 0)),
], ids=["square of side 1e154", "1e299 with the default snap", "diagonals near 1e308", "grid point beyond range"])
def test_engine_geometry_errors_return_status_8(lib, lines, options):
    inp = Input(xy_lines(lines))
    out = Output()
    try:
        assert call(lib, inp, out, options=options) == 8
        assert is_zeroed(inp.array) and inp.releases == 1
        assert is_zeroed(out.array) and not out.schema.release
    finally:
        inp.close()


# Noding that does not converge ends through the C interface too: the sweep with a partly noded
# result, a pre-snap wider than the line work with the engine's status.
@pytest.mark.parametrize("lines, changes, status", [
    (NEARLY_COLLINEAR, {"node_input": True, "noding": {"backend": "Advanced"}}, 0),
    (segments_in_a_box(22, 1e-9, 5), {"node_input": True, "snap_grid_size": 0.0, "pre_snap_tolerance": 1e-6}, 8),
], ids=["sweep on nearly collinear segments", "pre-snap wider than the line work"])
def test_diverging_noding_ends(lib, lines, changes, status):
    inp = Input(xy_lines(lines))
    out = Output()
    try:
        assert call(lib, inp, out, doc=json.loads(options_document(**changes))) == status
        assert is_zeroed(inp.array) and inp.releases == 1
        assert bool(out.array.release) == (status == 0)
    finally:
        if out.array.release:
            out.array.release(ctypes.byref(out.array))
        if out.schema.release:
            out.schema.release(ctypes.byref(out.schema))
        inp.close()


def test_a_subnormal_snap_grid_keeps_the_coordinates(lib):
    values = polygonize(lib, xy_lines([square_of(0.25, 0.5, 1.5)]), options=FfiOptions(1, 5e-324, 0, 0))
    assert values == [[ring([(0.25, 0.5), (1.75, 0.5), (1.75, 2.0), (0.25, 2.0), (0.25, 0.5)])]]


def test_unknown_format_returns_2_and_leaves_the_input(lib):
    inp = Input(pa.array(["a", "b"]).dictionary_encode())  # dictionary-encoded: not imported
    out = Output()
    try:
        assert call(lib, inp, out) == 2
        assert inp.array.release and inp.array.length == 2 and inp.releases == 0
    finally:
        inp.close()
    assert inp.releases == 1


def test_array_import_failure_returns_2_and_releases(lib):
    # A schema that reads but does not describe the array: List<Struct<x, y>> over a Float64 array.
    array = struct_lists([("x", X), ("y", Y)])
    inp = Input(pa.array([1.0, 2.0]), pa.field("lines", array.type))
    out = Output()
    try:
        assert call(lib, inp, out) == 2
        assert is_zeroed(inp.array) and inp.releases == 1
    finally:
        inp.close()


INT64_MAX = 2**63 - 1


def child(level, i):
    return level.children[i].contents


@pytest.mark.parametrize("coord_type, level, offset", [
    ("separated", lambda top: top, INT64_MAX // 4),
    ("separated", lambda top: child(child(top, 0), 0), INT64_MAX // 8),
    ("interleaved", lambda top: child(child(top, 0), 0), INT64_MAX // 8),
], ids=["list_offsets", "x_column", "interleaved_values"])
def test_an_offset_past_the_address_range_returns_2_and_releases(lib, coord_type, level, offset):
    # offset x the element width passes PTRDIFF_MAX bytes: refused before any pointer is formed.
    inp = Input(linestrings("xy", COORD_TYPES[coord_type]))
    level(inp.array).offset = offset
    out = Output()
    try:
        assert call(lib, inp, out) == 2
        assert is_zeroed(inp.array) and inp.releases == 1
        assert is_zeroed(out.array) and not out.schema.release
    finally:
        inp.close()


@pytest.mark.parametrize("case", ["null_options", "null_json", "null_json_len0", "empty_json", "bad_utf8",
                                  "bad_doc", "null_out_schema", "null_in_array_json"])
def test_status_1_touches_nothing(lib, case):
    inp = Input(struct_lists([("x", X), ("y", Y)]))
    out = Output()
    ptrs = [ctypes.byref(inp.array), ctypes.byref(inp.schema), ctypes.byref(out.array), ctypes.byref(out.schema)]
    good = json.dumps(DEFAULT_DOC).encode()
    try:
        if case == "null_options":
            status = lib.polygonize_ffi(*ptrs, None)
        elif case == "null_out_schema":
            status = lib.polygonize_with_options_ffi(*ptrs[:3], None, good, len(good))
        elif case == "null_in_array_json":
            status = lib.polygonize_with_options_ffi(None, *ptrs[1:], good, len(good))
        else:
            text, length = {"null_json": (None, 10), "null_json_len0": (None, 0), "empty_json": (b"{}", 0),
                            "bad_utf8": (b'{"x": "\xff"}', 9), "bad_doc": (b"{}", 2)}[case]
            status = lib.polygonize_with_options_ffi(*ptrs, text, length)
        assert status == 1
        assert inp.array.release and inp.releases == 0 and inp.array.length == 2
        assert is_zeroed(out.array) and not out.schema.release
    finally:
        inp.close()


def test_output_schema_has_no_name_metadata_or_flags(lib):
    inp = Input(struct_lists([("x", X), ("y", Y)]))
    out = Output()
    try:
        assert call(lib, inp, out) == 0
        top = out.schema
        assert top.format == b"+l" and top.name in (None, b"") and not top.metadata and top.flags == 0
        rings = top.children[0].contents
        vertices = rings.children[0].contents
        x, y = vertices.children[0].contents, vertices.children[1].contents
        assert [(s.format, s.name, s.flags) for s in (rings, vertices, x, y)] == [
            (b"+l", b"rings", 0), (b"+s", b"vertices", 0), (b"g", b"x", 0), (b"g", b"y", 0)]
        assert out.array.n_buffers == 2 and out.array.null_count == 0
    finally:
        out.array.release(ctypes.byref(out.array))
        out.schema.release(ctypes.byref(out.schema))
        inp.close()


@pytest.mark.parametrize("arg", [None, 1, 0xDEADBEEF])
def test_result_free_does_nothing(lib, arg):
    for _ in range(3):
        lib.polygonize_result_free(arg)


def test_only_the_c_interface_is_exported():
    nm = shutil.which("nm")
    if nm is None or not os.path.exists(LIB_PATH):
        pytest.skip("nm or the library is missing")
    listing = subprocess.run([nm, "-D", "--defined-only", LIB_PATH], check=True, capture_output=True, text=True)
    exported = {line.split()[-1] for line in listing.stdout.splitlines() if line.split()[1:2] in (["T"], ["W"])}
    c_interface = {"polygonize_ffi", "polygonize_with_options_ffi", "polygonize_result_free"}
    assert c_interface <= exported
    assert exported <= c_interface | {"PyInit_ringloom_core"}


def test_many_polygons_round_trip(lib):
    # A 20 x 20 grid of unit cells as horizontal and vertical lines split at every node.
    n = 20
    rings_ = []
    for i in range(n + 1):
        for j in range(n):
            rings_.append([(j, i), (j + 1, i)])
            rings_.append([(i, j), (i, j + 1)])
    values = polygonize(lib, struct_lists([("x", X), ("y", Y)], rings=rings_))
    assert len(values) == n * n
    for polygon in values:
        assert len(polygon) == 1 and len(polygon[0]) == 5
        xs = [v["x"] for v in polygon[0]]
        ys = [v["y"] for v in polygon[0]]
        area = sum(xs[k] * ys[k + 1] - xs[k + 1] * ys[k] for k in range(4)) / 2
        assert math.isclose(area, 1.0)


def polygon_area_and_holes(polygon):
    def area(points):
        return abs(sum(a["x"] * b["y"] - b["x"] * a["y"] for a, b in zip(points, points[1:]))) / 2
    return round(area(polygon[0]) - sum(area(r) for r in polygon[1:]), 9), len(polygon) - 1


@pytest.mark.parametrize("name, lines, node, extract_only, faces, cut_edges", FACE_SITUATIONS,
                         ids=[s[0] for s in FACE_SITUATIONS])
def test_enclosed_faces_come_out_through_the_c_interface(lib, name, lines, node, extract_only, faces, cut_edges):
    snap = 0.0 if name.endswith("without_snap") else 1e-10
    values = polygonize(lib, struct_lists([("x", X), ("y", Y)], rings=lines),
                        options=FfiOptions(int(node), snap, int(extract_only), 0))
    assert sorted(polygon_area_and_holes(p) for p in values) == faces


@pytest.mark.parametrize("backend", ["Advanced", "Snap"])
def test_a_frame_crossed_by_two_lines_gives_four_faces_with_either_noder(lib, backend):
    lines = [[(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)], [(5.3, -1), (5.3, 11)], [(-1, 5), (11, 5)]]
    doc = json.loads(options_document(node_input=True, noding={"backend": backend}))
    values = polygonize(lib, struct_lists([("x", X), ("y", Y)], rings=lines), doc=doc)
    assert sorted(polygon_area_and_holes(p) for p in values) == [(23.5, 0), (23.5, 0), (26.5, 0), (26.5, 0)]
