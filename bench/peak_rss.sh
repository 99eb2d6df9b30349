#!/usr/bin/env bash
# Peak resident memory of a 100-snapshot NDJSON run, next to the peak of a bare start-up
# (`korvo --version`) measured in the same run as the baseline. Target: at most 20 MiB.
# Usage: bench/peak_rss.sh [path/to/korvo]
set -u
KORVO=${1:-build-bench/korvo}
TARGET_KIB=$((20 * 1024))

# Peak RSS in KiB of the command given as arguments; its output is discarded. GNU time asks
# the kernel (wait4's rusage), which sees the whole life of the process, however short.
peak_kib() {
  local f
  f=$(mktemp)
  /usr/bin/time -o "$f" -f %M "$@" >/dev/null 2>/dev/null || { rm -f "$f"; return 1; }
  tail -n 1 "$f"
  rm -f "$f"
}

if ! { [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1; }; then
  echo "peak_rss: skipped, needs GNU time (/usr/bin/time, Debian package \"time\")"
  exit 0
fi
if [ ! -x "$KORVO" ]; then
  echo "peak_rss: $KORVO not built" >&2
  exit 1
fi

base=$(peak_kib "$KORVO" --version) || { echo "peak_rss: korvo --version failed" >&2; exit 1; }
run=$(peak_kib "$KORVO" --no-config --json -n 100 -i 0.1) || {
  echo "peak_rss: korvo --json -n 100 failed" >&2
  exit 1
}
awk -v b="$base" -v r="$run" -v t="$TARGET_KIB" 'BEGIN {
  printf "peak RSS  korvo --version (baseline): %.1f MiB\n", b / 1024
  printf "peak RSS  korvo --json -n 100 -i 0.1: %.1f MiB  (%.2fx baseline; target <= %.0f MiB: %s)\n",
         r / 1024, r / b, t / 1024, (r <= t ? "met" : "NOT met")
}'
