#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them, each build tree beside the
# normal one:
#  - build-asan: AddressSanitizer + UndefinedBehaviorSanitizer (GCC). The
#    support library, host access and plug-in unit tests, the loopback tests,
#    the stand-in host's tests and the end-to-end tests, with velkarn-host and
#    libZenbarCloud.so themselves built with the sanitizers; also the replay of
#    the fuzz targets' kept inputs.
#  - build-tsan: ThreadSanitizer (GCC). The unit and loopback tests of the
#    support library, the host access layer and the plug-in, which hold the
#    queue, worker, lifecycle and concurrent host-call and REST tests.
# The browser tests and the benchmarks are not run under sanitizers.
#
# Every sanitizer report fails the run: the tests abort on the first report,
# and reports written by processes that the tests start (velkarn-host) go to a
# log folder that must stay empty. Suppressions (Tests/Sanitizers/) cover
# third-party libraries only.
#
# Usage: scripts/sanitizer-tests.sh [asan] [tsan]   (both by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs=$(nproc)
suites=("$@")
((${#suites[@]} > 0)) || suites=(asan tsan)

# -O1 keeps the instrumented tests quick to build and to run; -g1 is enough
# for file and line in the reports.
# Makefiles: build_folders builds one test folder at a time with make.
common_options=(
  -G "Unix Makefiles"
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DZENBAR_BUILD_BENCHMARKS=OFF
)

# Runs ctest over the test folders given, in the build tree given; fails on
# a failing test and on any report left in the log folder.
run_tests() {
  local tree="$1" logs="$2"
  shift 2
  rm -rf "$logs"
  mkdir -p "$logs"
  local status=0
  for folder in "$@"; do
    echo "== $tree: tests of $folder"
    ctest --test-dir "$tree/$folder" --output-on-failure -j"$jobs" --timeout 900 || status=1
  done
  if compgen -G "$logs/*" >/dev/null; then
    echo "Sanitizer reports from processes started by the tests:"
    cat "$logs"/*
    status=1
  fi
  return $status
}

# Builds every target of the test folders given (so that every test they
# register has its executable), with what they depend on.
build_folders() {
  local tree="$1"
  shift
  for folder in "$@"; do
    make -C "$tree/$folder" -j"$jobs" all
  done
}

timed() {
  local label="$1"
  shift
  local start=$SECONDS
  "$@"
  echo "== $label: $((SECONDS - start)) s"
}

asan_folders=(Tests/VelkarnFramework Tests/HostAccess Tests/Plugin Tests/Host Tests/Integration Tests/Fuzz)
tsan_folders=(Tests/VelkarnFramework Tests/HostAccess Tests/Plugin)

status=0
for suite in "${suites[@]}"; do
  case "$suite" in
    asan)
      tree=build-asan
      logs="$root/$tree/sanitizer-logs"
      timed "configure $tree" cmake -S . -B "$tree" "${common_options[@]}" \
        "-DZENBAR_SANITIZERS=address;undefined" "-DZENBAR_SKIP_FOLDERS=Tests/Browser;Benchmarks"
      timed "build $tree" build_folders "$tree" "${asan_folders[@]}"
      export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:log_path=$logs/asan"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/Tests/Sanitizers/ubsan.supp:log_path=$logs/ubsan"
      export LSAN_OPTIONS="suppressions=$root/Tests/Sanitizers/lsan.supp"
      timed "tests of $tree" run_tests "$tree" "$logs" "${asan_folders[@]}" || status=1
      unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
      ;;
    tsan)
      tree=build-tsan
      logs="$root/$tree/sanitizer-logs"
      timed "configure $tree" cmake -S . -B "$tree" "${common_options[@]}" \
        -DZENBAR_SANITIZERS=thread "-DZENBAR_SKIP_FOLDERS=Tests/Browser;Benchmarks"
      timed "build $tree" build_folders "$tree" "${tsan_folders[@]}"
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/Tests/Sanitizers/tsan.supp:log_path=$logs/tsan"
      timed "tests of $tree" run_tests "$tree" "$logs" "${tsan_folders[@]}" || status=1
      unset TSAN_OPTIONS
      ;;
    *)
      echo "Unknown suite: $suite (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
exit $status
