#!/usr/bin/env bash
# The connection bounds with figures: idle and half-sent connections closed
# after their deadlines, 1 100 half-sent heads from one address while another
# is served, and the station's memory under unfinished 4 MiB bodies and frames.
# Loopback only; about a minute. See README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

APISERVER=${APISERVER:-$PWD/build/apiserver}
[ -x "$APISERVER" ] || { echo "build apiserver first (cmake --build --preset release)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++2b -O2 -I tests/integration \
  -DAPISERVER_BINARY="\"$APISERVER\"" -DFAKES_DIR="\"$PWD/tests/fakes/bin\"" -DCORE_SIM_BINARY="\"\"" \
  bench/bounds.cpp tests/integration/fixture.cpp -o "$work/bounds" -lpthread
timeout 300 "$work/bounds"
