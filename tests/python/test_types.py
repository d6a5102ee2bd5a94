"""SimplePolygon as a value."""
import pickle

import numpy as np
import pytest
from shapely.geometry import shape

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
