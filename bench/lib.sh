# Sourced by every benchmark: strict mode, the build and binary they measure,
# the tools they need, a temp folder removed at the end with every process
# they started stopped, and a station in that folder started the way the tests
# start it (every system path inside the folder, the fake system tools first on
# PATH, without the rights to power off or set the clock), on loopback.
#
#   source "$(dirname "$0")/lib.sh"
#   bench_need wrk curl; bench_built "$APISERVER"
#   bench_work mesure                 # $work, cleaned up at exit
#   bench_station 100                 # $port, $base, $api_pid
#   some-driver & bench_pids+=($!)    # stopped at exit too
#
# BUILD (build/) is where the drivers are built, APISERVER ($BUILD/apiserver)
# the station binary measured: set it to measure a reference build.

set -euo pipefail

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$bench_repo/build}
APISERVER=${APISERVER:-$BUILD/apiserver}
api_pid=""
bench_pids=()

bench_need() {  # tool...: each on PATH, or the run ends
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/bootstrap installs it)" >&2; exit 1; }
  done
}

bench_built() {  # binary...: each built, or the run ends
  local b
  for b in "$@"; do
    [ -x "$b" ] || { echo "missing: $b (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
  done
}

bench_cleanup() {
  local pid
  for pid in $api_pid "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
}

bench_work() {  # name: a fresh temp folder in work, removed at exit with every process started
  work=$(mktemp -d "/tmp/bench-$1-XXXXXX")
  trap bench_cleanup EXIT
}

bench_station() {  # history-size: a quiet station (Debug as STATION_DEBUG, else off) in work on a free port; sets port, base, api_pid
  port=$(free_port)
  STATION_DEBUG=${STATION_DEBUG:-false} station_config "$work" "$port" "$1"
  station_start "$work" "$APISERVER"
  wait_port "$port" "$work/apiserver.log"
  base="http://127.0.0.1:$port"
}

free_port() {  # a loopback port nothing listens on a moment ago
  local p
  while true; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

wait_port() {  # port [log]
  for _ in $(seq 1 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on $1" >&2
  [ -n "${2:-}" ] && cat "$2" >&2
  exit 1
}

station_config() {  # dir port history-size
  local work=$1 port=$2 history=${3:-100}
  mkdir -p "$work"/{configs,core,photos,opt,etc/network,fake,www,public}
  printf 'source /etc/network/interfaces.d/*\nauto lo\niface lo inet loopback\n' >"$work/etc/network/interfaces"
  printf 'Loaded: loaded (NetworkManager.service; enabled)\nActive: active (running)\n' >"$work/fake/systemctl_status.out"
  : >"$work/configs/systemsettings.toml"
  cat >"$work/configs/appconfig.toml" <<TOML
[App]
Debug = ${STATION_DEBUG:-true}

[database]
DbFile = "$work/station.db"
MesurementHistorySize = $history

[jsonfiler]
RequestJsonFilePath = "$work/core/request.json"
ResponseJsonFilePath = "$work/core/response.json"
AutomesureJsonFilePath = "$work/core/automesure.json"
PhotoPath = "$work/core/photo.png"

[barcodescanner]
ScannerDevice = "$work/scanner"

[webserver]
Port = $port
StaticPhotoPath = "$work/photos"
TimeFormat = "2006-01-02 15:04:05"

[system]
InitScriptPath = "$work/opt/initscript.sh"
NetworkInterfacesFile = "$work/etc/network/interfaces"
NmcliPath = "$bench_repo/tests/fakes/bin/nmcli"
CsvExportPath = "$work/mesure.csv"
UinputPath = "$work/uinput"
TOML
}

station_start() {  # dir apiserver-binary
  local work=$1 binary=$2
  (
    cd "$work"
    PATH="$bench_repo/tests/fakes/bin:$PATH" FAKE_DIR="$work/fake" exec \
      setpriv --inh-caps=-sys_boot,-sys_time --bounding-set=-sys_boot,-sys_time -- "$binary"
  ) >"$work/apiserver.out" 2>"$work/apiserver.log" &
  api_pid=$!
}

pss_private() {  # pid: its proportional set size and private memory, kB
  awk '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { q += $2 } END { printf "%d %d\n", p, q }' "/proc/$1/smaps_rollup"
}

seed_history() {  # db photo-folder count delivered-expression: replaces the history
  sqlite3 "$1" "DELETE FROM mesures;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $3)
    INSERT INTO mesures (id, barcode, mesure_time, weight, long, height, widht, photo, integration_complited)
    SELECT i, printf('46%011d', i), '2026-12-15 10:20:30', 1000 + i % 9000, 100 + i % 700, 50 + i % 400,
           80 + i % 500, printf('$2/%d.png', i), $4 FROM n;"
}

build_driver() {  # build-folder target: builds a benchmark's driver, quiet unless it fails
  local out
  out=$(cmake --build "$1" --target "$2" 2>&1) && return 0
  printf '%s\n' "$out" >&2
  echo "the drivers are built with the tests: configure $1 with APISERVER_TESTS on (cmake --preset release does)" >&2
  exit 1
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
