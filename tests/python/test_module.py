"""The module object: public names, exception classes, re-import, the fault exception, exports."""
import importlib
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import ringloom_core

PUBLIC_NAMES = [
    "PolygonizeTypeError",
    "PolygonizeGeometryError",
    "PolygonizeOptionsError",
    "PolygonizeTopologyError",
    "polygonize",
    "polygonize_with_options",
]
EXCEPTION_NAMES = PUBLIC_NAMES[:4]


def test_all_lists_the_six_public_names_in_order():
    assert ringloom_core.__all__ == PUBLIC_NAMES
    for name in PUBLIC_NAMES:
        assert hasattr(ringloom_core, name)
    assert ringloom_core.__doc__ == ""


@pytest.mark.parametrize("name", EXCEPTION_NAMES)
def test_exception_classes_derive_directly_from_exception(name):
    cls = getattr(ringloom_core, name)
    assert cls.__module__ == "ringloom_core"
    assert cls.__name__ == name
    assert cls.__doc__ is None
    assert cls.__bases__ == (Exception,)
    assert not issubclass(cls, (TypeError, ValueError, RuntimeError))


@pytest.mark.parametrize(
    "function, signature",
    [
        (
            "polygonize",
            "(coords, offsets, node=False, snap=1e-10, extract_only_polygonal=False, stride=2, line_ids=None, "
            "report_mode=False)",
        ),
        ("polygonize_with_options", "(coords, offsets, stride=2, options_json=None, line_ids=None)"),
    ],
)
def test_functions_carry_their_text_signature(function, signature):
    f = getattr(ringloom_core, function)
    assert f.__text_signature__ == signature
    assert f.__doc__ is None
    assert f.__module__ == "ringloom_core"
    assert f.__self__ is ringloom_core


def test_reimport_makes_a_new_module_with_the_same_exception_classes():
    before = {name: getattr(ringloom_core, name) for name in EXCEPTION_NAMES}
    old_module = sys.modules.pop("ringloom_core")
    try:
        fresh = importlib.import_module("ringloom_core")
        assert fresh is not old_module
        assert fresh.__all__ == PUBLIC_NAMES
        for name, cls in before.items():
            assert getattr(fresh, name) is cls
    finally:
        sys.modules["ringloom_core"] = old_module


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_unloadable_numpy_api_is_the_fault_exception_which_passes_exception_handlers():
    # With NumPy's multiarray modules blocked, the first array conversion cannot load the API table.
    outcome = run_python(
        """
        import sys
        sys.modules["numpy._core.multiarray"] = None
        sys.modules["numpy.core.multiarray"] = None
        import ringloom_core
        try:
            try:
                ringloom_core.polygonize([], [])
            except Exception:
                print("caught by Exception")
        except BaseException as fault:
            cls = type(fault)
            print(cls.__module__, cls.__name__, cls.__bases__ == (BaseException,))
            print(str(fault))
            print(cls.__doc__.splitlines()[0])
        """
    )
    assert outcome.returncode == 0, outcome.stderr
    lines = outcome.stdout.splitlines()
    assert lines[0] == "ringloom_core NativeFault True"
    assert lines[1].startswith("Failed to access NumPy array API capsule")
    assert "native code" in lines[2]


def test_shared_library_exports_only_the_module_init_and_the_c_interface():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", ringloom_core.__file__], capture_output=True, text=True,
                             check=True).stdout
    exported = sorted(line.split()[-1] for line in listing.splitlines() if line.strip())
    assert exported == ["PyInit_ringloom_core", "polygonize_ffi", "polygonize_result_free", "polygonize_with_options_ffi"]
    assert os.path.basename(ringloom_core.__file__) == "ringloom_core.abi3.so"


def test_first_calls_racing_on_many_threads_share_one_set_up():
    # A fresh process, so that the NumPy API table is loaded by whichever thread comes first while
    # the others wait for it without holding the interpreter lock.
    outcome = run_python(
        """
        import threading
        import numpy as np
        import ringloom_core

        square = np.array([1, 1, 0, 1, 0, 0, 1, 0, 1, 1], dtype=np.float64)
        start = threading.Barrier(8)
        results, errors = [], []

        def call():
            start.wait()
            try:
                for _ in range(20):
                    results.append(ringloom_core.polygonize(square, np.array([0], dtype=np.uint32))["flat_coords"].tolist())
                ringloom_core.polygonize(square, np.array([0], dtype=np.uint32), stride=4)
            except ringloom_core.PolygonizeTypeError as e:
                errors.append(str(e))

        threads = [threading.Thread(target=call) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(len(results), len({tuple(r) for r in results}), sorted(set(errors)), len(errors))
        """
    )
    assert outcome.returncode == 0, outcome.stderr
    assert outcome.stdout.split("\n")[0] == "160 1 ['stride must be 2 or 3'] 8"
