#!/usr/bin/env bash
# Builds one libFuzzer target with clang (ASan + UBSan) and runs it for a bounded time over its seed
# corpus. Exits non-zero when the fuzzer finds a crash, a sanitizer report or a trap.
#
# Usage: bash scripts/fuzz.sh TARGET [SECONDS]    e.g. bash scripts/fuzz.sh options_json 60
# Targets: options_json, arrow_import. New corpus entries go to build/fuzz/corpus/TARGET (the committed seeds in
# fuzz/corpus/TARGET are only read); crash inputs are written to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}

case "$target" in
  options_json)
    sources=(src/options.cpp src/error.cpp src/platform/json_reader.cpp src/platform/text_escape.cpp
             src/platform/float_text.cpp)
    max_len=4096
    ;;
  arrow_import)
    # The import layer, the GeoArrow support, the readers and what they use; not the engine.
    sources=(src/platform/arrow_c_data.cpp src/platform/geoarrow.cpp src/platform/json_reader.cpp
             src/platform/text_escape.cpp src/platform/float_text.cpp src/error.cpp src/arrow_api/readers.cpp)
    max_len=2048
    ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

cxx=${CXX_FUZZ:-}
if [[ -z "$cxx" ]]; then
  for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
  done
fi
if [[ -z "$cxx" ]]; then
  echo "fuzz.sh: no clang++ found (set CXX_FUZZ)" >&2
  exit 2
fi

out=build/fuzz
mkdir -p "$out/corpus/$target" "$out/artifacts"
binary="$out/${target}_fuzz"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -Wall -Wextra -Wpedantic -Werror
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -Iinclude)

echo "== building $binary with $cxx =="
"$cxx" "${flags[@]}" "fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$binary"

dict=()
if [[ -f "fuzz/${target}.dict" ]]; then dict=(-dict="fuzz/${target}.dict"); fi

echo "== fuzzing $target for ${seconds} s =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/${target}-" "${dict[@]}" \
  "$out/corpus/$target" "fuzz/corpus/$target"
