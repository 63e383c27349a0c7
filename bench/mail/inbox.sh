#!/usr/bin/env bash
# The inbox's page data for a person who sees 20,000 of the project's 100,000 sent mail items
# (half sent by their organisation, half received): p50 and p99 of
# GET /api/project/{organisationId}/{projectId}/mail/inbox against the same SQL queries of the same
# rows plus the same answer's JSON (mail_bench.py bare-inbox), measured in the same run.
# Goal: at most 2x the bare reference, p99 at most 150 ms.
set -euo pipefail
source "$(dirname "$0")/common.sh"
items=${BENCH_MAIL_ITEMS:-100000}
visible=${BENCH_MAIL_VISIBLE:-20000}
requests=${BENCH_REQUESTS:-40}

# The rows go straight into the database: the bench times reading them, not sending them.
python3 "$here/mail_bench.py" fill-inbox "$db" "$project" "$org" "$email" "$items" "$visible"

path="/api/project/$org/$project/mail/inbox"
rows=$(curl -sf -H "Cookie: brenso_session=$session" "$base$path" | json_get inboxData.items.length)
[ "$rows" = "$visible" ] || { echo "bench: the inbox lists $rows items, not $visible" >&2; exit 1; }
bytes=$(curl -sf -o /dev/null -w '%{size_download}' -H "Cookie: brenso_session=$session" "$base$path")

read -r s_p50 s_p99 < <(python3 "$here/mail_bench.py" call 127.0.0.1 "$port" "$path" "$session" "$requests")
read -r b_p50 b_p99 < <(python3 "$here/mail_bench.py" bare-inbox "$db" "$project" "$org" "$user" "$requests")

node -e '
const [sp50, sp99, bp50, bp99, items, visible, bytes] = process.argv.slice(1).map(Number);
console.log(`inbox page data, ${visible} of ${items} items visible (${(bytes / 1048576).toFixed(1)} MB)`);
console.log(`  service:         p50 ${sp50.toFixed(1)} ms  p99 ${sp99.toFixed(1)} ms`);
console.log(`  bare SQL + JSON: p50 ${bp50.toFixed(1)} ms  p99 ${bp99.toFixed(1)} ms`);
console.log(`  ratio (p50) ${(sp50 / bp50).toFixed(2)}x (goal <= 2x); p99 ${sp99.toFixed(1)} ms (goal <= 150 ms)`);
' "$s_p50" "$s_p99" "$b_p50" "$b_p99" "$items" "$visible" "$bytes"
