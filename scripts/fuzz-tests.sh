#!/usr/bin/env bash
# Builds the fuzz targets (Tests/Fuzz) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz (Clang), runs each one for a short,
# bounded time from its seed corpus and its regression inputs, then replays
# the kept inputs through CTest.
#
# A crash, a leak, a sanitizer report or a broken property stops that
# target; its minimised input is left in build-fuzz/artifacts/. To keep it as
# a regression input: copy it into Tests/Fuzz/Regressions/<Target>/ once
# fixed.
#
# Usage: scripts/fuzz-tests.sh [seconds per target] [target...]
#   defaults: 20 seconds, every target
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-20}"
shift || true
targets=("$@")
((${#targets[@]} > 0)) || targets=(
  RestBodyFuzzer TransferAnswerFuzzer ChangesPageFuzzer PersistedConfigurationFuzzer
  ServerConfigurationFuzzer DestinationCheckFuzzer HostDicomUploadFuzzer HostStowRsFuzzer)

tree=build-fuzz
jobs=$(nproc)

# Only what the fuzz targets link is part of this tree.
skipped="Tests/Browser;Tests/Plugin;Tests/HostAccess;Tests/VelkarnFramework;Tests/Integration;Tests/Host"
skipped+=";Tests/WebApplication;Tests/PluginLibrary;Tests/Sdk;Tests/SamplePlugin;Tests/Harness;Benchmarks;WebApplication"

start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B "$tree" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  "-DZENBAR_SANITIZERS=address;undefined" -DZENBAR_FUZZ=ON -DZENBAR_BUILD_BENCHMARKS=OFF \
  "-DZENBAR_SKIP_FOLDERS=$skipped"
cmake --build "$tree" -j"$jobs" --target "${targets[@]}"
echo "== build $tree: $((SECONDS - start)) s"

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
  folders=("Tests/Fuzz/Corpus/$target")
  [[ -d "Tests/Fuzz/Regressions/$target" ]] && folders+=("Tests/Fuzz/Regressions/$target")
  log="$tree/artifacts/$target.log"

  # DCMTK (a Debian library) allocates the whole value of an element as its
  # header announces it, before reading it: a few bytes claiming a 4 GiB
  # element make one allocation of 4 GiB, which fails cleanly (the file is
  # refused) but which libFuzzer reports as running out of memory at 2 GiB.
  # The host's targets may therefore make single allocations up to 5 GiB; the
  # limit on the memory actually used stays at 2 GiB.
  limits=(-rss_limit_mb=2048)
  [[ "$target" == Host* ]] && limits+=(-malloc_limit_mb=5120)

  echo "== fuzzing $target for $seconds s"
  # A fixed seed keeps a CI run repeatable: the same inputs are tried in the
  # same order, so a red run points at the change, not at the dice.
  if "$tree/Tests/Fuzz/$target" -seed=1 -max_total_time="$seconds" "${limits[@]}" -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$tree/artifacts/$target-" \
    "$scratch" "${folders[@]}" >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    failed=1
    tail -n 60 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-30s %-7s executions %-9s per second %-7s coverage %s\n' \
    "$target" "$result" "${runs:-?}" "${rate:-?}" "${coverage:-?}" | tee -a "$summary"
done

echo "== replay of the kept inputs"
ctest --test-dir "$tree/Tests/Fuzz" --output-on-failure -j"$jobs" || failed=1

echo "== fuzzing summary ($seconds s per target)"
cat "$summary"
exit $failed
