#!/usr/bin/env bash
# What the agent costs while nothing happens: CPU time over a quiet minute (as
# a share of one core) and resident memory. Runs inside the headless session:
#   scripts/bench agent_idle
# AGENT_IDLE_SECONDS shortens the measured interval (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

agent=build/programs/tralivo-quick-search
[ -x "$agent" ] || { echo "agent_idle: build $agent first (scripts/build)" >&2; exit 1; }
seconds=${AGENT_IDLE_SECONDS:-60}
settle=2
ticks=$(getconf CLK_TCK)

"$agent" >/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
sleep "$settle"
kill -0 "$pid" 2>/dev/null || { echo "agent_idle: the agent ended at start" >&2; exit 1; }

# utime and stime are fields 14 and 15 of /proc/PID/stat; the command name
# (field 2) may hold spaces, so count from after its closing parenthesis.
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

before=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks)
end=$(date +%s.%N)

awk -v used="$((after - before))" -v hz="$ticks" -v start="$start" -v end="$end" \
    -v rss="$(status_kb VmRSS)" -v hwm="$(status_kb VmHWM)" -v threads="$(status_kb Threads)" 'BEGIN {
  wall = end - start
  cpu = used / hz
  printf "%-28s %12s %12s\n", "agent at rest", "measured", "goal"
  printf "%-28s %12.1f %12s\n", "interval (s)", wall, ""
  printf "%-28s %12.2f %12s\n", "CPU time (s)", cpu, ""
  printf "%-28s %11.3f%% %11s\n", "CPU (share of one core)", 100 * cpu / wall, "<= 0.2%"
  printf "%-28s %9.1f MB %12s\n", "resident (VmRSS)", rss / 1024, "<= 25 MB"
  printf "%-28s %9.1f MB %12s\n", "resident peak (VmHWM)", hwm / 1024, ""
  printf "%-28s %12d %12s\n", "threads", threads, ""
}'
