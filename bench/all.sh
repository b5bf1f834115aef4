#!/usr/bin/env bash
# Runs every benchmark of the project in turn, against the release build
# (cmake --preset release && cmake --build --preset release). Each prints its
# figures beside its reference of the same run; see README.md for the table.
set -euo pipefail
cd "$(dirname "$0")/.."
for bench in static mesure export notifier bounds load soak sinks; do
  echo "==== bench/$bench.sh"
  "bench/$bench.sh"
done
echo "==== bench/history.mjs"
STATION_BUILD_DIR="$PWD/build" node bench/history.mjs
