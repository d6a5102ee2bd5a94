"""Shared helpers of the Python tests: array builders, the options document, small networks."""
import json
import random
from pathlib import Path

import numpy as np
import pytest


def coords(values):
    return np.array(values, dtype=np.float64)


def offsets(values):
    return np.array(values, dtype=np.uint32)


def ids(values):
    return np.array(values, dtype=np.uint32)


# The options document every test starts from: every option given, each at its preset value.
OPTIONS_FIXTURE = Path(__file__).resolve().parents[2] / "examples" / "data" / "options.json"


def options_document(**changes):
    """The options fixture (every key present) with `changes` applied at the top level, as JSON text."""
    document = json.loads(OPTIONS_FIXTURE.read_text())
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


def square_line(x, y, side):
    return [(x, y), (x + side, y), (x + side, y + side), (x, y + side), (x, y)]


# Line work in which an enclosed face is easy to lose: (name, lines, node, extract_only_polygonal,
# expected polygons as sorted (net area, hole count) pairs, number of cut edges).
FACE_SITUATIONS = [
    ("bridge_into_an_island", [square_line(0, 0, 10), square_line(4, 4, 2), [(0, 0), (4, 4)]], False, False,
     [(4.0, 0), (96.0, 1)], 1),
    ("triangles_joined_by_a_line", [[(0, 0), (1, 0), (0, 1), (0, 0)], [(5, 0), (6, 0), (5, 1), (5, 0)],
                                    [(1, 0), (5, 0)]], False, False, [(0.5, 0), (0.5, 0)], 1),
    ("crossing_lines_with_a_bridge", [square_line(0, 0, 10), [(5, -2), (5, 12)], square_line(1, 1, 2),
                                      [(1, 1), (0.5, 0.5)], [(0.5, 0.5), (0, 0)]], True, False,
     [(4.0, 0), (46.0, 1), (50.0, 0)], 2),
    ("doubled_shared_edge", [square_line(0, 0, 1), square_line(1, 0, 1)], False, False, [(1.0, 0), (1.0, 0)], 0),
    ("island_in_a_lake_filtered", [square_line(0, 0, 20), square_line(2, 2, 16), square_line(8, 8, 4)], False,
     True, [(16.0, 0), (144.0, 1)], 0),
    ("four_nested_squares_filtered", [square_line(0, 0, 100), square_line(10, 10, 80), square_line(20, 20, 60),
                                      square_line(30, 30, 40)], False, True, [(2000.0, 1), (3600.0, 1)], 0),
    ("tiny_piece_in_an_edge", [[(0, 0), (0.5, 0), (0.5 + 1e-13, 0), (1, 0), (1, 1), (0, 1), (0, 0)]], False, False,
     [(1.0, 0)], 0),
    ("tiny_piece_in_an_edge_noded_without_snap", [[(0, 0), (0.5, 0), (0.5 + 1e-13, 0), (1, 0), (1, 1), (0, 1),
                                                   (0, 0)]], True, False, [(1.0, 0)], 0),
]


# Thirteen segments laid over each other along 3x + y = 12 whose decimal ends lie only nearly on the
# line: the sweep's crossings among them cross anew pass after pass, until its pass bound stops it.
NEARLY_COLLINEAR = [
    [(3.0999999999999996, 2.7), (4.9, -2.7)], [(6.1, -6.300000000000001), (3.0, 3.0)],
    [(6.8, -8.4), (4.1, -0.2999999999999998)], [(5.9, -5.7), (5.6, -4.8)], [(5.0, -3.0), (4.5, -1.5)],
    [(4.6, -1.7999999999999998), (4.7, -2.1)], [(6.1, -6.300000000000001), (5.6, -4.8)],
    [(3.4, 1.8000000000000007), (5.9, -5.7)], [(6.6, -7.800000000000001), (5.5, -4.5)],
    [(5.4, -4.2), (5.3, -3.9)], [(3.3, 2.1000000000000005), (3.4, 1.8000000000000007)],
    [(3.0999999999999996, 2.7), (6.9, -8.7)], [(5.3, -3.9), (4.2, -0.5999999999999996)],
]


def segments_in_a_box(count, half, seed):
    """`count` random two-vertex lines inside [-half, half]^2 (seeded)."""
    rng = random.Random(seed)
    return [[(rng.uniform(-half, half), rng.uniform(-half, half)), (rng.uniform(-half, half), rng.uniform(-half, half))]
            for _ in range(count)]
