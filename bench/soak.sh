#!/usr/bin/env bash
# Soak: MINUTES (10) of readings every half second (a parcel stored, then the
# empty platform) with CLIENTS (4) WebSocket clients listening; the station's
# memory (Pss, Private), open files and threads sampled each minute. Every
# client must get every message. See README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/station.sh

BUILD=${BUILD:-$PWD/build}
APISERVER=${APISERVER:-$BUILD/apiserver}
MINUTES=${MINUTES:-10}
CLIENTS=${CLIENTS:-4}
[ -x "$APISERVER" ] || { echo "build apiserver first (cmake --build --preset release)" >&2; exit 1; }
build_driver "$BUILD" bench_listeners

work=$(mktemp -d /tmp/bench-soak.XXXXXX)
trap 'kill "$api_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(free_port)
STATION_DEBUG=false station_config "$work" "$port" 100
station_start "$work" "$APISERVER"
wait_port "$port" "$work/apiserver.log"
curl -s -o /dev/null -d '{"usescanner":false}' "http://127.0.0.1:$port/api/setscanneractive/"
sleep 11

sample() {
  pss_private "$api_pid" | awk -v m="$1" '{ printf "%s\t%.1f\t%.1f", m, $1 / 1024, $2 / 1024 }'
  printf '\t%s\t%s\n' "$(ls "/proc/$api_pid/fd" | wc -l)" "$(ls "/proc/$api_pid/task" | wc -l)"
}
printf 'minute\tPss MiB\tPrivate MiB\tfiles\tthreads\n'
sample 0
"$BUILD/bench/bench_listeners" "$port" "$CLIENTS" "$work/core/automesure.json" 500 "$((MINUTES * 60))" >"$work/listeners.out" &
listeners=$!
for m in $(seq 1 "$MINUTES"); do
  sleep 60
  sample "$m"
done
status=0
wait "$listeners" || status=$?
cat "$work/listeners.out"
echo "records kept: $(sqlite3 "$work/station.db" 'SELECT count(*) FROM mesures')"
exit "$status"
