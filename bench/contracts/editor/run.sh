#!/usr/bin/env bash
# The schedule-of-values editor with 2,000 rows in Chromium: builds a small page around the real
# component, times expand/collapse, typing into a cell and dragging a row (median ms from the
# event to the painted frame; goal <= 50 ms), and in the same run the same operations on a plain
# keyed list of the same rows, with each ratio. Saves out/editor.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
chromium=${CHROMIUM_BIN:-/usr/bin/chromium}

[ -x "$chromium" ] || { echo "bench: $chromium is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
[ -d "$root/node_modules/playwright-core" ] || { echo "bench: run npm ci in $root first" >&2; exit 1; }

mkdir -p "$here/out"
(cd "$root" && npx vite build --config bench/contracts/editor/vite.config.mjs)
cd "$here"
node measure.mjs "$here/out/dist" "$here/out/editor.png"
