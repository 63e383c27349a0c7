#!/usr/bin/env bash
# The register table with 10,000 rows in Chromium: builds a small page around the real component,
# times search, filter, sort, group and page interactions (median ms from the event to the painted
# frame; goal <= 100 ms), and in the same run the same operations on a bare TanStack core over the
# same rows, with each ratio. Saves out/table.png: the table with a filter and a grouping.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
chromium=${CHROMIUM_BIN:-/usr/bin/chromium}

[ -x "$chromium" ] || { echo "bench: $chromium is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
[ -d "$root/node_modules/@tanstack/table-core" ] || { echo "bench: run npm ci in $root first" >&2; exit 1; }

mkdir -p "$here/out"
(cd "$root" && npx vite build --config bench/register-table/vite.config.mjs)
cd "$here"
node measure.mjs "$here/out/dist" "$here/out/table.png"
