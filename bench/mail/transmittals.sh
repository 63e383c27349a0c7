#!/usr/bin/env bash
# The transmittals matrix of one recipient organisation: 2,000 revisions sent in 300 mail items
# (20 references each; as many items again went to another organisation). p50 and p99 of
# GET /api/project/{organisationId}/{projectId}/documents/transmittals?organisation=... against the
# same SQL query plus the same answer's JSON (mail_bench.py bare-transmittals), in the same run.
# Goal: p99 at most 300 ms.
set -euo pipefail
source "$(dirname "$0")/common.sh"
documents=${BENCH_MAIL_DOCUMENTS:-2000}
mails=${BENCH_MAIL_TRANSMITTALS:-300}
requests=${BENCH_REQUESTS:-40}

target=$(python3 "$here/mail_bench.py" fill-transmittals "$db" "$project" "$org" "$email" "$documents" "$mails")

path="/api/project/$org/$project/documents/transmittals?organisation=$target"
columns=$(curl -sf -H "Cookie: brenso_session=$session" "$base$path" | json_get mailNumbers.length)
[ "$columns" = "$mails" ] || { echo "bench: the matrix has $columns columns, not $mails" >&2; exit 1; }
rows=$(curl -sf -H "Cookie: brenso_session=$session" "$base$path" | json_get transmittals.length)

read -r s_p50 s_p99 < <(python3 "$here/mail_bench.py" call 127.0.0.1 "$port" "$path" "$session" "$requests")
read -r b_p50 b_p99 < <(python3 "$here/mail_bench.py" bare-transmittals "$db" "$project" "$org" "$user" "$target" "$requests")

node -e '
const [sp50, sp99, bp50, bp99, rows, mails] = process.argv.slice(1).map(Number);
console.log(`transmittals matrix, ${rows} documents x ${mails} mail items`);
console.log(`  service:         p50 ${sp50.toFixed(1)} ms  p99 ${sp99.toFixed(1)} ms`);
console.log(`  bare SQL + JSON: p50 ${bp50.toFixed(1)} ms  p99 ${bp99.toFixed(1)} ms`);
console.log(`  ratio (p50) ${(sp50 / bp50).toFixed(2)}x; p99 ${sp99.toFixed(1)} ms (goal <= 300 ms)`);
' "$s_p50" "$s_p99" "$b_p50" "$b_p99" "$rows" "$mails"
