#!/usr/bin/env bash
# The live notifier's latency, from a reading's file appearing to each
# WebSocket client holding the frame, with 1 and with 16 clients; then the
# station's CPU use and resident memory over an idle minute. See README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

APISERVER=${APISERVER:-$PWD/build/apiserver}
READINGS=${READINGS:-200}
IDLE_SECONDS=${IDLE_SECONDS:-60}
[ -x "$APISERVER" ] || { echo "build apiserver first (cmake --build --preset release)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++2b -O2 -I tests/integration \
  -DAPISERVER_BINARY="\"$APISERVER\"" -DFAKES_DIR="\"$PWD/tests/fakes/bin\"" -DCORE_SIM_BINARY="\"\"" \
  bench/notifier_latency.cpp tests/integration/fixture.cpp tests/integration/wsclient.cpp -o "$work/notifier_latency" -lpthread

"$work/notifier_latency" latency 1 "$READINGS"
"$work/notifier_latency" latency 16 "$READINGS"
"$work/notifier_latency" idle "$IDLE_SECONDS"
