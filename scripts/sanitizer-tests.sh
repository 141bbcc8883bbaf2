#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them, each build tree beside the
# normal one:
#  - build-asan: AddressSanitizer + UndefinedBehaviorSanitizer (GCC).
#  - build-tsan: ThreadSanitizer (GCC).
# Both run the support library, host access and plug-in unit and loopback
# tests, the stand-in host's tests, the end-to-end tests and the fault tests,
# with velkarn-host and libZenbarCloud.so themselves built with the
# sanitizers (the host is the most concurrent code: HTTP threads, change
# dispatch, plug-in workers, outgoing calls). build-asan also replays the fuzz
# targets' kept inputs. The browser tests and the benchmarks are not run
# under sanitizers.
#
# Every sanitizer report fails the run: the tests abort on the first report,
# and reports written by processes that the tests start (velkarn-host) go to a
# log folder that must stay empty. Suppressions (Tests/Sanitizers/) cover
# third-party libraries only, each with the function and why it is benign.
# The exit status is non-zero when any build, test or report failed.
#
# Usage: scripts/sanitizer-tests.sh [asan] [tsan] [Tests/FOLDER...]
#   defaults: both suites, each on all of its folders
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/steps.sh

jobs=$(nproc)
suites=()
chosen_folders=()
for argument in "$@"; do
  case "$argument" in
    Tests/*) chosen_folders+=("${argument%/}") ;;
    *) suites+=("$argument") ;;
  esac
done
((${#suites[@]} > 0)) || suites=(asan tsan)

# -O1 keeps the instrumented tests quick to build and to run; -g1 is enough
# for file and line in the reports.
# Makefiles: build_folders builds one test folder at a time with make.
common_options=(
  -G "Unix Makefiles"
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DZENBAR_BUILD_TESTS=ON
  -DZENBAR_BUILD_BENCHMARKS=OFF
  -DZENBAR_FUZZ=OFF
  "-DZENBAR_SKIP_FOLDERS=Tests/Browser;Benchmarks"
)

# Runs ctest over the test folders given, in the build tree given; fails on
# a failing test, on a folder without tests and on any report left in the
# log folder.
run_tests() {
  local tree="$1" logs="$2"
  shift 2
  rm -rf "$logs"
  mkdir -p "$logs"
  local status=0
  for folder in "$@"; do
    echo "== $tree: tests of $folder"
    ctest --test-dir "$tree/$folder" --output-on-failure --no-tests=error -j"$jobs" --timeout 900 || status=1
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
    make -C "$tree/$folder" -j"$jobs" all || return
  done
}

# Configures and builds one sanitizer tree, then runs the tests of the
# folders given; the sanitizers' options come from the caller's environment.
run_suite() {
  local tree="$1" sanitizers="$2"
  shift 2
  timed "configure $tree" cmake -S . -B "$tree" "${common_options[@]}" "-DZENBAR_SANITIZERS=$sanitizers" || return
  timed "build $tree" build_folders "$tree" "$@" || return
  timed "tests of $tree" run_tests "$tree" "$root/$tree/sanitizer-logs" "$@"
}

tsan_folders=(Tests/VelkarnFramework Tests/HostAccess Tests/Plugin Tests/Host Tests/Integration Tests/Faults)
asan_folders=("${tsan_folders[@]}" Tests/Fuzz)
if ((${#chosen_folders[@]} > 0)); then
  tsan_folders=("${chosen_folders[@]}")
  asan_folders=("${chosen_folders[@]}")
fi

status=0
for suite in "${suites[@]}"; do
  case "$suite" in
    asan)
      logs="$root/build-asan/sanitizer-logs"
      ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:log_path=$logs/asan" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/Tests/Sanitizers/ubsan.supp:log_path=$logs/ubsan" \
        LSAN_OPTIONS="suppressions=$root/Tests/Sanitizers/lsan.supp" \
        run_suite build-asan "address;undefined" "${asan_folders[@]}" || status=1
      ;;
    tsan)
      logs="$root/build-tsan/sanitizer-logs"
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/Tests/Sanitizers/tsan.supp:log_path=$logs/tsan" \
        run_suite build-tsan thread "${tsan_folders[@]}" || status=1
      ;;
    *)
      echo "Unknown suite: $suite (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
exit $status
