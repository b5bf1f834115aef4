#!/usr/bin/env bash
# The live notifier's latency, from a reading's file appearing to each
# WebSocket client holding the frame, with 1 and with 16 clients; then the
# station's CPU use and memory over an idle minute. See README.md.
cd "$(dirname "$0")/.."
source bench/lib.sh

READINGS=${READINGS:-200}
IDLE_SECONDS=${IDLE_SECONDS:-60}
bench_built "$APISERVER"
build_driver "$BUILD" bench_notifier_latency
export STATION_BINARY=$(realpath "$APISERVER")

"$BUILD/bench/bench_notifier_latency" latency 1 "$READINGS"
"$BUILD/bench/bench_notifier_latency" latency 16 "$READINGS"
"$BUILD/bench/bench_notifier_latency" idle "$IDLE_SECONDS"
