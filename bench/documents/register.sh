#!/usr/bin/env bash
# The register's page data with 10,000 documents of 30,000 revisions: p50 and p99 of
# GET /api/project/{organisationId}/{projectId}/documents/register (the current revisions) against
# the same SQL query of the same rows plus the same answer's JSON (register_bare.py), measured in
# the same run; and the same for the Document History call (?history=true, every revision).
# Goal for the page data: at most 2x the bare reference, p99 at most 150 ms.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
service=${BRENSO_SERVICE_BIN:-$root/build/service/brenso-service}
documents=${BENCH_DOCUMENTS:-10000}
revisions=${BENCH_REVISIONS:-3}
requests=${BENCH_REQUESTS:-60}

for tool in curl node python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
[ -x "$service" ] || { echo "bench: build the service first (make service)" >&2; exit 1; }

work=$(mktemp -d /tmp/brenso-bench-register.XXXXXX)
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

# A person with a host organisation, its document defaults and one project.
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
org=$(api -d '{"name":"Bench Register Org","accountType":"host"}' "$base/api/organisations" | json_get data.id)
project=$(api -d "{\"name\":\"Bench Tower\",\"organisationId\":\"$org\"}" "$base/api/add-project" | json_get projectId)
api -o /dev/null -d "{\"organisationId\":\"$org\"}" "$base/api/tool-defaults"
api -o /dev/null -d "{\"organisationId\":\"$org\"}" "$base/api/projects/$project/activate-templates/documents"

# The rows go straight into the database: the bench times reading them, not making them.
python3 "$here/register_bare.py" fill "$work/data/brenso.db" "$project" "$org" "$email" "$documents" "$revisions"

session=$(awk '$6 == "brenso_session" {print $7}' "$jar")
path="/api/project/$org/$project/documents/register"
rows=$(curl -sf -H "Cookie: brenso_session=$session" "$base$path" | json_get documents.data.length)
[ "$rows" = "$documents" ] || { echo "bench: the register lists $rows current revisions" >&2; exit 1; }
all=$(curl -sf -H "Cookie: brenso_session=$session" "$base$path?history=true" | json_get documents.allDocuments.length)
[ "$all" = $((documents * revisions)) ] || { echo "bench: the history lists $all revisions" >&2; exit 1; }
page_bytes=$(curl -sf -o /dev/null -w '%{size_download}' -H "Cookie: brenso_session=$session" "$base$path")
history_bytes=$(curl -sf -o /dev/null -w '%{size_download}' -H "Cookie: brenso_session=$session" "$base$path?history=true")

db="$work/data/brenso.db"
read -r s_p50 s_p99 < <(python3 "$here/register_bare.py" call 127.0.0.1 "$port" "$path" "$session" "$requests")
read -r b_p50 b_p99 < <(python3 "$here/register_bare.py" bare "$db" "$project" "$org" "$requests" page)
history_requests=$(( requests / 3 > 10 ? requests / 3 : 10 ))
read -r h_p50 h_p99 < <(python3 "$here/register_bare.py" call 127.0.0.1 "$port" "$path?history=true" "$session" "$history_requests")
read -r hb_p50 hb_p99 < <(python3 "$here/register_bare.py" bare "$db" "$project" "$org" "$history_requests" history)

node -e '
const [sp50, sp99, bp50, bp99, hp50, hp99, hbp50, hbp99, docs, revs, pageBytes, historyBytes] = process.argv.slice(1).map(Number);
const mb = (n) => (n / 1048576).toFixed(1) + " MB";
console.log(`register page data, ${docs} documents / ${docs * revs} revisions`);
console.log(`  page data (${docs} current rows, ${mb(pageBytes)}):`);
console.log(`    service:         p50 ${sp50.toFixed(1)} ms  p99 ${sp99.toFixed(1)} ms`);
console.log(`    bare SQL + JSON: p50 ${bp50.toFixed(1)} ms  p99 ${bp99.toFixed(1)} ms`);
console.log(`    ratio (p50) ${(sp50 / bp50).toFixed(2)}x (goal <= 2x); p99 ${sp99.toFixed(1)} ms (goal <= 150 ms)`);
console.log(`  history, ?history=true (${docs * revs} rows, ${mb(historyBytes)}):`);
console.log(`    service:         p50 ${hp50.toFixed(1)} ms  p99 ${hp99.toFixed(1)} ms`);
console.log(`    bare SQL + JSON: p50 ${hbp50.toFixed(1)} ms  p99 ${hbp99.toFixed(1)} ms`);
console.log(`    ratio (p50) ${(hp50 / hbp50).toFixed(2)}x`);
' "$s_p50" "$s_p99" "$b_p50" "$b_p99" "$h_p50" "$h_p99" "$hb_p50" "$hb_p99" "$documents" "$revisions" "$page_bytes" "$history_bytes"
