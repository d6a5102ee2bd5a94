"""Shared helpers of the Python tests: array builders, the options document, small networks."""
import json

import numpy as np
import pytest


def coords(values):
    return np.array(values, dtype=np.float64)


def offsets(values):
    return np.array(values, dtype=np.uint32)


def ids(values):
    return np.array(values, dtype=np.uint32)


def options_document(**changes):
    """A complete options document (every key present) with `changes` applied at the top level."""
    document = {
        "node_input": False,
        "snap_grid_size": 1e-10,
        "pre_snap_tolerance": 0.0,
        "extract_only_polygonal": False,
        "snap_strategy": "Grid",
        "noding": {"backend": "Snap"},
        "containment": {"touch_policy": "AllowPointTouchDisallowEdgeShare"},
        "determinism": {"canonical_sort": True, "canonical_ring_rotation": True, "stable_tie_breaks": True},
        "diagnostics": {"enabled": False, "report_mode": False},
        "provenance": {"enabled": False, "include_boundary_line_ids": False},
        "input_profile_id": None,
    }
    document.update(changes)
    return json.dumps(document)


# A unit square as one closed line of five vertices, starting away from its smallest vertex.
SQUARE = [1.0, 1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 1.0]


def lines_to_arrays(lines, stride=2):
    """Flat coordinates and start offsets of a list of vertex lists."""
    flat, starts, count = [], [], 0
    for line in lines:
        starts.append(count)
        for vertex in line:
            flat.extend(vertex[:stride])
        count += len(line)
    return coords(flat), offsets(starts)


# A 10 x 10 frame holding a 4 x 4 square (a hole of the frame and a polygon of its own), a separate
# square to the right, and one dangle hanging off the frame. Ids 1..4.
FRAME_WITH_HOLE = [
    [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)],
    [(3, 3), (3, 7), (7, 7), (7, 3), (3, 3)],
    [(20, 0), (22, 0), (22, 2), (20, 2), (20, 0)],
    [(10, 10), (12, 12)],
]


@pytest.fixture
def frame_with_hole():
    c, o = lines_to_arrays(FRAME_WITH_HOLE)
    return c, o, ids([1, 2, 3, 4])
