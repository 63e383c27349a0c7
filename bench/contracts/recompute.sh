#!/usr/bin/env bash
# Recomputing a progress claim of 5,000 lines: the service's update of every line (its lines and
# previously approved amounts read, each entry applied, retention walked under a max-value cap,
# what changed stored, in one SQLite transaction) against the bare arithmetic loop with the same
# money functions and no database, in the same run. Prints the median (p50) of each and the ratio.
# Arguments: line count (5000) and runs (15).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BRENSO_BUILD_DIR:-$root/build}
cmake --build "$build" --target recompute_bench -j2 >/dev/null
"$build/service/recompute_bench" "${1:-5000}" "${2:-15}"
