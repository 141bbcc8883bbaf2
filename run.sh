#!/usr/bin/env bash
# Installs what is missing, builds, then runs velkarn-host with the plug-in.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-dependencies.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENBAR_BUILD_TESTS=OFF -DZENBAR_BUILD_BENCHMARKS=OFF
cmake --build build -j"$(nproc)"

if [[ ! -x build/Host/velkarn-host ]]; then
  echo "Built. The stand-in host (velkarn-host) is not part of this build yet."
  exit 0
fi
exec build/Host/velkarn-host Host/Samples/Configuration.json
