#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: C++ tests in Release and under ASan + UBSan, then
# a bounded fuzz run of the options reader.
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
