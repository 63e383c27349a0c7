# Shared by the mail benchmarks: starts the service on a fresh data folder (which migrates it),
# signs a person up with a host organisation and one project. Sets work, base, port, db, org,
# project, email, session and user; stops the service and removes the folder on exit.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
service=${BRENSO_SERVICE_BIN:-$root/build/service/brenso-service}

for tool in curl node python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
[ -x "$service" ] || { echo "bench: build the service first (make service)" >&2; exit 1; }

work=$(mktemp -d /tmp/brenso-bench-mail.XXXXXX)
spid=""
cleanup() {
  [ -n "$spid" ] && kill "$spid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }
port=$(free_port)
"$service" --listen "127.0.0.1:$port" --data-dir "$work/data" --threads 2 --no-access-log \
  >"$work/service.out" 2>"$work/service.err" &
spid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "$base/api/health" && break
  sleep 0.1
done

email="bench-$$@example.com"
password='Bench!pass123'
jar="$work/cookies"
api() { curl -sf -b "$jar" -c "$jar" -H 'Content-Type: application/json' -H "Origin: $base" "$@"; }
json_get() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{let v=JSON.parse(s);for(const k of process.argv[1].split("."))v=v[k];console.log(v)})' "$1"; }
api -o /dev/null -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$base/api/auth/signup"
code=""
for _ in $(seq 1 50); do
  code=$(grep -ho 'verification code is [0-9]\{6\}' "$work"/data/outbox/* 2>/dev/null | tail -n 1 | awk '{print $4}') || true
  [ -n "$code" ] && break
  sleep 0.1
done
[ -n "$code" ] || { echo "bench: no verification code in the outbox" >&2; exit 1; }
api -o /dev/null -d "{\"email\":\"$email\",\"token\":\"$code\"}" "$base/api/auth/verify-email"
org=$(api -d '{"name":"Bench Mail Org","accountType":"host"}' "$base/api/organisations" | json_get data.id)
project=$(api -d "{\"name\":\"Bench Tower\",\"organisationId\":\"$org\"}" "$base/api/add-project" | json_get projectId)
session=$(awk '$6 == "brenso_session" {print $7}' "$jar")
db="$work/data/brenso.db"
user=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT id FROM users WHERE email = ?", (sys.argv[2],)).fetchone()[0])' "$db" "$email")
