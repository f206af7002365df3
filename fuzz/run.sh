#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time, all at once, starting from the seeds in fuzz/corpus.
# Fails when a target reports a difference from the model, a sanitizer
# finding, a leak, a hang or a crash.
#   FUZZ_SECONDS  time for each target (default 60)
#   FUZZ_BUILD    build directory (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD:-build-fuzz}"
# The fuzz preset, in the build directory asked for; the targets and their
# seeds as fuzz/CMakeLists.txt lists them.
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers
targets=()
declare -A seeds_of
while read -r name seeds; do
  targets+=("$name")
  seeds_of[$name]=fuzz/corpus/$seeds
done < "$build/fuzz/targets"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  seeds=${seeds_of[$target]}
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" "$seeds" \
    >"$work/$target/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$work/$target/log" | tail -n 1)"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz $target: FAILED (status $status)"
    tail -n 60 "$work/$target/log"
    for artifact in "$work/$target/artifacts"/*; do
      [ -e "$artifact" ] || continue
      echo "input that failed ($(basename "$artifact")):"
      od -A d -t x1 "$artifact" | head -n 20
    done
  else
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no difference, no sanitizer report"
  fi
done
exit "$failed"
