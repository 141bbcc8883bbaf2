#!/usr/bin/env bash
# The local demo: installs what is missing, builds (without tests), then runs
# velkarn-host with the Zenbar Cloud plug-in on http://127.0.0.1:8042/ and a
# local managed server for it to synchronise to. Ctrl-C stops both.
#
#   ./run.sh [--no-demo-server] [--port PORT] [--samples COUNT] [--demo-folder FOLDER]
#
# The build goes to ./build-demo (or $ZENBAR_BUILD_DIR), a tree of its own so
# that it never changes the options of the test tree ./build; the demo's
# certificates, storage and logs go to ./demo. See scripts/demo/start-demo.sh.
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
  -h | --help)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac

./scripts/install-dependencies.sh

build="${ZENBAR_BUILD_DIR:-build-demo}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENBAR_BUILD_TESTS=OFF -DZENBAR_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$(nproc)" --target velkarn-host ZenbarCloud

exec ./scripts/demo/start-demo.sh --build "$build" "$@"
