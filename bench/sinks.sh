#!/usr/bin/env bash
# Parcels per second through the ERP's SOAP post alone, and through all three
# sinks at once (SOAP, the JSON webhook, MQTT at QoS 1), and the station's
# memory once each backlog is drained. Each run seeds PARCELS undelivered
# records into a stopped station (the database owes them to every sink enabled
# then, as it does for measured parcels), starts it and times until every sink
# has taken every record: erp-sim as the ERP, a small keep-alive receiver as
# the webhook, Debian's mosquitto as the broker, all on loopback. See README.md.
cd "$(dirname "$0")/.."
source bench/lib.sh

PARCELS=${PARCELS:-2000}
bench_need sqlite3 curl python3 /usr/sbin/mosquitto
bench_built "$APISERVER" "$BUILD/erp-sim"
bench_work sinks
root=$work

"$BUILD/erp-sim" --port 0 >"$root/erp.addr" 2>"$root/erp.log" &
bench_pids+=($!)
for _ in $(seq 1 100); do [ -s "$root/erp.addr" ] && break; sleep 0.1; done
erp_url="$(head -1 "$root/erp.addr")ws/measure"

hook_port=$(free_port)
python3 - "$hook_port" <<'PY' &
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Hook(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps the station's connection open
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass

ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Hook).serve_forever()
PY
bench_pids+=($!)

mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" >"$root/mosquitto.conf"
/usr/sbin/mosquitto -c "$root/mosquitto.conf" >"$root/mosquitto.log" 2>&1 &
bench_pids+=($!)
wait_port "$hook_port"
wait_port "$mqtt_port"

post() {  # route json
  curl -fsS -o /dev/null -X POST -H 'Content-Type: application/json' --data "$2" "$base$1"
}

owed() {  # what any sink still owes
  sqlite3 "$work/station.db" "SELECT (SELECT count(*) FROM mesures WHERE integration_complited = 'ERR')
                                   + (SELECT count(*) FROM outbox WHERE sink != 'erp' AND state != 'done');" 2>/dev/null ||
    echo 1
}

run() {  # name outputs-json: seeds, starts, times the drain, reads the memory
  work="$root/$1"
  mkdir -p "$work"
  bench_station $((PARCELS + 10))
  post /api/integration/ "{\"Url\":\"$erp_url\"}"
  post /api/outputs/ "$2"
  kill "$api_pid"
  wait "$api_pid" 2>/dev/null || true
  seed_history "$work/station.db" "$work/photos" "$PARCELS" "'ERR'"
  local start end
  start=$(date +%s.%N)
  station_start "$work" "$APISERVER"
  until [ "$(owed)" = 0 ]; do sleep 0.05; done
  end=$(date +%s.%N)
  local mem
  mem=$(pss_private "$api_pid")
  awk -v n="$PARCELS" -v s="$start" -v e="$end" -v name="$1" -v mem="$mem" 'BEGIN {
    split(mem, m, " ");
    printf "%-10s %6d parcels in %6.2f s: %7.1f parcels/s; Pss %.1f MiB, private %.1f MiB\n",
           name, n, e - s, n / (e - s), m[1] / 1024, m[2] / 1024 }'
  kill "$api_pid"
  wait "$api_pid" 2>/dev/null || true
  api_pid=""
}

webhook="\"webhookurl\":\"http://127.0.0.1:$hook_port/parcels\",\"webhooksecret\":\"bench\""
mqtt="\"mqtthost\":\"127.0.0.1\",\"mqttport\":$mqtt_port,\"mqttprefix\":\"bench\""
run soap '{"webhookenabled":false,"mqttenabled":false}'
# Each output beside the ERP on its own, to tell where the time of all three goes.
run +webhook "{\"webhookenabled\":true,$webhook}"
run +mqtt "{\"mqttenabled\":true,$mqtt}"
run all "{\"stationname\":\"bench\",\"webhookenabled\":true,$webhook,\"mqttenabled\":true,$mqtt}"
