#!/usr/bin/env bash
# /api/layout of brenso-service for a person with 5 organisations and 20 projects, against nginx
# serving the same JSON bytes, with the same wrk settings; then the same /api/layout while a
# second wrk floods sign-in with wrong passwords from ever-changing client addresses (the service
# trusts loopback as a proxy here, so each flood request counts as a new address and reaches the
# password check). Prints requests per second and p99 of each, the ratios, and the service's
# memory growth during the flood.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
service=${BRENSO_SERVICE_BIN:-$root/build/service/brenso-service}
duration=${BENCH_DURATION:-8s}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}
flooders=${BENCH_FLOOD_CONNECTIONS:-16}

for tool in wrk nginx curl node; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
done
[ -x "$service" ] || { echo "bench: build the service first (make service)" >&2; exit 1; }

work=$(mktemp -d /tmp/brenso-bench-api.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }

sport=$(free_port)
"$service" --listen "127.0.0.1:$sport" --data-dir "$work/data" --threads 2 --no-access-log \
  --trusted-proxy 127.0.0.1 >"$work/service.out" 2>"$work/service.err" &
spid=$!
pids+=($spid)
base="http://127.0.0.1:$sport"
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "$base/api/health" && break
  sleep 0.1
done

# The person: signed up with the mailed code, five host organisations of four projects each.
email="bench-$$@example.com"
password='Bench!pass123'
jar="$work/cookies"
api() { curl -sf -b "$jar" -c "$jar" -H 'Content-Type: application/json' -H "Origin: $base" "$@"; }
api -o /dev/null -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$base/api/auth/signup"
code=""
for _ in $(seq 1 50); do
  code=$(grep -ho 'verification code is [0-9]\{6\}' "$work"/data/outbox/* 2>/dev/null | tail -n 1 | awk '{print $4}') || true
  [ -n "$code" ] && break
  sleep 0.1
done
[ -n "$code" ] || { echo "bench: no verification code in the outbox" >&2; exit 1; }
api -o /dev/null -d "{\"email\":\"$email\",\"token\":\"$code\"}" "$base/api/auth/verify-email"
for o in 1 2 3 4 5; do
  org=$(api -d "{\"name\":\"Bench Org $o\",\"accountType\":\"host\"}" "$base/api/organisations" |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).data.id))')
  for p in 1 2 3 4; do
    api -o /dev/null -d "{\"name\":\"Bench Project $o.$p\",\"organisationId\":\"$org\"}" "$base/api/add-project"
  done
done
session=$(awk '$6 == "brenso_session" {print $7}' "$jar")
cookie="Cookie: brenso_session=$session"
curl -sf -H "$cookie" -o "$work/layout.json" "$base/api/layout"
# nginx workers run as another user: they need to read the copy.
chmod a+rx "$work"
chmod a+r "$work/layout.json"
projects=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).header.projects.length)' "$work/layout.json")
[ "$projects" = 20 ] || { echo "bench: the layout lists $projects projects, not 20" >&2; exit 1; }

nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    location = /api/layout { default_type application/json; add_header Cache-Control no-store; alias $work/layout.json; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.err" &
pids+=($!)
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nport/api/layout" && break
  sleep 0.1
done

# Prints "requests_per_second p99_ms" for one wrk run.
measure() {
  local out rps p99
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "$cookie" "$1")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' <<<"$out")
  if grep -q 'Non-2xx' <<<"$out"; then echo "bench: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  echo "$rps $p99"
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$spid/status"; }

read -r b_rps b_p99 < <(measure "$base/api/layout")
read -r n_rps n_p99 < <(measure "http://127.0.0.1:$nport/api/layout")

# The flood: wrong passwords for random addresses, each from a different forwarded address.
cat >"$work/flood.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local n = 0
request = function()
  n = n + 1
  local who = math.random(1, 1000000000)
  wrk.headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.floor(who / 65536) % 256, math.floor(who / 256) % 256, who % 256)
  return wrk.format(nil, "/api/auth/login", nil,
    string.format('{"email":"nobody%d-%d@example.com","password":"Wrong!pass1"}', who, n))
end
LUA
before=$(rss_kib)
flood_for=$(( ${duration%s} + 4 ))s
wrk -t1 -c"$flooders" -d"$flood_for" -s "$work/flood.lua" "$base" >"$work/flood.out" 2>&1 &
fpid=$!
pids+=($fpid)
peak=$before
( while kill -0 "$fpid" 2>/dev/null; do rss_kib; sleep 0.2; done ) >"$work/rss" &
pids+=($!)
sleep 1
read -r f_rps f_p99 < <(measure "$base/api/layout")
wait "$fpid" || true
sleep 0.3
peak=$(sort -n "$work/rss" | tail -n 1)
flood_rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/flood.out")

printf '%-30s %12s %12s %10s %10s %10s %10s\n' "target" "brenso rps" "nginx rps" "rps ratio" "brenso p99" "nginx p99" "p99 ratio"
awk -v br="$b_rps" -v nr="$n_rps" -v bp="$b_p99" -v np="$n_p99" 'BEGIN {
  printf "%-30s %12.0f %12.0f %10.2f %9.2fms %9.2fms %10.2f\n", "/api/layout (5 orgs, 20 projects)", br, nr, br/nr, bp, np, bp/np }'
awk -v fr="$f_rps" -v br="$b_rps" -v fp="$f_p99" -v bp="$b_p99" -v flood="$flood_rps" -v b="$before" -v p="$peak" 'BEGIN {
  printf "%-30s %12.0f %12s %10.2f %9.2fms %10s %10.2f\n", "/api/layout during the flood", fr, "-", fr/br, fp, "quiet", fp/bp
  printf "sign-in flood: %.0f req/s answered; service memory %.1f MiB before, %.1f MiB at most during (growth %.1f MiB)\n",
    flood, b/1024, p/1024, (p-b)/1024 }'
echo "goals: rps ratio >= 0.3 and p99 <= 10 ms quiet; p99 during the flood <= 2x quiet; memory growth <= 64 MiB"
