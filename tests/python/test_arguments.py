"""Argument binding and conversion: the exact messages and the 'while processing' notes."""
import sys

import numpy as np
import pytest

import ringloom_core
from conftest import SQUARE, coords, offsets, options_document

C = coords(SQUARE)
O = offsets([0])
polygonize = ringloom_core.polygonize
with_options = ringloom_core.polygonize_with_options


def notes_of(error):
    return getattr(error, "__notes__", None)


def expected_notes(name):
    # BaseException.add_note exists from CPython 3.11 on; before that the exception carries no note.
    return [f"while processing '{name}'"] if sys.version_info >= (3, 11) else None


@pytest.mark.parametrize(
    "function, args, kwargs, message",
    [
        (polygonize, (C,), {}, "polygonize() missing 1 required positional argument: 'offsets'"),
        (polygonize, (), {"offsets": O}, "polygonize() missing 1 required positional argument: 'coords'"),
        (polygonize, (), {}, "polygonize() missing 2 required positional arguments: 'coords' and 'offsets'"),
        (with_options, (), {}, "polygonize_with_options() missing 2 required positional arguments: 'coords' and 'offsets'"),
        (polygonize, (C, O) + (False,) * 7, {}, "polygonize() takes from 2 to 8 positional arguments but 9 were given"),
        (with_options, (C, O, 2, None, None, 1), {},
         "polygonize_with_options() takes from 2 to 5 positional arguments but 6 were given"),
        # too many positionals is reported before an unknown keyword
        (with_options, (C, O, 2, None, None, 1), {"bogus": 1},
         "polygonize_with_options() takes from 2 to 5 positional arguments but 6 were given"),
        (polygonize, (C, O), {"snap_grid_size": 1.0}, "polygonize() got an unexpected keyword argument 'snap_grid_size'"),
        (polygonize, (C, O), {"Node": True}, "polygonize() got an unexpected keyword argument 'Node'"),
        (polygonize, (C, O, False), {"node": True}, "polygonize() got multiple values for argument 'node'"),
        (polygonize, (C,), {"coords": C, "offsets": O}, "polygonize() got multiple values for argument 'coords'"),
        # keywords are checked in the order they were passed, and before missing parameters
        (polygonize, (C, O, False), {"node": True, "bogus": 1}, "polygonize() got multiple values for argument 'node'"),
        (polygonize, (C, O, False), {"bogus": 1, "node": True}, "polygonize() got an unexpected keyword argument 'bogus'"),
        (polygonize, (), {"bogus": 1}, "polygonize() got an unexpected keyword argument 'bogus'"),
        (with_options, (C, O), {"node": True}, "polygonize_with_options() got an unexpected keyword argument 'node'"),
    ],
)
def test_binding_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    assert type(raised.value) is TypeError
    assert raised.value.args == (message,)
    assert notes_of(raised.value) is None


def test_positional_keyword_and_default_calls_are_the_same_call():
    by_position = polygonize(C, O, False, 1e-10, False, 2, None, False)
    by_keyword = polygonize(coords=C, offsets=O)
    by_default = polygonize(C, O)
    for result in (by_keyword, by_default):
        assert result.keys() == by_position.keys()
        assert result["polygons"] == by_position["polygons"]
        np.testing.assert_array_equal(result["flat_coords"], by_position["flat_coords"])


class Outer:
    class Inner:
        pass


def big_endian_uint32():
    return np.array([0], dtype=">u4")


@pytest.mark.parametrize(
    "function, kwargs, error_class, message, parameter",
    [
        (polygonize, {"coords": [0.0, 1.0]}, TypeError, "'list' object is not an instance of 'ndarray'", "coords"),
        (polygonize, {"coords": C.astype(np.float32)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "coords"),
        (polygonize, {"coords": C.reshape(5, 2)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "coords"),
        (polygonize, {"coords": np.float64(1.0)}, TypeError, "'float64' object is not an instance of 'ndarray'", "coords"),
        (polygonize, {"coords": None}, TypeError, "'None' is not an instance of 'ndarray'", "coords"),
        (polygonize, {"offsets": O.astype(np.int32)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "offsets"),
        (polygonize, {"offsets": O.astype(np.uint64)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "offsets"),
        (polygonize, {"offsets": big_endian_uint32()}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "offsets"),
        (polygonize, {"line_ids": np.array([7], dtype=np.int64)}, TypeError,
         "'ndarray' object is not an instance of 'ndarray'", "line_ids"),
        (polygonize, {"node": 1}, TypeError, "'int' object is not an instance of 'bool'", "node"),
        (polygonize, {"node": None}, TypeError, "'None' is not an instance of 'bool'", "node"),
        (polygonize, {"extract_only_polygonal": "yes"}, TypeError, "'str' object is not an instance of 'bool'",
         "extract_only_polygonal"),
        (polygonize, {"report_mode": Outer.Inner()}, TypeError, "'Outer.Inner' object is not an instance of 'bool'",
         "report_mode"),
        (polygonize, {"stride": 256}, OverflowError, "out of range integral type conversion attempted", "stride"),
        (polygonize, {"stride": -1}, OverflowError, "out of range integral type conversion attempted", "stride"),
        (with_options, {"stride": 1000}, OverflowError, "out of range integral type conversion attempted", "stride"),
        (polygonize, {"stride": 2.0}, TypeError, None, "stride"),
        (polygonize, {"stride": None}, TypeError, None, "stride"),
        (polygonize, {"stride": 2**80}, OverflowError, None, "stride"),
        (polygonize, {"snap": None}, TypeError, None, "snap"),
        (polygonize, {"snap": "0.5"}, TypeError, None, "snap"),
        (polygonize, {"snap": 10**400}, OverflowError, None, "snap"),
        (with_options, {"options_json": b"{}"}, TypeError, "'bytes' object is not an instance of 'str'", "options_json"),
        (with_options, {"options_json": "\ud800"}, UnicodeEncodeError, None, "options_json"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(function, kwargs, error_class, message, parameter):
    arguments = {"coords": C, "offsets": O}
    arguments.update(kwargs)
    with pytest.raises(error_class) as raised:
        function(**arguments)
    assert type(raised.value) is error_class
    if message is not None:
        assert str(raised.value) == message
    assert notes_of(raised.value) == expected_notes(parameter)


def test_the_first_failing_argument_is_reported():
    with pytest.raises(TypeError, match="'list' object") as raised:
        polygonize([1.0], [0], node=1)
    assert notes_of(raised.value) == expected_notes("coords")
    # an argument error comes before an unreadable document
    with pytest.raises(TypeError) as raised:
        with_options(C, O, options_json="{}", line_ids=[1])
    assert notes_of(raised.value) == expected_notes("line_ids")


class Float64Subclass(np.ndarray):
    pass


@pytest.mark.parametrize(
    "kwargs",
    [
        {"node": np.bool_(False)},
        {"report_mode": np.True_},
        {"snap": 1},
        {"snap": float("nan")},
        {"snap": np.float32(0.5)},
        {"stride": np.uint8(2)},
        {"line_ids": None},
        {"coords": C.view(Float64Subclass)},
        {"coords": C.astype("=f8")},
    ],
)
def test_accepted_values(kwargs):
    arguments = {"coords": C, "offsets": O}
    arguments.update(kwargs)
    result = polygonize(**arguments)
    assert len(result["polygons"]) == 1


def test_report_mode_switches_diagnostics_on():
    assert "diagnostics" in polygonize(C, O, report_mode=np.True_)
    assert "diagnostics" not in polygonize(C, O, report_mode=False)


def test_stride_true_binds_as_one_and_is_refused_as_a_shape():
    with pytest.raises(ringloom_core.PolygonizeTypeError, match=r"^stride must be 2 or 3$"):
        polygonize(C, O, stride=True)


@pytest.mark.parametrize(
    "document, message_start",
    [
        ("{}", "Invalid options json: missing field `node_input` at line 1 column 2"),
        ("", "Invalid options json: EOF while parsing a value at line 1 column 0"),
        ("[]", "Invalid options json: invalid length 0, expected struct PolygonizerOptions with 11 elements"),
        (options_document(snap_strategy="grid"), "Invalid options json: unknown variant `grid`, expected `Grid` or `GeosCompat`"),
    ],
)
def test_unreadable_document_is_an_options_error_without_note(document, message_start):
    with pytest.raises(ringloom_core.PolygonizeOptionsError) as raised:
        with_options(C, O, options_json=document)
    assert str(raised.value).startswith(message_start)
    assert len(raised.value.args) == 1
    assert notes_of(raised.value) is None


def test_no_document_and_none_document_use_the_defaults():
    default = polygonize(C, O)
    for result in (with_options(C, O), with_options(C, O, options_json=None), with_options(C, O, 2, options_document())):
        assert result["polygons"] == default["polygons"]
        assert "diagnostics" not in result
