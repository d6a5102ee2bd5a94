"""SimplePolygon as a value, and the polygons against shapely's own polygonize."""
import pickle
import random

import numpy as np
import pytest
import shapely
from shapely.geometry import LineString, shape

import ringloom_core
from conftest import FRAME_WITH_HOLE, lines_to_arrays
from ringloom import SimplePolygon

SQUARE_RING = ((0.0, 0.0), (4.0, 0.0), (4.0, 4.0), (0.0, 4.0), (0.0, 0.0))
HOLE_RING = ((1.0, 1.0), (1.0, 2.0), (2.0, 2.0), (2.0, 1.0), (1.0, 1.0))


def make(provenance=None):
    return SimplePolygon(SQUARE_RING, [HOLE_RING], (1, 1, 2, 2), [(3, 3, 3, 3)], provenance)


def test_fields_are_stored_as_tuples_under_plain_names():
    p = SimplePolygon([[0, 0], [1, 0], [1, 1], [0, 0]], [], [5, 5, 5], [], {"boundary_line_ids": [5], "input_profile_id": None})
    assert p.exterior == ((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 0.0))
    assert p.holes == () and p.exterior_line_ids == (5, 5, 5) and p.hole_line_ids == ()
    assert dict(p.provenance) == {"boundary_line_ids": (5,), "input_profile_id": None}


def test_is_immutable():
    p = make({"boundary_line_ids": (1,), "input_profile_id": None})
    with pytest.raises(AttributeError):
        p.exterior = ()
    with pytest.raises(AttributeError):
        del p.holes
    with pytest.raises(TypeError):
        p.provenance["input_profile_id"] = "changed"


@pytest.mark.parametrize(
    "other, equal",
    [
        (make(), True),
        (SimplePolygon(SQUARE_RING, [], (1, 1, 2, 2), [], None), False),
        (SimplePolygon(SQUARE_RING, [HOLE_RING], (1, 1, 2, 9), [(3, 3, 3, 3)], None), False),
        (make({"boundary_line_ids": (1, 2, 3), "input_profile_id": None}), False),
        ("not a polygon", False),
    ],
)
def test_equality_and_hash(other, equal):
    p = make()
    assert (p == other) is equal
    assert (p != other) is not equal
    if equal:
        assert hash(p) == hash(other)


def test_repr_round_trips_and_pickles():
    p = make({"boundary_line_ids": (1, 2, 3), "input_profile_id": "s"})
    assert repr(p).startswith("SimplePolygon(exterior=((0.0, 0.0), (4.0, 0.0)")
    assert eval(repr(p), {"SimplePolygon": SimplePolygon}) == p
    assert pickle.loads(pickle.dumps(p)) == p


def test_geo_interface_is_a_geojson_polygon():
    p = make()
    assert p.__geo_interface__ == {"type": "Polygon", "coordinates": (SQUARE_RING, HOLE_RING)}
    geometry = shape(p)
    assert geometry.geom_type == "Polygon"
    assert geometry.area == 16.0 - 1.0
    assert len(geometry.interiors) == 1


def polygonize_with_ringloom(lines):
    c, o = lines_to_arrays(lines)
    polygons = [shape(p) for p in ringloom_core.polygonize(c, o)["polygons"]]
    # The engine traces the boundary of a hole that passes one vertex twice as one ring, where GEOS
    # splits it into rings touching at that vertex; make_valid gives the GEOS form of the same area.
    return [p if p.is_valid else shapely.make_valid(p) for p in polygons]


def polygonize_with_shapely(lines):
    found = shapely.polygonize([LineString(line) for line in lines]).geoms
    # ringloom drops polygons whose net area is not above 1e-6; shapely keeps every face
    return [p for p in found if p.area > 1e-6]


def canonical(polygons):
    return sorted(shapely.to_wkb(shapely.normalize(p)) for p in polygons)


def without_cut_edges(lines):
    """The lines without those GEOS finds to have the same face on both sides (bridges).

    The engine traces no ring for a face that a bridge runs through (it reports no cut edges), so
    the comparison leaves such networks out.
    """
    _, cuts, _, _ = shapely.polygonize_full([LineString(line) for line in lines])
    cut = {shapely.to_wkb(shapely.normalize(g)) for g in shapely.get_parts(cuts)}
    return [line for line in lines if shapely.to_wkb(shapely.normalize(LineString(line))) not in cut]


def grid_network(n):
    """An n x n block grid, noded: every street is split at every crossing, plus a dangle and a pond."""
    lines = []
    for i in range(n + 1):
        for j in range(n):
            lines.append([(i * 10.0, j * 10.0), (i * 10.0, (j + 1) * 10.0)])
            lines.append([(j * 10.0, i * 10.0), ((j + 1) * 10.0, i * 10.0)])
    lines.append([(0.0, 0.0), (-5.0, -5.0)])
    lines.append([(3.0, 3.0), (6.0, 3.0), (6.0, 6.0), (3.0, 6.0), (3.0, 3.0)])
    return lines


def random_noded_network(seed):
    """Random segments in a frame, noded by GEOS so that they meet only at shared vertices."""
    rng = random.Random(seed)
    segments = [[(0, 0), (100, 0), (100, 100), (0, 100), (0, 0)]]
    for _ in range(25):
        segments.append([(rng.randint(0, 100), rng.randint(0, 100)), (rng.randint(0, 100), rng.randint(0, 100))])
    noded = shapely.node(shapely.MultiLineString(segments))
    return without_cut_edges([list(piece.coords) for piece in noded.geoms])


@pytest.mark.parametrize(
    "lines",
    [FRAME_WITH_HOLE, grid_network(3)] + [random_noded_network(seed) for seed in range(8)],
    ids=["frame_with_hole", "grid"] + [f"random{seed}" for seed in range(8)],
)
def test_polygons_match_shapely_polygonize(lines):
    ours = polygonize_with_ringloom(lines)
    assert len(ours) > 1
    assert canonical(ours) == canonical(polygonize_with_shapely(lines))
