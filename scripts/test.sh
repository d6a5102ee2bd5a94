#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: C++ tests in Release and under ASan + UBSan (the
# fuzz corpora replayed among them), then a short bounded run of each fuzz target, then the Python
# tests under NumPy 2.x (also against a sanitized build of the extension) and NumPy 1.x.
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

# Short runs from the committed corpora alone (under three minutes together); longer ones locally
# with scripts/fuzz.sh TARGET SECONDS. A target that finds something fails the suite at the end,
# after the Python tests have run.
echo "== Fuzzing the options document, the C entry points and line work through the engine =="
fuzz_failures=()
fuzz_corpus=$(mktemp -d)
for target in options_json arrow_import line_work; do
  FUZZ_NEW_CORPUS="$fuzz_corpus/$target" bash scripts/fuzz.sh "$target" 45 || fuzz_failures+=("$target")
done
rm -rf "$fuzz_corpus"

# --- Python: the extension module built by `pip install .` into .venv, tested under both NumPy majors.
echo "== Python tests, NumPy 2.x =="
bash scripts/python_env.sh "numpy>=2" pytest "shapely>=2" pyarrow geoarrow-pyarrow
.venv/bin/python -m pytest tests/python

# The calls whose arrays change under them (and the call itself) against an extension built with
# ASan + UBSan: a read or write outside the caller's arrays fails here instead of passing by luck.
echo "== Python tests against the sanitized extension =="
bash scripts/python_asan.sh

echo "== Python tests, NumPy 1.x =="
.venv/bin/python -m pip install --quiet "numpy<2"
# pyarrow needs NumPy 2, and the C interface does not involve NumPy: its tests ran above.
.venv/bin/python -m pytest tests/python --ignore=tests/python/test_ffi.py

if ((${#fuzz_failures[@]})); then
  echo "fuzzing found failing inputs (build/fuzz/artifacts/) in: ${fuzz_failures[*]}" >&2
  exit 1
fi
