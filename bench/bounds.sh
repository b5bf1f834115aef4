#!/usr/bin/env bash
# The connection bounds with figures: idle and half-sent connections closed
# after their deadlines, 1 100 half-sent heads from one address while another
# is served, and the station's memory under unfinished 4 MiB bodies and frames.
# Loopback only; about a minute. See README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/station.sh

BUILD=${BUILD:-$PWD/build}
APISERVER=${APISERVER:-$BUILD/apiserver}
[ -x "$APISERVER" ] || { echo "build apiserver first (cmake --build --preset release)" >&2; exit 1; }
build_driver "$BUILD" bench_bounds
export STATION_BINARY=$(realpath "$APISERVER")

timeout 300 "$BUILD/bench/bench_bounds"
