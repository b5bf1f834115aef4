#!/usr/bin/env bash
# Soak: MINUTES (10) of readings every half second (a parcel stored, then the
# empty platform) with CLIENTS (4) WebSocket clients listening; the station's
# memory (Pss, Private), open files and threads sampled each minute. Every
# client must get every message. See README.md.
cd "$(dirname "$0")/.."
source bench/lib.sh

MINUTES=${MINUTES:-10}
CLIENTS=${CLIENTS:-4}
bench_built "$APISERVER"
build_driver "$BUILD" bench_listeners

bench_work soak
bench_station 100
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
