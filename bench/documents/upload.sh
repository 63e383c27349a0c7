#!/usr/bin/env bash
# A 1 GiB multipart upload through the service's API on loopback (presign, the parts PUT one
# after another to their signed addresses, complete), against dd writing the same bytes to the
# same disk with fdatasync in the same run. Prints both throughputs, their ratio (goal >= 0.7) and
# how much the service's resident memory grew (goal <= 64 MiB).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
service=${BRENSO_SERVICE_BIN:-$root/build/service/brenso-service}
size_mib=${BENCH_UPLOAD_MIB:-1024}
part=104857600

for tool in curl node dd split; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
[ -x "$service" ] || { echo "bench: build the service first (make service)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-/tmp}/brenso-bench-upload.XXXXXX")
spid=""
cleanup() {
  [ -n "$spid" ] && kill "$spid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }
json() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const v=JSON.parse(s);console.log(eval(process.argv[1]))})' "$1"; }
now() { date +%s.%N; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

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
api() { curl -sf -b "$jar" -c "$jar" -H 'Content-Type: application/json' "$@"; }
api -o /dev/null -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$base/api/auth/signup"
code=""
for _ in $(seq 1 50); do
  code=$(grep -ho 'verification code is [0-9]\{6\}' "$work"/data/outbox/* 2>/dev/null | tail -n 1 | awk '{print $4}') || true
  [ -n "$code" ] && break
  sleep 0.1
done
[ -n "$code" ] || { echo "bench: no verification code in the outbox" >&2; exit 1; }
api -o /dev/null -d "{\"email\":\"$email\",\"token\":\"$code\"}" "$base/api/auth/verify-email"
org=$(api -d '{"name":"Bench Uploads","accountType":"host"}' "$base/api/organisations" | json 'v.data.id')
project=$(api -d "{\"name\":\"Bench Tower\",\"organisationId\":\"$org\"}" "$base/api/add-project" | json 'v.projectId')

# The source and its parts, made before anything is timed.
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/source.bin"
(cd "$work" && split -b "$part" -d -a 3 source.bin part.)
bytes=$(stat -c %s "$work/source.bin")
parts=$(((bytes + part - 1) / part))
sync

# dd: the same bytes to the same disk, flushed.
t0=$(now)
dd if="$work/source.bin" of="$work/data/dd.bin" bs=1M conv=fdatasync status=none
t1=$(now)
rm -f "$work/data/dd.bin"
sync

# The peak resident size counts from here (sign-up's password hash took its own 64 MiB).
echo 5 >"/proc/$spid/clear_refs" 2>/dev/null || true
rss_before=$(rss_kb "$spid")
t2=$(now)
presigned=$(api -d "{\"key\":\"documents/benchbenchbenchbench1-model.ifc\",\"contentType\":\"application/ifc\",\"fileSize\":$bytes,\"partCount\":$parts,\"projectId\":\"$project\",\"organisationId\":\"$org\"}" \
  "$base/api/files/presigned-multipart-url")
# The addresses are read out of the answer with grep: starting node here would time node.
upload_id=$(echo "$presigned" | grep -o '"uploadId":"[^"]*"' | cut -d '"' -f 4)
echo "$presigned" | grep -o '"presignedUrl":"[^"]*"' | cut -d '"' -f 4 >"$work/addresses"
list=""
for n in $(seq 1 "$parts"); do
  url=$(sed -n "${n}p" "$work/addresses")
  etag=$(curl -sf -X PUT -H 'Content-Type: application/octet-stream' -T "$work/part.$(printf %03d $((n - 1)))" \
    -D - -o /dev/null "$base$url" | awk 'tolower($1) == "etag:" {print $2}' | tr -d '\r')
  [ -n "$etag" ] || { echo "bench: part $n got no ETag" >&2; exit 1; }
  list+="${list:+,}{\"partNumber\":$n,\"etag\":\"$etag\"}"
done
done_json=$(api -d "{\"uploadId\":\"$upload_id\",\"key\":\"documents/benchbenchbenchbench1-model.ifc\",\"parts\":[$list],\"projectId\":\"$project\",\"organisationId\":\"$org\",\"fileName\":\"model.ifc\",\"contentType\":\"application/ifc\",\"contentLength\":$bytes}" \
  "$base/api/files/complete-multipart-upload")
t3=$(now)
peak=$(hwm_kb "$spid")
id=$(echo "$done_json" | json 'v.documentId')

stored="$work/data/files/uploads/${id:0:2}/$id"
cmp -s "$stored" "$work/source.bin" || { echo "bench: the stored file differs from the source" >&2; exit 1; }

node -e '
const [bytes, t0, t1, t2, t3, before, peak] = process.argv.slice(1).map(Number);
const mib = bytes / 1048576;
const dd = mib / (t1 - t0), svc = mib / (t3 - t2);
console.log(`upload: ${mib.toFixed(0)} MiB in ${Math.ceil(bytes / 104857600)} parts`);
console.log(`dd (fdatasync):   ${dd.toFixed(1)} MiB/s`);
console.log(`service (API):    ${svc.toFixed(1)} MiB/s`);
console.log(`ratio service/dd: ${(svc / dd).toFixed(2)} (goal >= 0.70)`);
console.log(`resident memory:  ${(before / 1024).toFixed(1)} MiB before, peak ${(peak / 1024).toFixed(1)} MiB, growth ${((peak - before) / 1024).toFixed(1)} MiB (goal <= 64)`);
' "$bytes" "$t0" "$t1" "$t2" "$t3" "$rss_before" "$peak"
