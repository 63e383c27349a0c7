#!/usr/bin/env bash
# brenso-service against nginx serving the same client build on this machine, with the same wrk
# settings (keep-alive, gzip accepted, so both send the precompressed .gz files).
# Prints requests per second and p99 latency of each, and brenso's ratio to nginx.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
service=${BRENSO_SERVICE_BIN:-$root/build/service/brenso-service}
client=${BRENSO_CLIENT_DIR:-$root/client/build}
duration=${BENCH_DURATION:-8s}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
done
[ -x "$service" ] || { echo "bench: build the service first (make service)" >&2; exit 1; }
[ -f "$client/index.html" ] || { echo "bench: build the client first (make client)" >&2; exit 1; }

work=$(mktemp -d /tmp/brenso-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }

# The largest hashed script: the heaviest file a first visit downloads.
script=$(cd "$client" && find _app/immutable -name '*.js' -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2)
[ -f "$client/$script.gz" ] || { echo "bench: $script has no .gz variant; rebuild the client" >&2; exit 1; }

# brenso-service with as many worker threads as nginx has workers.
sport=$(free_port)
"$service" --listen "127.0.0.1:$sport" --data-dir "$work/data" --client-dir "$client" --threads 2 --no-access-log \
  >"$work/service.out" 2>"$work/service.err" &
pids+=($!)

nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $client;
    gzip_static on;
    location / { try_files \$uri \$uri.html \$uri/index.html /index.html; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.err" &
pids+=($!)

wait_up() {
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/index.html" && return 0
    sleep 0.1
  done
  echo "bench: server on port $1 did not start" >&2
  cat "$work"/*.err "$work"/nginx/*.err 2>/dev/null >&2 || true
  exit 1
}
wait_up "$sport"
wait_up "$nport"

# Prints "requests_per_second p99_ms" for one wrk run.
measure() {
  local out rps p99
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -H 'Accept-Encoding: gzip' "$1")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' <<<"$out")
  if grep -q 'Non-2xx' <<<"$out"; then echo "bench: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  echo "$rps $p99"
}

printf '%-26s %12s %12s %10s %10s %10s %10s\n' "target" "brenso rps" "nginx rps" "rps ratio" "brenso p99" "nginx p99" "p99 ratio"
for target in "/$script" "/index.html"; do
  # warm both once, then measure them back to back
  curl -s -o /dev/null -H 'Accept-Encoding: gzip' "http://127.0.0.1:$sport$target"
  curl -s -o /dev/null -H 'Accept-Encoding: gzip' "http://127.0.0.1:$nport$target"
  read -r b_rps b_p99 < <(measure "http://127.0.0.1:$sport$target")
  read -r n_rps n_p99 < <(measure "http://127.0.0.1:$nport$target")
  name=$target
  [ "$target" = "/$script" ] && name="largest script ($(stat -c %s "$client/$script.gz") B gz)"
  awk -v n="$name" -v br="$b_rps" -v nr="$n_rps" -v bp="$b_p99" -v np="$n_p99" 'BEGIN {
    printf "%-26s %12.0f %12.0f %10.2f %9.2fms %9.2fms %10.2f\n", n, br, nr, br/nr, bp, np, bp/np }'
done
echo "rps ratio: brenso / nginx (target >= 0.5); p99 ratio: brenso / nginx (lower is better)"
