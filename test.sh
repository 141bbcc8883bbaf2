#!/usr/bin/env bash
# Installs what is missing, checks the layout of the sources
# (scripts/check-format.sh), builds, and runs every test: CTest in ./build
# (unit, loopback, host, end-to-end, fault and browser suites), then the tests
# under sanitizers (scripts/sanitizer-tests.sh) and a short run of every fuzz
# target (scripts/fuzz-tests.sh). Stops at the first step that fails, with a
# non-zero status: a failing test, a sanitizer report, a fuzz crash or a run
# that found no tests.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/lib/steps.sh

./scripts/install-dependencies.sh
timed "source layout" ./scripts/check-format.sh

jobs=$(nproc)
# Every option is set here, so that this tree never inherits a choice made
# by hand in its cache; the demo of ./run.sh builds in a tree of its own.
timed "configure build" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENBAR_BUILD_TESTS=ON -DZENBAR_BUILD_BENCHMARKS=ON -DZENBAR_FUZZ=OFF \
  -DZENBAR_SANITIZERS= -DZENBAR_SKIP_FOLDERS=
timed "build build" cmake --build build -j"$jobs"
timed "tests of build" ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" --timeout 600
timed "sanitizer tests" ./scripts/sanitizer-tests.sh
timed "fuzzing" ./scripts/fuzz-tests.sh
echo "test.sh: every step passed"
