#!/usr/bin/env bash
# The desktop program against Chromium in --app mode, both on one Xvfb display and session bus:
# brenso loads the client build embedded in it; Chromium loads the same build from brenso-service
# on loopback. For each: time from launch to the end of the first page load, and the memory (PSS,
# RSS for reference) of the program with all its helper processes 3 s after that load (brenso with
# a second tab of its title bar open: the 3 s count from that tab).
# Runs alternate (one warm-up of each, then BENCH_RUNS of each); medians are compared.
# Targets: start-up ratio <= 1.0 (no slower), memory ratio <= 0.6. Missing a target still exits 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
brenso=${BRENSO_BIN:-$root/build/src/brenso}
service=${BRENSO_SERVICE_BIN:-$root/build/service/brenso-service}
client=${BRENSO_CLIENT_DIR:-$root/client/build}
chromium=${CHROMIUM_BIN:-/usr/bin/chromium}
runs=${BENCH_RUNS:-3}
warmup=${BENCH_WARMUP:-1}
settle_ms=${BENCH_SETTLE_MS:-3000}

for tool in xvfb-run dbus-run-session node curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
done
[ -x "$chromium" ] || { echo "bench: $chromium is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
(cd "$here" && node -e "require.resolve('ws')") 2>/dev/null || { echo "bench: the node package ws is missing (npm install)" >&2; exit 1; }
[ -x "$brenso" ] || { echo "bench: build the desktop program first (make desktop)" >&2; exit 1; }
[ -x "$service" ] || { echo "bench: build the service first (make service)" >&2; exit 1; }
[ -f "$client/index.html" ] || { echo "bench: build the client first (make client)" >&2; exit 1; }

work=$(mktemp -d /tmp/brenso-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The service picks its own free port and prints it.
"$service" --listen 127.0.0.1:0 --data-dir "$work/service" --client-dir "$client" --no-access-log \
  >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
url=
for _ in $(seq 1 100); do
  url=$(grep -ho 'http://[0-9.:]*' "$work/service.out" "$work/service.err" 2>/dev/null | head -n 1) || true
  [ -n "$url" ] && curl -sf -o /dev/null "$url/index.html" && break
  url=
  sleep 0.1
done
[ -n "$url" ] || { echo "bench: brenso-service did not start" >&2; cat "$work"/service.* >&2; exit 1; }

# Progress goes to standard error, less the session bus's notices; standard output is dropped, as
# helpers the bus starts (the accessibility registry) chatter there. The medians go to a file.
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
  node "$here/measure.mjs" --brenso "$brenso" --chromium "$chromium" --url "$url/index.html" --work "$work/runs" \
  --out "$work/summary.json" --runs "$runs" --warmup "$warmup" --settle "$settle_ms" 2>&1 >/dev/null |
  { grep -v '^dbus-daemon' || true; } >&2 || status=$?
if [ "${status:-0}" -ne 0 ]; then
  echo "bench: the measurement failed; the end of each program's log:" >&2
  for f in "$work"/runs/*/*.log; do [ -f "$f" ] && { echo "-- ${f#"$work"/runs/}" >&2; tail -n 15 "$f" >&2; }; done
  exit 1
fi
summary=$(cat "$work/summary.json")

node -e '
const s = JSON.parse(process.argv[1]);
const b = s.brenso, c = s.chromium;
const row = (name, bv, cv, digits, target) =>
  console.log(name.padEnd(22) + bv.toFixed(digits).padStart(10) + cv.toFixed(digits).padStart(10) +
    (bv / cv).toFixed(2).padStart(8) + ("  " + target + (bv / cv <= Number(target.slice(3)) ? "  met" : "  missed")));
console.log("".padEnd(22) + "brenso".padStart(10) + "chromium".padStart(10) + "ratio".padStart(8) + "  target");
row("start-up (ms)", b.startupMs, c.startupMs, 0, "<= 1.0");
row("memory PSS (MiB)", b.pssMiB, c.pssMiB, 1, "<= 0.6");
console.log("memory RSS (MiB)".padEnd(22) + b.rssMiB.toFixed(1).padStart(10) + c.rssMiB.toFixed(1).padStart(10) + (b.rssMiB / c.rssMiB).toFixed(2).padStart(8) + "  (sum over processes, shared pages counted in each)");
console.log("processes".padEnd(22) + String(b.processes).padStart(10) + String(c.processes).padStart(10));
' "$summary"
echo "medians of $runs alternating runs each (after $warmup warm-up); ratio: brenso / chromium"
