#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-dependencies.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

cd build
ctest --output-on-failure -j"$jobs" --timeout 600

# The tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# under ThreadSanitizer, then a short run of every fuzz target.
cd ..
./scripts/sanitizer-tests.sh
./scripts/fuzz-tests.sh
