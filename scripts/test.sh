#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: C++ tests in Release and under ASan + UBSan, then
# a bounded fuzz run of the options reader, then the Python tests under NumPy 2.x and NumPy 1.x.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
jobs=$(nproc)

echo "== C++ tests, Release =="
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== C++ tests, AddressSanitizer + UndefinedBehaviorSanitizer =="
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== Fuzzing the options JSON reader =="
bash scripts/fuzz.sh options_json 60

echo "== Fuzzing the Arrow array import =="
bash scripts/fuzz.sh arrow_import 60

# --- Python: the extension module built by `pip install .` into .venv, tested under both NumPy majors.
echo "== Python tests, NumPy 2.x =="
bash scripts/python_env.sh "numpy>=2" pytest "shapely>=2" pyarrow geoarrow-pyarrow
.venv/bin/python -m pytest tests/python

echo "== Python tests, NumPy 1.x =="
.venv/bin/python -m pip install --quiet "numpy<2"
# pyarrow needs NumPy 2, and the C interface does not involve NumPy: its tests ran above.
.venv/bin/python -m pytest tests/python --ignore=tests/python/test_ffi.py
