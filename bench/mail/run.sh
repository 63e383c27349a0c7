#!/usr/bin/env bash
# The mail benchmarks: each script beside this one prints its figures against a reference
# measured in the same run.
set -euo pipefail
cd "$(dirname "$0")"
status=0
for b in *.sh; do
  [ "$b" = run.sh ] || [ "$b" = common.sh ] && continue
  echo "-- ${b%.sh}"
  bash "$b" || status=1
done
exit $status
