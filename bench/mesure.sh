#!/usr/bin/env bash
# The measurement API under load, each against its reference in the same run:
#   1. GET /api/mesure with 1 000 stored records: requests/s (wrk);
#   2. the CSV export of 100 000 records against the sqlite3 shell's own CSV
#      export of the same rows (hyperfine, ratio of the means);
#   3. GET /api/mesure?barcode=<a middle part>&limit=50 over the same 100 000
#      records against the sqlite3 shell running the same search (hyperfine);
#   4. the round trip of GET /api/mesuretrigger with core-sim answering at once:
#      median and 99th percentile over TRIGGERS requests on one connection.
#
#   bench/mesure.sh                      uses build/apiserver and build/core-sim
#   APISERVER=path CORESIM=path DURATION=10s TRIGGERS=300 bench/mesure.sh
source "$(dirname "$0")/lib.sh"
coresim=${CORESIM:-$BUILD/core-sim}
duration=${DURATION:-10s}
triggers=${TRIGGERS:-300}

bench_need wrk hyperfine sqlite3 curl setpriv
bench_built "$APISERVER" "$coresim"
bench_work mesure
# Quiet, as on a station: the log would otherwise be the cost being measured.
bench_station 1000000
db="$work/station.db"

seed() { seed_history "$db" "$work/photos" "$1" "CASE i % 3 WHEN 0 THEN 'ERR' ELSE 'OK' END"; }

echo "== GET /api/mesure with 1 000 records (wrk -t2 -c16 -d$duration)"
seed 1000
wrk -t1 -c4 -d1s "$base/api/mesure" >/dev/null
list_rate=$(wrk -t2 -c16 -d"$duration" "$base/api/mesure" | awk '/^Requests\/sec:/ { print $2 }')
printf 'requests/s: %.0f  (reply %s bytes)\n\n' "$list_rate" "$(curl -s "$base/api/mesure" | wc -c)"

echo "== CSV export of 100 000 records: apiserver against the sqlite3 shell"
seed 100000
hyperfine --warmup 2 --runs "${CSV_RUNS:-15}" --export-json "$work/csv.json" \
  -n apiserver "curl -s -o $work/api.csv $base/api/mesurecsv" \
  -n sqlite3 "sqlite3 -csv -header $db 'SELECT \"\" AS state, \"\" AS error, id AS uid, barcode, mesure_time AS time, weight, long AS length, height, widht AS width, photo, integration_complited AS deliveredto1c FROM mesures ORDER BY id' > $work/shell.csv" \
  | grep -E "Time|±|apiserver|sqlite3" || true
ratio=$(awk '/"command"/ { c = $2 } /"mean"/ { gsub(/,/, "", $2); m[c] = $2 } END { printf "%.2f", m["\"apiserver\","] / m["\"sqlite3\","] }' "$work/csv.json")
printf 'apiserver/sqlite3 mean time: %s (below 1: apiserver is faster)\n' "$ratio"
printf 'rows: apiserver %s, sqlite3 %s\n\n' "$(($(wc -l <"$work/api.csv") - 1))" "$(($(wc -l <"$work/shell.csv") - 1))"

echo "== barcode search by a middle part over 100 000 records: apiserver against the sqlite3 shell"
# Seeded codes are 46 and the id in 11 digits: 0001234 is in ids 1234 and 12340 to 12349.
part=0001234
hyperfine --warmup 2 --runs "${SEARCH_RUNS:-15}" --export-json "$work/search.json" \
  -n apiserver "curl -s -o $work/search.json.body '$base/api/mesure?barcode=$part&limit=50&order=desc'" \
  -n sqlite3 "sqlite3 -json $db \"SELECT *, (SELECT count(*) FROM mesures WHERE barcode LIKE '%$part%') FROM mesures WHERE barcode LIKE '%$part%' ORDER BY id DESC LIMIT 50\" > $work/search.shell" \
  | grep -E "Time|±|apiserver|sqlite3" || true
search_ms=$(awk '/"command"/ { c = $2 } /"mean"/ { gsub(/,/, "", $2); m[c] = $2 } END { printf "%.1f", m["\"apiserver\","] * 1000 }' "$work/search.json")
printf 'apiserver mean: %s ms; records found: %s\n\n' "$search_ms" "$(grep -o '"id":' "$work/search.json.body" | wc -l)"

echo "== GET /api/mesuretrigger round trip, core-sim answering at once ($triggers requests, one connection)"
seed 0
curl -s -o /dev/null -d '{"usescanner":false}' "http://127.0.0.1:$port/api/setscanneractive/"
"$coresim" --dir "$work/core" --scenario parcel --answer-delay 0 --interval 20000 2>"$work/core-sim.log" &
bench_pids+=($!)
sleep 0.5
urls=()
for _ in $(seq 1 "$triggers"); do urls+=(-o /dev/null "$base/api/mesuretrigger"); done
curl -s -w '%{http_code} %{time_total}\n' "${urls[@]}" >"$work/trigger.txt"
ok=$(awk '$1 == 200' "$work/trigger.txt" | wc -l)
awk '$1 == 200 { print $2 * 1000 }' "$work/trigger.txt" | sort -g >"$work/ms.txt"
p50=$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' "$work/ms.txt")
p99=$(awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; print v[i] }' "$work/ms.txt")
printf 'answered 200: %s of %s; median %.2f ms, 99th percentile %.2f ms\n' "$ok" "$triggers" "$p50" "$p99"
