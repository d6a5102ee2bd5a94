"""Crossing line work noded by the engine against shapely's node and polygonize."""
import math
import random

import pytest
import shapely
from shapely.geometry import LineString, shape

import ringloom_core
from conftest import NEARLY_COLLINEAR, lines_to_arrays, options_document, segments_in_a_box


def random_arrangement(seed, count):
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        x, y = rng.uniform(0, 100), rng.uniform(0, 100)
        lines.append([(x, y), (x + rng.uniform(-40, 40), y + rng.uniform(-40, 40))])
    return lines


def faces_with_ringloom(lines, backend):
    c, o = lines_to_arrays(lines)
    document = options_document(node_input=True, noding={"backend": backend})
    polygons = ringloom_core.polygonize_with_options(c, o, options_json=document)["polygons"]
    return [shape(p) for p in polygons]


def faces_with_shapely(lines):
    noded = shapely.node(shapely.MultiLineString([LineString(line) for line in lines]))
    # ringloom drops polygons whose net area is not above 1e-6; shapely keeps every face
    return [p for p in shapely.polygonize(shapely.get_parts(noded)).geoms if p.area > 1e-6]


@pytest.mark.parametrize("backend", ["Advanced", "Snap"])
@pytest.mark.parametrize("seed, count", [(1, 40), (2, 80), (3, 150)])
def test_noded_arrangement_has_the_faces_shapely_finds(backend, seed, count):
    lines = random_arrangement(seed, count)
    ours, theirs = faces_with_ringloom(lines, backend), faces_with_shapely(lines)
    assert len(ours) == len(theirs)
    assert sum(p.area for p in ours) == pytest.approx(sum(p.area for p in theirs), rel=1e-9)


def overlapping_streets(n, rng, crossings):
    """An n x n block grid whose every street is drawn as many overlapping pieces of itself (a border
    digitised again and again) and once whole, with slanted lines across it."""
    lines = []
    size = 10.0 * n
    for i in range(n + 1):
        for _ in range(30):
            a, b = sorted(rng.sample(range(0, 10 * n + 1), 2))
            lines.append([(i * 10.0, float(a)), (i * 10.0, float(b))])
            lines.append([(float(a), i * 10.0), (float(b), i * 10.0)])
        lines.append([(i * 10.0, 0.0), (i * 10.0, size)])
        lines.append([(0.0, i * 10.0), (size, i * 10.0)])
    for _ in range(crossings):
        lines.append([(rng.uniform(0, size), rng.uniform(0, size)), (rng.uniform(0, size), rng.uniform(0, size))])
    return lines


def slanted(lines):
    """The lines mapped by (x, y) -> (2x + y, x + 3y): streets of integer ends stay integers."""
    return [[(2 * x + y, x + 3 * y) for x, y in line] for line in lines]


# Streets laid over each other along their lines, noded with and without snapping: the blocks and
# the faces the slanted lines cut off, as GEOS's node and polygonize find them; also with the whole
# plan turned so that no street is horizontal or vertical.
@pytest.mark.parametrize("turned", [False, True])
@pytest.mark.parametrize("snap", [1e-10, 0.0])
@pytest.mark.parametrize("seed", range(4))
def test_streets_laid_over_each_other_give_the_faces_of_shapely(seed, snap, turned):
    lines = overlapping_streets(4, random.Random(300 + seed), crossings=6)
    if turned:
        lines = slanted(lines)
    c, o = lines_to_arrays(lines)
    document = options_document(node_input=True, snap_grid_size=snap)
    ours = [shape(p) for p in ringloom_core.polygonize_with_options(c, o, options_json=document)["polygons"]]
    theirs = faces_with_shapely(lines)
    assert len(ours) == len(theirs) > 16
    assert sorted(p.area for p in ours) == pytest.approx(sorted(p.area for p in theirs), rel=1e-9, abs=1e-9)


def diameters_with_rim(count, centre, radius):
    """`count` diameters crossing at `centre` (ends exactly opposite each other) and a polygon joining
    their ends: 2 * count triangles meeting at the centre."""
    cx, cy = centre
    ends = []
    for k in range(count):
        a = math.pi * (k + 0.5) / count
        dx, dy = radius * math.cos(a), radius * math.sin(a)
        ends.append((dx, dy))
    lines = [[(cx + dx, cy + dy), (cx - dx, cy - dy)] for dx, dy in ends]
    rim = [(cx + dx, cy + dy) for dx, dy in ends] + [(cx - dx, cy - dy) for dx, dy in ends]
    lines += [[rim[k], rim[(k + 1) % len(rim)]] for k in range(len(rim))]
    return lines


# Many diameters crossing at one point, as GEOS's node and polygonize find their faces. (Centred
# elsewhere, their rounded ends no longer meet in one point and GEOS's noding of the near misses
# takes minutes.)
@pytest.mark.parametrize("snap", [1e-10, 0.0])
def test_diameters_crossing_at_one_point_give_the_faces_of_shapely(snap):
    lines = diameters_with_rim(300, (0.0, 0.0), 1000.0)
    c, o = lines_to_arrays(lines)
    document = options_document(node_input=True, snap_grid_size=snap)
    ours = [shape(p) for p in ringloom_core.polygonize_with_options(c, o, options_json=document)["polygons"]]
    theirs = faces_with_shapely(lines)
    assert len(ours) == len(theirs) == 600
    assert sorted(p.area for p in ours) == pytest.approx(sorted(p.area for p in theirs), rel=1e-9)


# Noding that does not converge ends: the sweep's passes stop at their bound with a partly noded
# result (the frame's face still there), and a pre-snap wider than the line work raises an error
# naming its tolerance, under every snap grid.
FRAME = [[(-20.0, -20.0), (40.0, -20.0), (40.0, 40.0), (-20.0, 40.0), (-20.0, -20.0)]]


def test_sweep_on_nearly_collinear_segments_ends_partly_noded():
    c, o = lines_to_arrays(FRAME + NEARLY_COLLINEAR)
    document = options_document(node_input=True, noding={"backend": "Advanced"})
    result = ringloom_core.polygonize_with_options(c, o, options_json=document)
    frame = [p for p in result["polygons"] if len(p.exterior) == 5]
    assert len(frame) == 1
    again = ringloom_core.polygonize_with_options(c, o, options_json=document)
    assert result["flat_coords"].tobytes() == again["flat_coords"].tobytes()


@pytest.mark.parametrize("snap", [0.0, 1e-12, 5e-324])
def test_pre_snap_wider_than_the_line_work_raises(snap):
    c, o = lines_to_arrays(segments_in_a_box(22, 1e-9, 5))
    document = options_document(node_input=True, snap_grid_size=snap, pre_snap_tolerance=1e-6)
    with pytest.raises(ringloom_core.PolygonizeGeometryError, match="^pre-snap tolerance 1e-6 is too wide for this line work"):
        ringloom_core.polygonize_with_options(c, o, options_json=document)
