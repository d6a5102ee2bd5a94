#!/usr/bin/env bash
# Builds the Arrow import fuzz target with clang (libFuzzer, ASan and UBSan) and
# runs it for a bounded time over its seed corpus. Exits non-zero when the fuzzer finds a crash, a
# sanitizer report, a leak or a trap.
#
# Usage: bash scripts/fuzz_arrow.sh [SECONDS]     (default 60)
# New corpus entries go to build/fuzz/corpus/arrow_import (fuzz/corpus/arrow_import is only read);
# crash inputs are written to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
target=arrow_import

cxx=${CXX_FUZZ:-}
if [[ -z "$cxx" ]]; then
  for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
  done
fi
if [[ -z "$cxx" ]]; then
  echo "fuzz_arrow.sh: no clang++ found (set CXX_FUZZ)" >&2
  exit 2
fi

out=build/fuzz
mkdir -p "$out/corpus/$target" "$out/artifacts"
binary="$out/${target}_fuzz"
# The import layer, the GeoArrow support, the readers and what they use; not the engine.
sources=(src/platform/arrow_c_data.cpp src/platform/geoarrow.cpp src/platform/json_reader.cpp
         src/platform/text_escape.cpp src/platform/float_text.cpp src/error.cpp src/arrow_api/readers.cpp)
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -Wall -Wextra -Wpedantic -Werror
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -Iinclude)

echo "== building $binary with $cxx =="
"$cxx" "${flags[@]}" "fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$binary"

echo "== fuzzing $target for ${seconds} s =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$binary" -max_total_time="$seconds" -max_len=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/${target}-" \
  "$out/corpus/$target" "fuzz/corpus/$target"
