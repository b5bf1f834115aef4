#!/usr/bin/env bash
# Static files and small replies: apiserver against nginx on the same machine,
# in one run, under the same load. Prints requests/s of each and their ratio,
# and apiserver's memory (proportional set size and private) when idle.
#
# Both servers listen on 127.0.0.1 only and keep everything in a temp folder;
# apiserver runs the way the tests run it: in a station whose settings point
# every system path into that folder, with the fake system tools first on PATH
# and without the rights to power off or set the clock.
#
# The machine's own noise moves single runs by a fifth either way, so each case
# alternates the two servers for several rounds and compares the medians.
#
#   bench/static.sh                 uses build/apiserver (build it first)
#   APISERVER=path DURATION=10s ROUNDS=3 CONNECTIONS=64 THREADS=2 bench/static.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
repo=$bench_repo
apiserver=${APISERVER:-$repo/build/apiserver}
duration=${DURATION:-10s}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}

for tool in wrk nginx setpriv; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/bootstrap installs it)" >&2; exit 1; }
done
[ -x "$apiserver" ] || { echo "missing: $apiserver (cmake --build build)" >&2; exit 1; }

work=$(mktemp -d /tmp/bench-static-XXXXXX)
# nginx's workers drop to an unprivileged user when started as root; they must
# still reach the files.
chmod 755 "$work"
api_pid=""
nginx_pid=""
cleanup() {
  [ -n "$api_pid" ] && kill "$api_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

api_port=$(free_port)
nginx_port=$(free_port)
while [ "$nginx_port" = "$api_port" ]; do nginx_port=$(free_port); done

# The same content for both servers.
station_config "$work" "$api_port" 100
head -c 16384 /dev/urandom >"$work/www/file16k.bin"
printf '<!doctype html><title>station</title>\n' >"$work/www/index.html"
chmod -R a+rX "$work/www"
mkdir -p "$work/nginx"
station_start "$work" "$apiserver"

# --- nginx, as a plain static server with its usual settings for this job
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  tcp_nopush on;
  server_tokens off;
  # apiserver keeps a connection for any number of requests; so does nginx here.
  keepalive_requests 1000000000;
  types { text/html html; application/octet-stream bin; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /ws/notifier { default_type "text/plain; charset=utf-8"; return 426 "Upgrade Required"; }
  }
}
NGINX
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

wait_port "$api_port" "$work/apiserver.log"
wait_port "$nginx_port" "$work/nginx/error.log"

memory() { pss_private "$api_pid" | awk '{ printf "Pss %d KiB, private %d KiB", $1, $2 }'; }
# Let start-up settle, and let the new files age past what apiserver's file
# cache waits for before it keeps a file in memory.
sleep 3
idle_memory=$(memory)

rate() {  # url -> requests/s
  wrk -t"$threads" -c"$connections" -d"$duration" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}


printf 'load: wrk -t%s -c%s -d%s, keep-alive, %s cores; median of %s alternating rounds\n\n' \
  "$threads" "$connections" "$duration" "$(nproc)" "$rounds"
printf '%-22s %14s %14s %7s   %s\n' "reply" "apiserver r/s" "nginx r/s" "ratio" "rounds (apiserver/nginx)"
for case in "16 KiB static file:/file16k.bin" "404 missing file:/api/nothing" "426 small reply:/ws/notifier"; do
  name=${case%%:*}
  path=${case#*:}
  wrk -t1 -c4 -d1s "http://127.0.0.1:$api_port$path" >/dev/null
  wrk -t1 -c4 -d1s "http://127.0.0.1:$nginx_port$path" >/dev/null
  as=()
  ns=()
  for _ in $(seq 1 "$rounds"); do
    as+=("$(rate "http://127.0.0.1:$api_port$path")")
    ns+=("$(rate "http://127.0.0.1:$nginx_port$path")")
  done
  a=$(echo "${as[*]}" | median)
  n=$(echo "${ns[*]}" | median)
  detail=""
  for i in "${!as[@]}"; do detail+="${as[$i]%.*}/${ns[$i]%.*} "; done
  printf '%-22s %14.0f %14.0f %7s   %s\n' "$name" "$a" "$n" "$(awk -v a="$a" -v n="$n" 'BEGIN { printf "%.2f", a / n }')" "$detail"
done
sleep 2
printf '\napiserver memory: %s idle after start, %s idle after the load\n' "$idle_memory" "$(memory)"
