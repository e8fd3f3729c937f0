#!/usr/bin/env bash
# How long the main application takes from its start to its page being ready
# (the page loaded and the bridge in place: the moment the program tells the
# suite "mainApplicationHasBeenLaunched"). Runs inside the headless session:
#   scripts/bench main_app_start
# cold: a fresh configuration and web cache each run, and the page cache of
#       the system dropped first where this user may (root);
# warm: the same configuration and cache, the program's files in memory.
# MAIN_APP_START_RUNS sets the runs of each (default 7). Median and spread.
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/programs/tralivo
bus=build/programs/tralivo-bus
for p in "$program" "$bus"; do
  [ -x "$p" ] || { echo "main_app_start: build $p first (scripts/build)" >&2; exit 1; }
done
runs=${MAIN_APP_START_RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/tralivo-bench.XXXXXX")
pid=""
watcher=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# One start: milliseconds from the exec to the notification, on stdout.
one_start() {
  local config=$1 cache=$2
  rm -f "$work/watch"
  rm -f "$work/watching"
  "$bus" watch --object com.quenbrook.TralivoContext.macosapp.helper >"$work/watch" 2>"$work/watching" &
  watcher=$!
  # It says so on standard error once its subscription is in place.
  for _ in $(seq 1 1000); do grep -q watching "$work/watching" 2>/dev/null && break; sleep 0.005; done
  local start end
  start=$(now_ms)
  XDG_CONFIG_HOME="$config" XDG_CACHE_HOME="$cache" "$program" --hidden >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 3000); do
    grep -q mainApplicationHasBeenLaunched "$work/watch" 2>/dev/null && break
    sleep 0.005
  done
  end=$(now_ms)
  grep -q mainApplicationHasBeenLaunched "$work/watch" || { echo "main_app_start: the page never got ready" >&2; exit 1; }
  kill "$watcher"; wait "$watcher" 2>/dev/null || true; watcher=""
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  # The bus name goes with the process; the next start must not find it.
  for _ in $(seq 1 200); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner com.quenbrook.TralivoContext.macosapp | grep -q false && break
    sleep 0.01
  done
  echo $((end - start))
}

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }

cold=()
dropped=yes
for i in $(seq 1 "$runs"); do
  drop_caches || dropped=no
  cold+=("$(one_start "$work/cold-config-$i" "$work/cold-cache-$i")")
done
warm=()
one_start "$work/warm-config" "$work/warm-cache" >/dev/null
for i in $(seq 1 "$runs"); do
  warm+=("$(one_start "$work/warm-config" "$work/warm-cache")")
done

summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%8.0f %8.0f %8.0f", m, v[1], v[NR] }'
}
printf '%-36s %8s %8s %8s\n' "start to page ready (ms)" median min max
printf '%-36s %s\n' "cold (page cache dropped: $dropped)" "$(summary "${cold[@]}")"
printf '%-36s %s\n' "warm" "$(summary "${warm[@]}")"
