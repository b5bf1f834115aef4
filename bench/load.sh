#!/usr/bin/env bash
# Load: wrk with 256 keep-alive connections for DURATION (60 s) on a mix of a
# REST read (GET /api/mesure) and a 16 KiB static file, half the connections
# each, while LISTENERS (16) WebSocket clients listen and the core sends a
# reading every half second; every client must get every message. Then the
# memory of the station after the load. See README.md.
cd "$(dirname "$0")/.."
source bench/lib.sh

DURATION=${DURATION:-60}
LISTENERS=${LISTENERS:-16}
bench_built "$APISERVER"
build_driver "$BUILD" bench_listeners

bench_work load
port=$(free_port)
STATION_DEBUG=false station_config "$work" "$port" 100
head -c 16384 /dev/urandom | base64 -w 0 | head -c 16384 >"$work/www/file.txt"
station_start "$work" "$APISERVER"
wait_port "$port" "$work/apiserver.log"
curl -s -o /dev/null -d '{"usescanner":false}' "http://127.0.0.1:$port/api/setscanneractive/"

memory() {  # Pss and Private of the station, MiB
  pss_private "$api_pid" | awk '{ printf "Pss %.1f MiB, Private %.1f MiB", $1 / 1024, $2 / 1024 }'
}
echo "idle: $(memory)"

# The notifier waits for the core for its first 10 s.
sleep 11
# The listeners connect from 127.0.0.2: wrk's 256 connections from 127.0.0.1
# are all of one address's share (a quarter of the station's connections).
"$BUILD/bench/bench_listeners" "$port" "$LISTENERS" "$work/core/automesure.json" 500 "$((DURATION + 2))" 127.0.0.2 >"$work/listeners.out" &
listeners=$!
sleep 1
wrk -t2 -c128 -d"${DURATION}s" --latency "http://127.0.0.1:$port/api/mesure" >"$work/wrk-api.out" &
wrk -t2 -c128 -d"${DURATION}s" --latency "http://127.0.0.1:$port/file.txt" >"$work/wrk-file.out"
wait %2 2>/dev/null || true
echo "under load: $(memory)"
for kind in api file; do
  echo "== $kind"
  grep -E "Requests/sec|Non-2xx|Socket errors|99%" "$work/wrk-$kind.out" || true
done
status=0
wait "$listeners" || status=$?
cat "$work/listeners.out"
echo "after: $(memory), $(ls "/proc/$api_pid/fd" | wc -l) files, $(ls "/proc/$api_pid/task" | wc -l) threads"
exit "$status"
