"""The call: array and offset checks, the result dict and its flat arrays, diagnostics, provenance."""
import gc
import json
import sys

import numpy as np
import pytest

import ringloom.types
import ringloom_core
from conftest import FRAME_WITH_HOLE, SQUARE, coords, ids, lines_to_arrays, offsets, options_document
from ringloom import SimplePolygon

polygonize = ringloom_core.polygonize
with_options = ringloom_core.polygonize_with_options
TypeErrorOfShape = ringloom_core.PolygonizeTypeError
TEN = coords(range(10))

RESULT_KEYS = ["flat_coords", "ring_offsets", "polygon_offsets", "flat_line_ids", "stride", "polygons", "dangles",
               "cut_edges", "invalid_rings"]


@pytest.mark.parametrize(
    "values, starts, stride, line_ids, message",
    [
        (TEN, [0, 7], 2, None, "Invalid offsets: calculated end offset 14 exceeds coordinate capacity 10 for stride 2"),
        (TEN, [7], 2, None, "Invalid offsets: start offset (7) is greater than end offset (5) at index 0"),
        (TEN, [3, 1], 2, None, "Invalid offsets: start offset (3) is greater than end offset (1) at index 0"),
        # an entry beyond the vertices fails at the line before it ([7] alone fails at its own line)
        (TEN, [0, 1, 6], 2, None, "Invalid offsets: calculated end offset 12 exceeds coordinate capacity 10 for stride 2"),
        (TEN, [0, 6, 6], 2, None, "Invalid offsets: calculated end offset 12 exceeds coordinate capacity 10 for stride 2"),
        (TEN, [0, 2**32 - 1], 2, None,
         "Invalid offsets: calculated end offset 8589934590 exceeds coordinate capacity 10 for stride 2"),
        (coords(range(9)), [0], 2, None, "Coordinates array length 9 is not a multiple of stride 2"),
        (TEN, [0], 3, None, "Coordinates array length 10 is not a multiple of stride 3"),
        (TEN, [0, 2], 2, [1, 2, 3], "line_ids length 3 does not match line count 2"),
        (TEN, [0, 2], 2, [], "line_ids length 0 does not match line count 2"),
        (TEN, [0], 4, None, "stride must be 2 or 3"),
        (TEN, [0], 0, None, "stride must be 2 or 3"),
        (TEN, [0], 1, None, "stride must be 2 or 3"),
        (coords([]), [], 255, None, "stride must be 2 or 3"),
    ],
)
def test_shape_checks(values, starts, stride, line_ids, message):
    line_ids = None if line_ids is None else ids(line_ids)
    with pytest.raises(TypeErrorOfShape) as raised:
        polygonize(values, offsets(starts), stride=stride, line_ids=line_ids)
    assert raised.value.args == (message,)


def unaligned_float64(count):
    raw = np.zeros(count * 8 + 1, dtype=np.uint8)
    view = raw[1:].view(np.float64)
    assert not view.flags.aligned
    return view


@pytest.mark.parametrize(
    "kwargs",
    [
        {"coords": coords(range(20))[::2], "stride": 4},  # reported before the stride check
        {"offsets": offsets([0, 0, 0, 0])[::2]},
        {"line_ids": ids([1, 0, 2, 0])[::2], "offsets": offsets([0, 2])},
        {"coords": unaligned_float64(10)},
    ],
)
def test_arrays_that_are_not_contiguous_or_aligned_are_refused(kwargs):
    arguments = {"coords": TEN, "offsets": offsets([0])}
    arguments.update(kwargs)
    with pytest.raises(TypeError) as raised:
        polygonize(**arguments)
    assert type(raised.value) is TypeError
    assert str(raised.value) == "The given array is not contiguous or is misaligned."


def test_empty_strided_and_fortran_views_pass():
    result = polygonize(coords(range(10))[:0:2], offsets([])[::2])
    assert result["polygons"] == []
    fortran = np.asfortranarray(coords(SQUARE))
    assert len(polygonize(fortran, offsets([0]))["polygons"]) == 1


def test_line_count_without_offsets_ignores_line_ids():
    result = polygonize(TEN, offsets([]), line_ids=ids([1, 2, 3]))
    assert result["polygons"] == [] and result["flat_coords"].size == 0


@pytest.mark.parametrize("stride", [2, 3])
def test_empty_input_gives_empty_arrays_and_lists(stride):
    result = polygonize(coords([]), offsets([]), stride=stride)
    assert list(result) == RESULT_KEYS
    assert result["stride"] == stride
    for key, dtype in [("flat_coords", np.float64), ("ring_offsets", np.uint32), ("polygon_offsets", np.uint32),
                       ("flat_line_ids", np.uint32)]:
        assert result[key].dtype == dtype and result[key].shape == (0,)
    for key in RESULT_KEYS[5:]:
        assert result[key] == []


def test_square_stride_2():
    result = polygonize(coords(SQUARE), offsets([0]), line_ids=ids([7]))
    assert list(result) == RESULT_KEYS
    np.testing.assert_array_equal(result["polygon_offsets"], [0])
    np.testing.assert_array_equal(result["ring_offsets"], [0])
    np.testing.assert_array_equal(result["flat_line_ids"], [7, 7, 7, 7, 0])
    # canonical rotation: the ring starts at its smallest vertex and runs counter-clockwise
    np.testing.assert_array_equal(result["flat_coords"], [0, 0, 1, 0, 1, 1, 0, 1, 0, 0])
    assert result["polygons"] == [
        SimplePolygon(((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.0, 0.0)), [], (7, 7, 7, 7), [], None)
    ]


def test_square_stride_3_keeps_z():
    xyz = []
    for k in range(5):
        xyz += SQUARE[2 * k: 2 * k + 2] + [10.0 + SQUARE[2 * k] + 2 * SQUARE[2 * k + 1]]
    result = polygonize(coords(xyz), offsets([0]), stride=3, line_ids=ids([7]))
    assert result["stride"] == 3
    assert result["flat_coords"].shape == (15,)
    exterior = result["polygons"][0].exterior
    assert exterior == ((0.0, 0.0, 10.0), (1.0, 0.0, 11.0), (1.0, 1.0, 13.0), (0.0, 1.0, 12.0), (0.0, 0.0, 10.0))
    np.testing.assert_array_equal(result["flat_coords"], np.array(exterior).ravel())


def rings_from_flat(result):
    """Rebuilds (exterior, holes, exterior ids, hole ids) per polygon from the four flat arrays."""
    stride = result["stride"]
    vertices = result["flat_coords"].reshape(-1, stride)
    ring_starts = list(result["ring_offsets"]) + [len(result["flat_line_ids"])]
    polygon_starts = list(result["polygon_offsets"]) + [len(result["ring_offsets"])]
    rebuilt = []
    for p in range(len(polygon_starts) - 1):
        rings, ring_ids = [], []
        for r in range(polygon_starts[p], polygon_starts[p + 1]):
            rings.append(tuple(tuple(float(v) for v in vertex) for vertex in vertices[ring_starts[r]:ring_starts[r + 1]]))
            line_ids = [int(i) for i in result["flat_line_ids"][ring_starts[r]:ring_starts[r + 1]]]
            assert line_ids[-1] == 0  # the closing vertex starts no edge
            ring_ids.append(tuple(line_ids[:-1]))
        rebuilt.append(SimplePolygon(rings[0], rings[1:], ring_ids[0], ring_ids[1:], None))
    return rebuilt


@pytest.mark.parametrize("stride", [2, 3])
def test_flat_arrays_hold_the_polygons_exactly(stride):
    lines = [[vertex + (float(i),) for vertex in line] for i, line in enumerate(FRAME_WITH_HOLE)]
    c, o = lines_to_arrays(lines, stride)
    result = polygonize(c, o, stride=stride, line_ids=ids([1, 2, 3, 4]))
    polygons = result["polygons"]
    assert rings_from_flat(result) == polygons
    with_hole = [p for p in polygons if p.holes]
    assert len(polygons) == 3 and len(with_hole) == 1
    index = polygons.index(with_hole[0])
    ring_index = int(result["polygon_offsets"][index])
    assert int(result["ring_offsets"][ring_index + 1]) - int(result["ring_offsets"][ring_index]) == len(
        with_hole[0].exterior)
    if index + 1 < len(polygons):
        assert int(result["polygon_offsets"][index + 1]) == ring_index + 2
    assert with_hole[0].exterior_line_ids == (1, 1, 1, 1) and with_hole[0].hole_line_ids == ((2, 2, 2, 2),)
    assert all(len(vertex) == stride for p in polygons for vertex in p.exterior)
    assert result["dangles"] == [tuple(tuple(v[:stride]) for v in [(10.0, 10.0, 3.0), (12.0, 12.0, 3.0)])]


def unit_grid(n, stride):
    """Lines of an n x n grid of unit cells, one per edge (z = 1000 x + y at stride 3), their ids, and
    the polygon each cell must give: exterior from its smallest vertex, counter-clockwise, and ids."""
    lines, edge_ids = [], {}
    for a, b in [((i, j), (i + 1, j)) for i in range(n) for j in range(n + 1)] + \
                [((i, j), (i, j + 1)) for i in range(n + 1) for j in range(n)]:
        lines.append([(float(x), float(y), 1000.0 * x + y)[:stride] for x, y in (a, b)])
        edge_ids[a, b] = len(lines)
    expected = {}
    for i in range(n):
        for j in range(n):
            corners = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
            exterior = tuple((float(x), float(y), 1000.0 * x + y)[:stride] for x, y in corners + corners[:1])
            edges = [(corners[0], corners[1]), (corners[1], corners[2]), (corners[3], corners[2]),
                     (corners[0], corners[3])]
            expected[exterior] = tuple(edge_ids[e] for e in edges)
    return lines, expected


@pytest.mark.parametrize("stride", [2, 3])
def test_a_grid_of_many_lines_and_polygons(stride):
    # enough lines and polygons that the input is cut and the result flattened in several blocks
    lines, expected = unit_grid(70, stride)
    c, o = lines_to_arrays(lines, stride)
    result = polygonize(c, o, stride=stride, line_ids=ids(range(1, len(lines) + 1)))
    polygons = result["polygons"]
    assert {p.exterior: p.exterior_line_ids for p in polygons} == expected
    assert len(polygons) == len(expected) and all(p.holes == () and p.hole_line_ids == () for p in polygons)
    assert rings_from_flat(result) == polygons


def provenance_polygons(stride, provenance):
    lines = [[vertex + (float(i),) for vertex in line] for i, line in enumerate(FRAME_WITH_HOLE)]
    c, o = lines_to_arrays(lines, stride)
    document = options_document(provenance={"enabled": provenance, "include_boundary_line_ids": True},
                                input_profile_id="survey-7")
    return with_options(c, o, stride=stride, options_json=document, line_ids=ids([1, 2, 3, 4]))["polygons"]


@pytest.mark.parametrize("stride", [2, 3])
@pytest.mark.parametrize("provenance", [False, True])
def test_polygons_made_without_init_equal_those_the_class_makes(monkeypatch, stride, provenance):
    rings_through_init = []
    ring = ringloom.types._ring
    monkeypatch.setattr(ringloom.types, "_ring", lambda vertices: rings_through_init.append(1) or ring(vertices))
    direct = provenance_polygons(stride, provenance)
    assert rings_through_init == []  # SimplePolygon.__init__ never ran
    monkeypatch.setattr(ringloom.types, "_SKIPPABLE_INIT", None)
    called = provenance_polygons(stride, provenance)
    assert len(rings_through_init) == 4  # now it ran for every polygon: three exteriors and one hole

    assert direct == called and any(p.holes for p in direct)
    for made, reference in zip(direct, called):
        assert type(made) is SimplePolygon and hash(made) == hash(reference) and repr(made) == repr(reference)
        for field in SimplePolygon.__slots__:
            assert type(getattr(made, field)) is type(getattr(reference, field))
        assert all(type(hole) is tuple for hole in made.holes) and all(type(i) is tuple for i in made.hole_line_ids)
        if provenance:
            assert type(made.provenance["boundary_line_ids"]) is tuple
            with pytest.raises(TypeError):
                made.provenance["input_profile_id"] = "changed"
        with pytest.raises(AttributeError):
            made.holes = ()


@pytest.mark.parametrize("subclass", [True, False], ids=["subclass bound to the name", "__init__ replaced"])
def test_a_changed_construction_is_called(monkeypatch, subclass):
    made = []
    original = SimplePolygon.__init__

    def init(self, *args):
        made.append(type(self))
        original(self, *args)

    if subclass:
        cls = type("CountedPolygon", (SimplePolygon,), {"__slots__": (), "__init__": init})
        monkeypatch.setattr(ringloom.types, "SimplePolygon", cls)
    else:
        cls = SimplePolygon
        monkeypatch.setattr(SimplePolygon, "__init__", init)
    polygons = polygonize(coords(SQUARE), offsets([0]))["polygons"]
    assert made == [cls] and type(polygons[0]) is cls


def test_flat_arrays_own_their_buffers():
    result = polygonize(coords(SQUARE), offsets([0]))
    arrays = {key: result[key] for key in RESULT_KEYS[:4]}
    del result
    gc.collect()
    for key, array in arrays.items():
        assert array.ndim == 1 and array.flags.c_contiguous and array.flags.writeable and array.dtype.isnative
        assert array.base is not None and not array.flags.owndata  # a native buffer, freed with its base
        array[0] = array[0] + 1  # writable and still alive after the dict is gone
    np.testing.assert_array_equal(arrays["flat_coords"], [1, 0, 1, 0, 1, 1, 0, 1, 0, 0])


def test_input_arrays_are_not_modified(frame_with_hole):
    c, o, i = frame_with_hole
    copies = [a.copy() for a in (c, o, i)]
    polygonize(c, o, line_ids=i, report_mode=True)
    for original, copy in zip((c, o, i), copies):
        np.testing.assert_array_equal(original, copy)


@pytest.mark.parametrize(
    "starts, segments",
    [
        ([0], 4),  # one line of five vertices
        ([2], 2),  # vertices before the first offset belong to no line
        ([0, 2], 3),
        ([0, 0, 4], 3),  # an empty line and a one-vertex line add no segment
        ([0, 1, 2, 3, 4], 0),
        ([0, 5], 4),  # the last line is empty (its start is the vertex count)
    ],
)
def test_diagnostics_count_the_cut_segments(starts, segments):
    result = polygonize(coords(SQUARE), offsets(starts), report_mode=True)
    assert result["diagnostics"]["input_segment_count"] == segments


DIAGNOSTICS_KEYS = ["input_segment_count", "noded_segment_count", "dangle_count", "cut_edge_count", "ring_count",
                    "shell_count", "hole_count", "unassigned_hole_count", "unassigned_hole_area", "invalid_ring_count",
                    "flat_line_count", "phase_times", "noding_iterations", "snap_stats", "intersection_stats"]
PHASE_KEYS = ["ingest_and_node", "graph_build", "ring_extraction", "containment", "output_flatten"]


@pytest.mark.parametrize(
    "run",
    [
        lambda c, o, i: polygonize(c, o, line_ids=i, report_mode=True),
        lambda c, o, i: with_options(c, o, options_json=options_document(
            diagnostics={"enabled": True, "report_mode": False}), line_ids=i),
    ],
    ids=["report_mode", "options_document"],
)
def test_diagnostics_dict_keys_in_declared_order(frame_with_hole, run):
    result = run(*frame_with_hole)
    assert list(result) == RESULT_KEYS + ["diagnostics"]
    diagnostics = result["diagnostics"]
    assert list(diagnostics) == DIAGNOSTICS_KEYS
    assert list(diagnostics["phase_times"]) == PHASE_KEYS
    assert all(list(d) == ["secs", "nanos"] for d in diagnostics["phase_times"].values())
    assert list(diagnostics["snap_stats"]) == ["total_snapped_vertices", "snap_strategy"]
    assert list(diagnostics["intersection_stats"]) == ["exact_intersections", "interpolated_intersections"]
    assert diagnostics["input_segment_count"] == 4 + 4 + 4 + 1
    assert diagnostics["dangle_count"] == 1
    assert diagnostics["noding_iterations"] == []


def test_diagnostics_absent_when_only_report_mode_is_set_in_the_document():
    document = options_document(diagnostics={"enabled": False, "report_mode": True})
    assert "diagnostics" not in with_options(coords(SQUARE), offsets([0]), options_json=document)


@pytest.mark.parametrize(
    "provenance, profile, expected",
    [
        ({"enabled": True, "include_boundary_line_ids": True}, "survey-7",
         [{"boundary_line_ids": (1, 2), "input_profile_id": "survey-7"},
          {"boundary_line_ids": (2,), "input_profile_id": "survey-7"},
          {"boundary_line_ids": (3,), "input_profile_id": "survey-7"}]),
        ({"enabled": True, "include_boundary_line_ids": False}, None,
         [{"boundary_line_ids": (), "input_profile_id": None}] * 3),
        ({"enabled": True, "include_boundary_line_ids": True}, "caf\u00e9 \"\\\n",
         [{"boundary_line_ids": (1, 2), "input_profile_id": "caf\u00e9 \"\\\n"},
          {"boundary_line_ids": (2,), "input_profile_id": "caf\u00e9 \"\\\n"},
          {"boundary_line_ids": (3,), "input_profile_id": "caf\u00e9 \"\\\n"}]),
        ({"enabled": False, "include_boundary_line_ids": True}, "survey-7", [None] * 3),
    ],
)
def test_provenance_through_an_options_document(frame_with_hole, provenance, profile, expected):
    c, o, i = frame_with_hole
    document = options_document(provenance=provenance, input_profile_id=profile)
    polygons = with_options(c, o, options_json=document, line_ids=i)["polygons"]
    by_area = sorted(polygons, key=lambda p: -abs(shoelace(p.exterior)))
    got = [None if p.provenance is None else dict(p.provenance) for p in by_area]
    assert got == expected


def shoelace(ring):
    return 0.5 * sum(x0 * y1 - x1 * y0 for (x0, y0, *_), (x1, y1, *_) in zip(ring, ring[1:]))


def test_simple_polygon_receives_the_five_positional_arguments(monkeypatch):
    calls = []
    monkeypatch.setattr(ringloom.types, "SimplePolygon", lambda *args, **kwargs: calls.append((args, kwargs)) or len(calls))
    c, o = lines_to_arrays(FRAME_WITH_HOLE)
    document = options_document(provenance={"enabled": True, "include_boundary_line_ids": True})
    result = with_options(c, o, options_json=document, line_ids=ids([1, 2, 3, 4]))
    assert result["polygons"] == [1, 2, 3]  # whatever SimplePolygon returns goes into the list unchanged
    framed = [args for args, kwargs in calls if args[1]]
    assert all(kwargs == {} and len(args) == 5 for args, kwargs in calls)
    exterior, holes, exterior_ids, hole_ids, provenance = framed[0]
    assert type(exterior) is tuple and type(exterior[0]) is tuple and type(exterior[0][0]) is float
    assert type(holes) is list and type(holes[0]) is tuple
    assert type(exterior_ids) is tuple and exterior_ids == (1, 1, 1, 1)
    assert type(hole_ids) is list and hole_ids == [(2, 2, 2, 2)]
    assert list(provenance) == ["boundary_line_ids", "input_profile_id"]
    assert provenance == {"boundary_line_ids": (1, 2), "input_profile_id": None}


def test_simple_polygon_errors_propagate_unchanged(monkeypatch):
    def refuse(*args):
        raise ValueError("refused by the caller's class")

    monkeypatch.setattr(ringloom.types, "SimplePolygon", refuse)
    with pytest.raises(ValueError, match="^refused by the caller's class$"):
        polygonize(coords(SQUARE), offsets([0]))


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("fails", [False, True])
def test_collector_state_is_restored_on_every_path(monkeypatch, enabled, fails):
    seen = []

    def record(*args):
        seen.append(gc.isenabled())
        if fails:
            raise ValueError("refused")
        return len(seen)

    monkeypatch.setattr(ringloom.types, "SimplePolygon", record)
    (gc.enable if enabled else gc.disable)()
    try:
        if fails:
            with pytest.raises(ValueError, match="^refused$"):
                polygonize(coords(SQUARE), offsets([0]))
        else:
            assert polygonize(coords(SQUARE), offsets([0]))["polygons"] == [1]
        assert gc.isenabled() is enabled
    finally:
        gc.enable()
    assert seen == [False]  # the result's objects are built with the collector paused


def test_closing_vertex_shares_the_first_vertex_tuple():
    exterior = polygonize(coords(SQUARE), offsets([0]))["polygons"][0].exterior
    assert exterior[-1] is exterior[0]



def test_only_the_polygons_and_lists_are_left_to_the_cyclic_collector(frame_with_hole):
    # Tuples of floats, ints and such tuples can form no cycle; the collector would untrack them on
    # its first pass anyway, and a large result would make that pass long.
    c, o, i = frame_with_hole
    document = options_document(provenance={"enabled": True, "include_boundary_line_ids": True})
    result = with_options(c, o, options_json=document, line_ids=i)
    polygon = next(p for p in result["polygons"] if p.holes)
    untracked = [polygon.exterior, polygon.exterior[1], polygon.exterior_line_ids, polygon.holes,
                 polygon.holes[0], polygon.hole_line_ids, polygon.hole_line_ids[0],
                 polygon.provenance["boundary_line_ids"]]
    assert not any(gc.is_tracked(t) for t in untracked)
    assert gc.is_tracked(polygon) and gc.is_tracked(result["polygons"])

@pytest.mark.parametrize("values, starts", [([], []), (SQUARE, [0])])
def test_types_module_is_imported_on_every_call(monkeypatch, values, starts):
    monkeypatch.setitem(sys.modules, "ringloom.types", None)
    with pytest.raises(ImportError):
        polygonize(coords(values), offsets(starts))


def test_json_loads_failure_propagates(monkeypatch):
    def broken(text):
        raise RuntimeError("json is broken: " + text[:1])

    monkeypatch.setattr(json, "loads", broken)
    with pytest.raises(RuntimeError, match=r"^json is broken: \{$"):
        polygonize(coords(SQUARE), offsets([0]), report_mode=True)
    assert "diagnostics" not in polygonize(coords(SQUARE), offsets([0]))


def test_non_finite_coordinates_reach_the_engine():
    values = list(SQUARE)
    values[6] = float("nan")
    result = polygonize(coords(values), offsets([0]))
    assert result["polygons"] == []
    assert any(np.isnan(x) for ring in result["invalid_rings"] for x, _ in ring)


# A frame crossed by two lines that are not split at their crossing (one at x = 5.3).
CROSSED_FRAME = [[(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)], [(5.3, -1), (5.3, 11)], [(-1, 5), (11, 5)]]


@pytest.mark.parametrize(
    "lines, kwargs, polygon_count, coordinate_values",
    [
        (CROSSED_FRAME, {}, 1, None),  # taken as noded: the crossings make no vertices
        (CROSSED_FRAME, {"node": True}, 4, {0.0, 5.0, 5.3, 10.0}),
        (CROSSED_FRAME, {"node": True, "snap": 1.0}, 4, {0.0, 5.0, 10.0}),
        (FRAME_WITH_HOLE, {}, 3, None),
        (FRAME_WITH_HOLE, {"extract_only_polygonal": True}, 2, None),  # the square inside the frame is dropped
    ],
)
def test_keyword_options_reach_the_engine(lines, kwargs, polygon_count, coordinate_values):
    c, o = lines_to_arrays(lines)
    result = polygonize(c, o, **kwargs)
    assert len(result["polygons"]) == polygon_count
    if coordinate_values is not None:
        assert set(result["flat_coords"].tolist()) == coordinate_values


# Nine lines criss-crossing [-m, m]^2.
def nine_lines(m):
    ends = [(-1, -1, 1, 1), (-1, 1, 1, -1), (-1, 0, 1, 0.5), (0, -1, 0.5, 1), (-1, 0.9, 1, -0.3), (-0.7, -1, 0.2, 1),
            (-1, -0.5, 1, 0.1), (0.6, -1, -0.4, 1), (-1, 0.3, 0.8, 0.8)]
    return [[(a * m, b * m), (c * m, d * m)] for a, b, c, d in ends]


def square_line(x, y, side):
    return [[(x, y), (x + side, y), (x + side, y + side), (x, y + side), (x, y)]]


SPAN_TAIL = ", beyond the largest span of 2^511 (about 6.7e153) the engine computes with"


@pytest.mark.parametrize(
    "lines, kwargs, document, message",
    [
        (square_line(0, 0, 1e154), {}, None, "coordinates span too far: x runs from 0.0 to 1e+154" + SPAN_TAIL),
        ([[(0, 0), (1e299, 0), (1e299, 1e299), (0, 0)]], {"node": True}, None,
         "coordinates span too far: x runs from 0.0 to 1e+299" + SPAN_TAIL),
        (nine_lines(1e308), {"node": True, "snap": 0.0}, None,
         "coordinates span too far: x runs from -1e+308 to 1e+308" + SPAN_TAIL),
        (nine_lines(1e308), None, {"node_input": True, "snap_grid_size": 0.0, "pre_snap_tolerance": 1e-6},
         "coordinates span too far: x runs from -1e+308 to 1e+308" + SPAN_TAIL),
        ([[(0, 0), (1.7976931348623157e308, 1)]], {"node": True, "snap": 1e308}, None,
         "coordinate 1.7976931348623157e+308 cannot be snapped to the grid of size 1e+308: the nearest grid point "
         "lies beyond the float range"),
    ],
    ids=["square of side 1e154", "1e299 with the default snap", "nine lines near 1e308",
         "nine lines near 1e308 pre-snapped", "grid point beyond the float range"],
)
def test_extreme_magnitudes_raise_a_geometry_error(lines, kwargs, document, message):
    c, o = lines_to_arrays(lines)
    with pytest.raises(ringloom_core.PolygonizeGeometryError) as raised:
        if document is None:
            polygonize(c, o, **kwargs)
        else:
            with_options(c, o, options_json=options_document(**document))
    assert raised.value.args == (message,)


@pytest.mark.parametrize(
    "lines, kwargs, areas",
    [
        # Every double is a multiple of the smallest subnormal: the grid keeps every coordinate.
        (square_line(0.25, 0.5, 1.5), {"node": True, "snap": 5e-324}, [2.25]),
        # The diagonal y = x from -1e50 to 1e50 cuts a triangle off the square [0.5, 2.5] x [0, 2].
        (square_line(0.5, 0, 2) + [[(-1e50, -1e50), (1e50, 1e50)]], {"node": True}, [1.125, 2.875]),
    ],
    ids=["subnormal snap", "1e50 diagonal"],
)
def test_extreme_magnitudes_that_have_a_right_result(lines, kwargs, areas):
    def ring_area(ring):
        return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:]))) / 2

    c, o = lines_to_arrays(lines)
    result = polygonize(c, o, **kwargs)
    got = sorted(ring_area(p.exterior) - sum(map(ring_area, p.holes)) for p in result["polygons"])
    assert got == pytest.approx(areas, rel=1e-12)
