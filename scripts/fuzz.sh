#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own folder and runs each for a while on a
# scratch copy of its committed seed corpus. Usage: scripts/fuzz.sh [seconds per target] [build dir]
# A crash leaves its input in the build folder's fuzz-artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir="${2:-build-fuzz}"
cmake -S . -B "$dir" -DBRENSO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j2
mkdir -p "$dir/fuzz-artifacts"
status=0
while read -r name binary corpus; do
  [ -n "$name" ] || continue
  work="$dir/fuzz-corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/fuzz-artifacts/$name-" "$work" >"$dir/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name FAILED, see $dir/fuzz-$name.log"; tail -40 "$dir/fuzz-$name.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$dir/fuzz-$name.log" | sed "s/^/fuzz: $name /" || true
  fi
done <"$dir/fuzzers.txt"
exit $status
