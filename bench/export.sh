#!/usr/bin/env bash
# The zip export of the history against zip(1) over the same files, in the
# same run, and the station's memory while it exports:
#   1. RECORDS records (default 10 000), each with a photo of PHOTO_KB KiB of
#      random bytes (default 16), stored straight into a station's database;
#   2. GET /api/export.zip to a file, against `zip -n .png` (PNGs stored, the
#      CSV deflated, as the station does) of the station's CSV export and the
#      same photos (hyperfine, ratio of the means);
#   3. the station's proportional set size and private memory (smaps_rollup),
#      idle and at their peak during an export, sampled every 20 ms; and the
#      peak with a tenth of the records, to show it does not grow with them.
#
#   bench/export.sh                     uses build/apiserver
#   APISERVER=path RECORDS=10000 PHOTO_KB=16 RUNS=5 bench/export.sh
source "$(dirname "$0")/lib.sh"
records=${RECORDS:-10000}
photo_kb=${PHOTO_KB:-16}
runs=${RUNS:-5}

bench_need hyperfine sqlite3 curl setpriv zip unzip python3
bench_built "$APISERVER"
bench_work export
sampler_pid=""
bench_station 1000000
db="$work/station.db"

seed() {  # number of records; replaces the history and its photos
  rm -f "$work"/photos/*.png
  seed_history "$db" "$work/photos" "$1" "'OK'"
  python3 - "$work/photos" "$1" "$photo_kb" <<'PY'
import os, sys
folder, n, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(1, n + 1):
    with open(os.path.join(folder, "%d.png" % i), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + os.urandom(kb * 1024 - 8))
PY
}

# Peak PSS and private memory (kB) of the station while command runs.
peak_during() {
  local out="$work/samples.txt"
  : >"$out"
  (
    while true; do
      pss_private "$api_pid" >>"$out"
      sleep 0.02
    done
  ) &
  sampler_pid=$!
  bench_pids+=("$sampler_pid")
  "$@"
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=""
  awk 'BEGIN { p = 0; v = 0 } { if ($1 > p) p = $1; if ($2 > v) v = $2 } END { printf "%d %d\n", p, v }' "$out"
}

idle() { pss_private "$api_pid"; }

echo "== $records records, a $photo_kb KiB photo each"
seed "$records"
curl -s -o "$work/mesure.csv" "$base/api/mesurecsv"
curl -s -o "$work/api.zip" "$base/api/export.zip"
unzip -tqq "$work/api.zip" >/dev/null && echo "the export tests whole with unzip: $(unzip -Z1 "$work/api.zip" | wc -l) entries, $(stat -c %s "$work/api.zip") bytes"

echo
echo "== time: GET /api/export.zip against zip over the same files (hyperfine, $runs runs)"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/zip.json" \
  -n apiserver "curl -s -o $work/api.zip $base/api/export.zip" \
  -n zip "rm -f $work/ref.zip; cd $work && zip -q -n .png $work/ref.zip mesure.csv photos/*.png" \
  | grep -E "Time|±|apiserver|zip" || true
ratio=$(awk '/"command"/ { c = $2 } /"mean"/ { gsub(/,/, "", $2); m[c] = $2 } END { printf "%.2f", m["\"apiserver\","] / m["\"zip\","] }' "$work/zip.json")
printf 'apiserver/zip mean time: %s (below 1: apiserver is faster)\n' "$ratio"

echo
echo "== memory of the station (kB): proportional set size and private pages"
read -r idle_pss idle_priv < <(idle)
read -r peak_pss peak_priv < <(peak_during curl -s -o /dev/null "$base/api/export.zip")
printf 'idle:                  PSS %6d  private %6d\n' "$idle_pss" "$idle_priv"
printf 'peak, %6d records:  PSS %6d  private %6d\n' "$records" "$peak_pss" "$peak_priv"
small=$((records / 10))
seed "$small"
read -r small_pss small_priv < <(peak_during curl -s -o /dev/null "$base/api/export.zip")
printf 'peak, %6d records:  PSS %6d  private %6d\n' "$small" "$small_pss" "$small_priv"
