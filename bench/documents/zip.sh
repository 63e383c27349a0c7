#!/usr/bin/env bash
# ZIP of 200 documents: the service's writer (libarchive, as /api/documents/downloadzip uses it)
# against the zip tool over the same files in the same run. Prints the wall time and peak
# resident memory of each and the service's ratios to zip. The set: 120 drawings (real PDFs with
# incompressible image data, as scanned sheets have) and 80 text schedules, about 45 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BRENSO_BUILD_DIR:-$root/build}
for tool in zip unzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" --target zip_bench -j2 >/dev/null
bench=$build/service/zip_bench

work=$(mktemp -d /tmp/brenso-zip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/set"
pdfs=("$root"/tests/fixtures/pdf/*.pdf)
for i in $(seq 1 120); do
  f="$work/set/A-$(printf %03d "$i") Floor Plan.pdf"
  cat "${pdfs[$((i % ${#pdfs[@]}))]}" >"$f"
  head -c 250000 /dev/urandom >>"$f"
done
for i in $(seq 1 80); do
  seq -f "Item %g, supply and install, 1 no., \$$i.00" 1 4000 >"$work/set/Schedule $i.txt"
done

measure() { # label, command...: prints "seconds kilobytes"
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$label.time" "$@" >/dev/null
  cat "$work/$label.time"
}
read -r b_s b_kb < <(measure brenso "$bench" "$work/set" "$work/brenso.zip")
read -r z_s z_kb < <(cd "$work/set" && measure zip zip -q "$work/tool.zip" ./*)
unzip -tq "$work/brenso.zip" >/dev/null || { echo "bench: the ZIP does not pass unzip -t" >&2; exit 1; }

size() { stat -c %s "$1"; }
printf 'files: 200, %s MB in\n' "$(du -sm "$work/set" | cut -f1)"
printf 'brenso: %6.2f s, peak %6d KB, %s bytes\n' "$b_s" "$b_kb" "$(size "$work/brenso.zip")"
printf 'zip:    %6.2f s, peak %6d KB, %s bytes\n' "$z_s" "$z_kb" "$(size "$work/tool.zip")"
awk -v a="$b_s" -v b="$z_s" -v c="$b_kb" -v d="$z_kb" \
  'BEGIN { printf "ratio brenso/zip: time %.2f, peak memory %.2f\n", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0) }'
