#!/usr/bin/env bash
# The idle screen against htop in the same run: 20 agent processes and 300 other processes,
# a 120x40 tmux pane each, the default 1.5 s refresh (htop -d 15), 60 s measured after a
# short warm-up. Compared: CPU seconds of the whole process, and bytes written to the
# terminal (tmux pipe-pane). Targets: both at most 0.5x htop. Then key to frame: 200 key
# presses sent to the running screen, the UI thread's own CPU per key beyond its idle rate
# (target: at most 1 ms).
# Usage: bench/screen_idle.sh [path/to/korvo]   (KORVO_BENCH_SECS overrides the 60 s)
set -u
KORVO=${1:-build-bench/korvo}
SECS=${KORVO_BENCH_SECS:-60}
WARM=3

if ! command -v tmux >/dev/null; then echo "screen_idle: skipped, needs tmux"; exit 0; fi
if [ ! -x "$KORVO" ]; then echo "screen_idle: $KORVO not built" >&2; exit 1; fi
if ! command -v htop >/dev/null; then
  # Only the comparison baseline; korvo does not need it.
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends htop >/dev/null 2>&1 ||
    { echo "screen_idle: skipped, htop could not be installed"; exit 0; }
fi
KORVO=$(readlink -f "$KORVO")

work=$(mktemp -d)
sock="korvo-bench-$$"
pids=()
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 300); do sleep 100000 & pids+=($!); done
for i in $(seq 20); do
  mkdir -p "$work/work/agent-$i"
  (cd "$work/work/agent-$i" && exec -a claude sleep 100000) & pids+=($!)
done

# CPU ticks (user + system, all threads) of a process.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Nanoseconds on CPU of one thread (the main thread when given the pid).
thread_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
hz=$(getconf CLK_TCK)

# Runs one program in its own pane; prints "pid cpu_ticks bytes main_thread_ns".
measure() {
  local name=$1; shift
  tmux -L "$sock" -f /dev/null new-session -d -s "$name" -x 120 -y 40 \
    "exec env HOME=$work TERM=xterm-256color $*"
  local pid
  pid=$(tmux -L "$sock" display-message -p -t "$name" '#{pane_pid}')
  sleep "$WARM"
  tmux -L "$sock" pipe-pane -o -t "$name" "cat > $work/$name.out"
  local t0 m0; t0=$(ticks "$pid"); m0=$(thread_ns "$pid")
  sleep "$SECS"
  local t1 m1; t1=$(ticks "$pid"); m1=$(thread_ns "$pid")
  tmux -L "$sock" pipe-pane -t "$name"
  echo "$pid $(( t1 - t0 )) $(stat -c %s "$work/$name.out") $(( m1 - m0 ))"
}

read -r kpid kticks kbytes kmain < <(measure korvo "$KORVO" --no-config)
read -r hpid hticks hbytes _ < <(measure htop htop -d 15)
tmux -L "$sock" kill-session -t htop 2>/dev/null

# Key to frame on the running screen: the UI thread's CPU over a burst of keys, less what
# it spends idle in the same time.
idle0=$(thread_ns "$kpid"); s0=$(date +%s%N); sleep 2; idle1=$(thread_ns "$kpid"); s1=$(date +%s%N)
n=200
k0=$(thread_ns "$kpid"); b0=$(date +%s%N)
for _ in $(seq $n); do tmux -L "$sock" send-keys -t korvo s; done
sleep 0.5
k1=$(thread_ns "$kpid"); b1=$(date +%s%N)

awk -v km="$kmain" -v kt="$kticks" -v kb="$kbytes" -v ht="$hticks" -v hb="$hbytes" -v hz="$hz" -v secs="$SECS" \
    -v i0="$idle0" -v i1="$idle1" -v s0="$s0" -v s1="$s1" -v k0="$k0" -v k1="$k1" -v b0="$b0" -v b1="$b1" -v n="$n" '
function verdict(ok) { return ok ? "met" : "NOT met" }
BEGIN {
  kc = kt / hz; hc = ht / hz
  printf "idle screen, 120x40, 20 agents + 300 processes, %d s (baseline: htop -d 15, same run)\n", secs
  printf "  cpu    korvo %.2f s   htop %.2f s   ratio %.2fx (target <= 0.5x: %s)\n", kc, hc,
         (hc > 0 ? kc / hc : 0), verdict(hc > 0 && kc <= 0.5 * hc)
  printf "         of which korvo'"'"'s screen (UI thread): %.3f s; the rest is the collector'"'"'s passes\n", km / 1e9
  printf "  bytes  korvo %d   htop %d   ratio %.3fx (target <= 0.5x: %s)\n", kb, hb,
         (hb > 0 ? kb / hb : 0), verdict(hb > 0 && kb <= 0.5 * hb)
  idle_rate = (i1 - i0) / (s1 - s0)
  per_key = ((k1 - k0) - idle_rate * (b1 - b0)) / n / 1e6
  printf "  key to frame (UI thread CPU per key, idle rate removed): %.3f ms (target <= 1 ms: %s)\n",
         per_key, verdict(per_key <= 1.0)
}'
