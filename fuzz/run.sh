#!/usr/bin/env bash
# Runs each fuzz target for N seconds on a corpus kept in the build directory and seeded from
# fuzz/seeds/<target>, one target at a time, and prints executions per second, executions
# and coverage. FUZZ_TARGETS="a b" limits the run to those targets. A crash, a sanitizer
# report, a timeout or a broken property fails the run; the input is kept under
# <build>/artifacts and the log under <build>/logs.
# Usage: fuzz/run.sh [build-dir] [seconds]
set -u
build=${1:-build-fuzz}
secs=${2:-60}
cd "$(dirname "$0")/.."
mkdir -p "$build/artifacts" "$build/logs"
failed=()
shopt -s nullglob
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "fuzz/seeds/$name" ] && dirs+=("fuzz/seeds/$name")
  log="$build/logs/$name.log"
  "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "${dirs[@]}" >"$log" 2>&1
  status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | awk '{print $2}')
  printf '%-18s %9s exec/s %12s execs  cov %6s  %s\n' "$name" "${rate:-?}" "${execs:-?}" \
    "${cov:-?}" "$([ $status -eq 0 ] && echo ok || echo "FAILED (see $log)")"
  [ $status -eq 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
