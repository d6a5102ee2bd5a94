"""Input arrays that change while a call runs: through Python code the call itself runs (an argument's
__float__ or __index__), and through a writer in another thread. Either way the call gives the result
for some state of the arrays, or an error, and never reads or writes out of bounds."""
import sys
import threading

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import ringloom_core

polygonize = ringloom_core.polygonize
with_options = ringloom_core.polygonize_with_options

RESULT_ARRAYS = ["flat_coords", "ring_offsets", "polygon_offsets", "flat_line_ids"]


def circle(vertices, radius=10.0):
    """A closed ring of `vertices` distinct vertices as a fresh array that owns its buffer."""
    t = np.linspace(0.0, 2.0 * np.pi, vertices, endpoint=False)
    ring = np.stack([radius * np.cos(t), radius * np.sin(t)], axis=1)
    return np.array(np.vstack([ring, ring[:1]]).ravel(), dtype=np.float64)


def assert_same_result(result, expected):
    for key in RESULT_ARRAYS:
        np.testing.assert_array_equal(result[key], expected[key])
    assert result["dangles"] == expected["dangles"]
    assert result["invalid_rings"] == expected["invalid_rings"]
    assert len(result["polygons"]) == len(expected["polygons"])


class Hook:
    """A number whose conversion first runs `change` (as __float__ for snap, __index__ for stride)."""

    def __init__(self, change, value):
        self.change, self.value = change, value

    def __float__(self):
        self.change()
        return float(self.value)

    def __index__(self):
        self.change()
        return int(self.value)


def grow(array):
    return lambda: array.resize(100000, refcheck=False)  # frees the buffer the array had


def shrink(array, size):
    return lambda: array.resize(size, refcheck=False)


# Each case: which array the hook changes, how, and the call with the hook as one argument.
CASES = {
    "snap grows coords": ("coords", grow, lambda c, o, hook: polygonize(c, o, snap=hook), 1e-10),
    "snap shrinks coords": ("coords", lambda a: shrink(a, 6), lambda c, o, hook: polygonize(c, o, snap=hook), 1e-10),
    "stride grows coords": ("coords", grow, lambda c, o, hook: polygonize(c, o, stride=hook), 2),
    "stride of with_options grows coords": ("coords", grow, lambda c, o, hook: with_options(c, o, stride=hook), 2),
    "snap grows offsets": ("offsets", grow, lambda c, o, hook: polygonize(c, o, snap=hook), 1e-10),
    "stride empties offsets": ("offsets", lambda a: shrink(a, 0), lambda c, o, hook: polygonize(c, o, stride=hook), 2),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_an_array_resized_by_an_argument_conversion_is_read_as_it_is_afterwards(case):
    which, change, call, value = case
    c = circle(400)
    o = np.array([0], dtype=np.uint32)
    changed = c if which == "coords" else o
    result = call(c, o, Hook(change(changed), value))
    assert_same_result(result, polygonize(c, o))  # the arrays as the hook left them


def test_an_array_reshaped_by_an_argument_conversion_is_refused_as_at_its_conversion():
    c = circle(400)
    o = np.array([0], dtype=np.uint32)

    def reshape():
        c.shape = (c.size // 2, 2)

    with pytest.raises(TypeError) as raised:
        polygonize(c, o, snap=Hook(reshape, 1e-10))
    assert str(raised.value) == "'ndarray' object is not an instance of 'ndarray'"
    if sys.version_info >= (3, 11):
        assert raised.value.__notes__ == ["while processing 'coords'"]


def test_offsets_flipped_by_another_thread_give_the_result_of_a_state_or_an_offset_error():
    # Every line is empty in one state; in the other, the last line holds every vertex. The counting of
    # the segments and their cutting must see the same offsets: seeing "empty" first and "every vertex"
    # second would write a whole ring into a list sized for nothing. Any mixture of the two states is
    # either decreasing somewhere (an offset error) or again "every vertex in one line".
    c = circle(2000)
    n_points = c.size // 2
    lines = 20000  # large enough that NumPy lets go of the interpreter lock while it copies
    empty = np.full(lines, n_points, dtype=np.uint32)
    one_line = np.zeros(lines, dtype=np.uint32)
    expected = {"empty": polygonize(c, empty), "one line": polygonize(c, one_line)}
    assert len(expected["one line"]["polygons"]) == 1

    o = empty.copy()
    states = np.stack([empty, one_line])
    rounds = 400  # each copy below writes every offset 2 * rounds times, alternating the states
    source = as_strided(states, shape=(rounds, 2, lines), strides=(0, states.strides[0], o.itemsize))
    target = as_strided(o, shape=(rounds, 2, lines), strides=(0, 0, o.itemsize), writeable=True)
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            np.copyto(target, source)  # runs without the interpreter lock

    thread = threading.Thread(target=writer)
    thread.start()
    outcomes = []
    try:
        for _ in range(40):
            try:
                outcomes.append(polygonize(c, o))
            except ringloom_core.PolygonizeTypeError as error:
                assert str(error).startswith("Invalid offsets: ")
                outcomes.append(None)
    finally:
        stop.set()
        thread.join()
    for result in outcomes:
        if result is not None:
            state = "one line" if len(result["polygons"]) else "empty"
            assert_same_result(result, expected[state])
