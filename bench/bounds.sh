#!/usr/bin/env bash
# The connection bounds with figures: idle and half-sent connections closed
# after their deadlines, 1 100 half-sent heads from one address while another
# is served, the station's memory under unfinished 4 MiB bodies and frames,
# idle connections from four addresses while a fifth is served, and what
# replies nobody reads hold and for how long. Loopback only; two to three
# minutes. See README.md.
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_built "$APISERVER"
build_driver "$BUILD" bench_bounds
export STATION_BINARY=$(realpath "$APISERVER")

timeout 600 "$BUILD/bench/bench_bounds"
