#!/usr/bin/env bash
# Builds the extension module with AddressSanitizer + UndefinedBehaviorSanitizer and runs Python tests
# against it (default: the tests of arrays changed during a call and the call itself), so that a read
# or write outside the caller's arrays fails the run instead of passing by luck. Needs .venv
# (scripts/python_env.sh) with NumPy and pytest.
#
# Usage: bash scripts/python_asan.sh [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/pyasan
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRINGLOOM_BUILD_PYTHON=ON \
  -DRINGLOOM_SANITIZE=ON -DRINGLOOM_WERROR=ON -DRINGLOOM_BUILD_TESTS=OFF -DRINGLOOM_BUILD_EXAMPLES=OFF \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build "$out" -j "$(nproc)" --target ringloom_core

# The module and the pure-Python package side by side, ahead of the installed ones.
path="$out/pypath"
rm -rf "$path" && mkdir -p "$path"
cp "$out"/ringloom_core*.so "$path/"
cp -r python/ringloom "$path/"

tests=("$@")
if [[ ${#tests[@]} -eq 0 ]]; then
  tests=(tests/python/test_arrays_changed_during_a_call.py tests/python/test_call.py tests/python/test_arguments.py)
fi

# The sanitizer runtime must come first; libstdc++ too, or the first C++ exception aborts the run.
# Python itself is not instrumented, so leak checks are off (the interpreter keeps memory at exit).
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so) $(gcc -print-file-name=libstdc++.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
PYTHONPATH="$path" .venv/bin/python -m pytest -q -p no:cacheprovider "${tests[@]}"
