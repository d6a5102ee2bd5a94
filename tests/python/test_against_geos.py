"""The polygons, cut edges and dangles against GEOS's polygonizer (through shapely) on seeded networks.

Every generator can be decorated with the situations that are easy to get wrong: bridges (a line
with the same face on both sides), doubled edges (a line given twice), and nested islands (a lake
in an island in a lake). Without noding the engine gets line work noded by GEOS; with noding it
gets the raw lines and is compared with GEOS's node + polygonize.
"""
import random

import numpy as np
import pytest
import shapely
from shapely.geometry import LineString, shape

import ringloom_core
from conftest import FACE_SITUATIONS, FRAME_WITH_HOLE, lines_to_arrays


def grid_network(n, rng):
    """An n x n block grid, noded: every street is split at every crossing, plus a dangle and a pond."""
    lines = []
    for i in range(n + 1):
        for j in range(n):
            lines.append([(i * 10.0, j * 10.0), (i * 10.0, (j + 1) * 10.0)])
            lines.append([(j * 10.0, i * 10.0), ((j + 1) * 10.0, i * 10.0)])
    lines.append([(0.0, 0.0), (-5.0, -5.0)])
    lines.append([(3.0, 3.0), (6.0, 3.0), (6.0, 6.0), (3.0, 6.0), (3.0, 3.0)])
    return lines


def random_segments(count, rng):
    """A frame and random segments inside it; they cross, so they must be noded."""
    lines = [[(0, 0), (100, 0), (100, 100), (0, 100), (0, 0)]]
    for _ in range(count):
        lines.append([(rng.randint(0, 100), rng.randint(0, 100)), (rng.randint(0, 100), rng.randint(0, 100))])
    return lines


def noded_by_geos(lines):
    return [list(piece.coords) for piece in shapely.get_parts(shapely.node(shapely.MultiLineString(lines)))]


def islands(lines, rng, count):
    """Nested squares (island, lake, island) where they cross nothing, each with a bridge from its
    outer square to the next one in: the bridge has the annulus on both sides."""
    network = shapely.MultiLineString(lines)
    extra = []
    for _ in range(count * 10):
        if len(extra) >= 5 * count:
            break
        x, y, side = rng.uniform(-20, 110), rng.uniform(-20, 110), rng.uniform(3, 9)
        squares = [[(x + d, y + d), (x + side - d, y + d), (x + side - d, y + side - d), (x + d, y + side - d),
                    (x + d, y + d)] for d in (0, side / 6, side / 3)]
        if shapely.intersects(shapely.Polygon(squares[0]).buffer(0.5), network) or any(
                shapely.intersects(shapely.Polygon(squares[0]).buffer(0.5), LineString(e)) for e in extra):
            continue
        extra += squares
        extra.append([squares[0][0], squares[1][0]])  # bridge into the lake
        extra.append([squares[1][2], squares[2][2]])  # bridge from the lake shore to the inner island
    return lines + extra


def ringloom_result(lines, **kwargs):
    c, o = lines_to_arrays(lines)
    return ringloom_core.polygonize(c, o, **kwargs)


def valid(polygons):
    # The engine traces a hole that passes one vertex twice as one ring, where GEOS splits it into
    # rings touching at that vertex; make_valid gives the GEOS form of the same area.
    shapes = [shape(p) for p in polygons]
    return [p if p.is_valid else shapely.make_valid(p) for p in shapes]


def canonical(geometries):
    return sorted(shapely.to_wkb(shapely.normalize(g)) for g in geometries)


def segments_of(lines):
    """The segments of line strings, each normalized, as a sorted list of WKB."""
    out = []
    for line in lines:
        coords = list(line.coords) if hasattr(line, "coords") else list(line)
        out += [shapely.to_wkb(shapely.normalize(LineString([a, b]))) for a, b in zip(coords, coords[1:])]
    return sorted(out)


def geos_full(lines):
    # Every vertex is a node of the engine's graph, while GEOS makes nodes only at line ends: GEOS
    # gets the lines cut into their segments, so both see one graph.
    pieces = [LineString([a, b]) for line in lines for a, b in zip(line, line[1:])]
    polygons, cuts, dangles, _ = shapely.polygonize_full(pieces)
    # ringloom drops polygons whose net area is not above 1e-6; shapely keeps every face
    found = [p for p in shapely.get_parts(polygons) if p.area > 1e-6]
    return found, list(shapely.get_parts(cuts)), list(shapely.get_parts(dangles))


def case(generator, seed, bridged_islands, doubled):
    rng = random.Random(seed)
    lines = noded_by_geos(generator(rng))
    if bridged_islands:
        lines = islands(lines, rng, bridged_islands)
    copies = []
    if doubled:
        # Lines between two faces, given again: a dangle or a cut edge given twice would bound a
        # thin face of its own instead.
        _, cuts, dangles = geos_full(lines)
        hanging = set(segments_of(cuts) + segments_of(dangles))
        between = [line for line in lines if not set(segments_of([line])) & hanging]
        copies = [list(line) for line in rng.sample(between, len(between) // 5)]
    return lines, copies


GENERATORS = {
    "grid": lambda rng: grid_network(3, rng),
    "random": lambda rng: random_segments(25, rng),
}
CASES = [(name, seed, bridged, doubled) for name in GENERATORS for seed in range(8) for bridged, doubled in
         [(0, False), (2, False), (0, True), (2, True)]]
CASE_IDS = [f"{name}-{seed}-islands{bridged}-{'doubled' if doubled else 'single'}" for name, seed, bridged, doubled
            in CASES]


@pytest.mark.parametrize("name, seed, bridged, doubled", CASES, ids=CASE_IDS)
def test_noded_line_work_gives_the_polygons_cut_edges_and_dangles_of_geos(name, seed, bridged, doubled):
    lines, copies = case(GENERATORS[name], seed, bridged, doubled)
    result = ringloom_result(lines + copies)
    polygons, cuts, dangles = geos_full(lines)
    assert len(result["polygons"]) > 1
    # A doubled edge bounds the same faces as one copy; the thin face between the copies of each
    # segment is an invalid ring.
    assert canonical(valid(result["polygons"])) == canonical(polygons)
    assert segments_of(result["cut_edges"]) == segments_of(cuts)
    assert segments_of(result["dangles"]) == segments_of(dangles)
    assert len(result["invalid_rings"]) == sum(len(line) - 1 for line in copies)


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("bridged", [0, 3])
def test_noding_gives_the_polygons_and_cut_edges_of_geos_node_and_polygonize(seed, bridged):
    rng = random.Random(100 + seed)
    lines = random_segments(40, rng)
    if bridged:
        lines = islands(lines, rng, bridged)
    result = ringloom_result(lines, node=True)
    polygons, cuts, dangles = geos_full(noded_by_geos(lines))
    ours = valid(result["polygons"])
    assert len(ours) == len(polygons)
    assert sorted(p.area for p in ours) == pytest.approx(sorted(p.area for p in polygons), rel=1e-9, abs=1e-9)
    assert len(result["cut_edges"]) == len(segments_of(cuts))
    assert len(result["dangles"]) == len(segments_of(dangles))


@pytest.mark.parametrize("lines", [FRAME_WITH_HOLE], ids=["frame_with_hole"])
def test_polygons_match_shapely_polygonize(lines):
    polygons, _, _ = geos_full(lines)
    assert canonical(valid(ringloom_result(lines)["polygons"])) == canonical(polygons)


def test_doubled_edges_differing_in_z_keep_the_faces_on_both_sides_when_noded():
    # Two unit squares at stride 3 whose shared edge comes once at z 0 and once at z 1 (or NaN).
    for z_right in (1.0, float("nan")):
        left = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 0)]
        right = [(1, 0, z_right), (2, 0, z_right), (2, 1, z_right), (1, 1, z_right), (1, 0, z_right)]
        c, o = lines_to_arrays([left, right], stride=3)
        result = ringloom_core.polygonize(c, o, node=True, stride=3)
        assert sorted(shape(p).area for p in result["polygons"]) == [1.0, 1.0]


def net_area_and_holes(polygon):
    geometry = shape(polygon)
    return round(geometry.area, 9), len(geometry.interiors)


@pytest.mark.parametrize("name, lines, node, extract_only, faces, cut_edges", FACE_SITUATIONS,
                         ids=[s[0] for s in FACE_SITUATIONS])
def test_enclosed_faces_come_out_through_the_python_functions(name, lines, node, extract_only, faces, cut_edges):
    snap = 0.0 if name.endswith("without_snap") else 1e-10
    result = ringloom_result(lines, node=node, snap=snap, extract_only_polygonal=extract_only, report_mode=True)
    assert sorted(net_area_and_holes(p) for p in result["polygons"]) == faces
    assert len(result["cut_edges"]) == result["diagnostics"]["cut_edge_count"] == cut_edges


def test_nan_z_keeps_one_line_id_per_edge_in_the_flat_arrays():
    # A square given clockwise at stride 3 with NaN z: the traced shell starts away from its smallest
    # vertex, so the canonical rotation moves it, and the ring must stay closed.
    nan = float("nan")
    square = [(0, 0, nan), (0, 1, nan), (1, 1, nan), (1, 0, nan), (0, 0, nan)]
    c, o = lines_to_arrays([square], stride=3)
    result = ringloom_core.polygonize(c, o, stride=3, line_ids=np.array([7], np.uint32))
    assert list(result["ring_offsets"]) == [0]
    assert list(result["flat_line_ids"]) == [7, 7, 7, 7, 0]
    assert len(result["flat_coords"]) == 5 * 3
