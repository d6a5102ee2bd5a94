#!/usr/bin/env bash
# Builds one libFuzzer target (CMake preset `fuzz`: clang, the library itself built with ASan + UBSan
# and coverage, from the same source lists and flags as every other build) and runs it for a bounded
# time over its committed corpus. Exits non-zero when the fuzzer finds a crash, a sanitizer report,
# a trap or a timeout.
#
# Usage: bash scripts/fuzz.sh TARGET [SECONDS]    e.g. bash scripts/fuzz.sh line_work 600
# Targets: arrow_import, options_json, line_work. New corpus entries go to build/fuzz/corpus/TARGET,
# kept from run to run (or to the directory FUZZ_NEW_CORPUS names); the committed corpus in
# fuzz/corpus/TARGET is only read. Crash and timeout inputs are written to build/fuzz/artifacts/TARGET-*.
# Extra libFuzzer flags may follow in FUZZ_FLAGS (e.g. -fork=4).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}

# Inputs are kept small, so that no input may legitimately take long: one input running beyond the
# timeout (seconds of wall time, with room for a loaded machine: such inputs take milliseconds) is a
# hang. line_work holds its line work to 32 vertices (24 with a pre-snap, see fuzz/line_work_fuzz.cpp),
# which keeps its slowest inputs under a second with the sanitizers and coverage counters, and so has
# a 1 s timeout; its length limit reads whole the committed inputs whose coordinates are raw doubles
# (a selector byte and 8 bytes each).
case "$target" in
  options_json) max_len=4096 timeout=20 ;;
  arrow_import) max_len=2048 timeout=20 ;;
  line_work) max_len=512 timeout=1 ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

out=build/fuzz
echo "== building ${target}_fuzz (preset fuzz) =="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${target}_fuzz"
corpus=${FUZZ_NEW_CORPUS:-$out/corpus/$target}
mkdir -p "$corpus" "$out/artifacts"

dict=()
if [[ -f "fuzz/${target}.dict" ]]; then dict=(-dict="fuzz/${target}.dict"); fi

echo "== fuzzing $target for ${seconds} s =="
# shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$out/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/${target}-" "${dict[@]}" ${FUZZ_FLAGS:-} \
  "$corpus" "fuzz/corpus/$target"
