#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz (Clang), runs each one for a short,
# bounded time from its kept inputs, then replays the kept inputs through
# CTest. The targets are those that the build declares (cmake/FuzzTargets.cmake
# lists them in build-fuzz/fuzz-targets.txt), so a new target is fuzzed
# without touching this script.
#
# A crash, a leak, a sanitizer report or a broken property stops that
# target; its minimised input is left in build-fuzz/artifacts/. To keep it as
# a regression input: copy it into the target's Regressions folder once
# fixed. The exit status is non-zero when any target failed or found nothing
# to run.
#
# Usage: scripts/fuzz-tests.sh [seconds per target] [target...]
#   defaults: 20 seconds, every target
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/steps.sh

seconds="${1:-20}"
shift || true
requested=("$@")

tree=build-fuzz
jobs=$(nproc)

# Only what the fuzz targets link is part of this tree.
skipped="Tests/Browser;Tests/Plugin;Tests/HostAccess;Tests/VelkarnFramework;Tests/Integration;Tests/Faults"
skipped+=";Tests/WebApplication;Tests/PluginLibrary;Tests/Sdk;Tests/SamplePlugin;Tests/Harness;Benchmarks;WebApplication"

CC=clang CXX=clang++ timed "configure $tree" cmake -S . -B "$tree" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  "-DZENBAR_SANITIZERS=address;undefined" -DZENBAR_FUZZ=ON \
  -DZENBAR_BUILD_TESTS=ON -DZENBAR_BUILD_BENCHMARKS=OFF \
  "-DZENBAR_SKIP_FOLDERS=$skipped"

# name|executable|input folders (comma-separated)|libFuzzer options (comma-separated)
declare -A executables inputs options
targets=()
while IFS='|' read -r name executable folders extra; do
  [[ -n "$name" ]] || continue
  targets+=("$name")
  executables[$name]="$executable"
  inputs[$name]="$folders"
  options[$name]="$extra"
done <"$tree/fuzz-targets.txt"
if ((${#requested[@]} > 0)); then
  for name in "${requested[@]}"; do
    [[ -n "${executables[$name]:-}" ]] || { echo "No fuzz target named $name (known: ${targets[*]})" >&2; exit 2; }
  done
  targets=("${requested[@]}")
fi
((${#targets[@]} > 0)) || { echo "No fuzz target declared in $tree/fuzz-targets.txt" >&2; exit 1; }

timed "build $tree" cmake --build "$tree" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/Tests/Sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/Tests/Sanitizers/lsan.supp"

mkdir -p "$tree/artifacts"
summary="$tree/fuzz-summary.txt"
: >"$summary"
failed=0
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus in the build tree, never into the
  # committed folders (which come after it on the command line).
  scratch="$tree/corpus/$target"
  mkdir -p "$scratch"
  IFS=',' read -r -a folders <<<"${inputs[$target]}"
  IFS=',' read -r -a extra <<<"${options[$target]}"
  log="$tree/artifacts/$target.log"

  echo "== fuzzing $target for $seconds s"
  # A fixed seed keeps a CI run repeatable: the same inputs are tried in the
  # same order, so a red run points at the change, not at the dice.
  if "${executables[$target]}" -seed=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 \
    "${extra[@]}" -print_final_stats=1 -artifact_prefix="$tree/artifacts/$target-" \
    "$scratch" "${folders[@]}" >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    failed=1
    tail -n 60 "$log"
  fi
  # A target that crashed on its first input printed no statistics: the
  # figures are then "?", and the run has already failed.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  coverage=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  printf '%-30s %-7s executions %-9s per second %-7s coverage %s\n' \
    "$target" "$result" "${runs:-?}" "${rate:-?}" "${coverage:-?}" | tee -a "$summary"
  # A run that executed nothing tested nothing.
  if [[ "$result" == passed && (-z "$runs" || "$runs" == 0) ]]; then
    echo "$target ran no input"
    failed=1
  fi
done

# The replay of the kept inputs, as the normal build runs it.
regex="^Fuzz\.($(IFS='|'; echo "${targets[*]}"))\.KeptInputs\$"
timed "replay of the kept inputs" ctest --test-dir "$tree" -L fuzz -R "$regex" --output-on-failure --no-tests=error -j"$jobs" ||
  failed=1

echo "== fuzzing summary ($seconds s per target)"
cat "$summary"
exit $failed
