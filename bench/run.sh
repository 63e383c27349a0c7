#!/usr/bin/env bash
# Runs every benchmark; each prints its figures as ratios to a reference measured in the same run.
set -euo pipefail
cd "$(dirname "$0")"
status=0
for b in */run.sh; do
  echo "== ${b%/run.sh}"
  bash "$b" || status=1
done
exit $status
