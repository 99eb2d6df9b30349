#!/usr/bin/env bash
# The idle screen against htop in the same run: 20 agent processes and 1,000 other
# processes, a 120x40 tmux pane each, the default 1.5 s refresh (htop -d 15). Both run side
# by side over the same 60 s (after a short warm-up), measured in four windows of 15 s so a
# machine whose load drifts still gives pairs measured under the same load; the ratio is
# the median of the windows' ratios. Compared: CPU seconds of the whole process, and bytes
# written to the terminal (tmux pipe-pane). Targets: both at most 0.5x htop. Also shown: how
# often korvo's screen thread woke per snapshot (nothing changes on screen between
# snapshots, so about one), and its bytes per snapshot (only the clock, the figures and the
# histories that move). Then key to frame: 200 key presses sent to the running screen, the
# UI thread's own CPU per key beyond its idle rate (target: at most 1 ms).
# Usage: bench/screen_idle.sh [path/to/korvo]
#   KORVO_BENCH_SECS overrides the 60 s, KORVO_BENCH_PROCS the 1,000 processes.
set -u
KORVO=${1:-build-bench/korvo}
SECS=${KORVO_BENCH_SECS:-60}
PROCS=${KORVO_BENCH_PROCS:-1000}
WINDOWS=4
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

for _ in $(seq "$PROCS"); do sleep 100000 & pids+=($!); done
for i in $(seq 20); do
  mkdir -p "$work/work/agent-$i"
  (cd "$work/work/agent-$i" && exec -a claude sleep 100000) & pids+=($!)
done

# CPU ticks (user + system, all threads) of a process.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Nanoseconds on CPU of one thread (the main thread when given the pid).
thread_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
# Times one thread has gone to sleep of its own accord.
thread_sleeps() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)
size() { stat -c %s "$1"; }

start() {
  local name=$1; shift
  tmux -L "$sock" -f /dev/null new-session -d -s "$name" -x 120 -y 40 \
    "exec env HOME=$work TERM=xterm-256color $*"
  tmux -L "$sock" display-message -p -t "$name" '#{pane_pid}'
}

kpid=$(start korvo "$KORVO" --no-config)
hpid=$(start htop htop -d 15)
sleep "$WARM"
tmux -L "$sock" pipe-pane -o -t korvo "cat > $work/korvo.out"
tmux -L "$sock" pipe-pane -o -t htop "cat > $work/htop.out"
sleep 0.2

# One line per window: korvo ticks, htop ticks, korvo bytes, htop bytes.
win=$(( SECS / WINDOWS ))
: > "$work/windows"
m0=$(thread_ns "$kpid"); w0=$(thread_sleeps "$kpid")
for _ in $(seq "$WINDOWS"); do
  a0=$(ticks "$kpid"); b0=$(ticks "$hpid"); c0=$(size "$work/korvo.out"); d0=$(size "$work/htop.out")
  sleep "$win"
  a1=$(ticks "$kpid"); b1=$(ticks "$hpid"); c1=$(size "$work/korvo.out"); d1=$(size "$work/htop.out")
  echo "$(( a1 - a0 )) $(( b1 - b0 )) $(( c1 - c0 )) $(( d1 - d0 ))" >> "$work/windows"
done
m1=$(thread_ns "$kpid"); w1=$(thread_sleeps "$kpid")
tmux -L "$sock" pipe-pane -t korvo
tmux -L "$sock" pipe-pane -t htop
tmux -L "$sock" kill-session -t htop 2>/dev/null
load=$(cut -d' ' -f1 /proc/loadavg)

# Key to frame on the running screen: the UI thread's CPU over a burst of keys, less what
# it spends idle in the same time.
idle0=$(thread_ns "$kpid"); s0=$(date +%s%N); sleep 2; idle1=$(thread_ns "$kpid"); s1=$(date +%s%N)
n=200
k0=$(thread_ns "$kpid"); b0=$(date +%s%N)
for _ in $(seq $n); do tmux -L "$sock" send-keys -t korvo s; done
sleep 0.5
k1=$(thread_ns "$kpid"); b1=$(date +%s%N)

awk -v km=$(( m1 - m0 )) -v wakes=$(( w1 - w0 )) -v hz="$hz" -v secs=$(( win * WINDOWS )) \
    -v procs="$PROCS" -v load="$load" \
    -v i0="$idle0" -v i1="$idle1" -v s0="$s0" -v s1="$s1" -v k0="$k0" -v k1="$k1" -v b0="$b0" -v b1="$b1" -v n="$n" '
function verdict(ok) { return ok ? "met" : "NOT met" }
function median(a, m,   i, j, t) {
  for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
  return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
}
{ kt += $1; ht += $2; kb += $3; hb += $4; m++
  cr[m] = $2 > 0 ? $1 / $2 : 0; br[m] = $4 > 0 ? $3 / $4 : 0
  line[m] = sprintf("%.2f", cr[m]) }
END {
  kc = kt / hz; hc = ht / hz
  c = median(cr, m); b = median(br, m)
  ws = line[1]; for (i = 2; i <= m; i++) ws = ws " " line[i]
  printf "idle screen, 120x40, 20 agents + %d processes, %d s side by side with htop -d 15 (load average %s)\n", procs, secs, load
  printf "  cpu    korvo %.2f s   htop %.2f s   ratio %.2fx, median of %d windows (%s) (target <= 0.5x: %s)\n",
         kc, hc, c, m, ws, verdict(hc > 0 && c <= 0.5)
  printf "         of which korvo'"'"'s screen (UI thread): %.3f s; the rest is the collector'"'"'s passes\n", km / 1e9
  snaps = secs / 1.5
  printf "  bytes  korvo %d   htop %d   ratio %.3fx, median of the windows (target <= 0.5x: %s)\n", kb, hb, b,
         verdict(hb > 0 && b <= 0.5)
  printf "         korvo: %.0f bytes per snapshot; its screen thread woke %d times, %.2f per snapshot\n",
         kb / snaps, wakes, wakes / snaps
  idle_rate = (i1 - i0) / (s1 - s0)
  per_key = ((k1 - k0) - idle_rate * (b1 - b0)) / n / 1e6
  printf "  key to frame (UI thread CPU per key, idle rate removed): %.3f ms (target <= 1 ms: %s)\n",
         per_key, verdict(per_key <= 1.0)
}' "$work/windows"
