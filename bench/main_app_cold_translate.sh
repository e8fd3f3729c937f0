#!/usr/bin/env bash
# `tralivo --translate TEXT` with no main application running, from its exec
# until the translation is painted in its page: the start, the page, and the
# first translation together. The translation service runs and is warm; the
# application gets a fresh configuration and web cache each run, and the
# system's page cache is dropped first where this user may (root).
# Runs inside the headless session:
#   scripts/bench main_app_cold_translate
# MAIN_APP_COLD_RUNS sets the runs (default 7). Median and spread.
#
# "Painted" is the first animation frame after the translation showed: the
# script polls the starting page through --debug-eval, puts a
# MutationObserver in it as soon as the page answers, and the observer notes
# Date.now() at that frame. Should the translation already be there when the
# observer arrives, the time of that poll counts (a little late, never early).
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/programs/tralivo
service=build/programs/tralivo-service
defaults=build/programs/tralivo-defaults
for p in "$program" "$service" "$defaults"; do
  [ -x "$p" ] || { echo "main_app_cold_translate: build $p first (scripts/build)" >&2; exit 1; }
done
runs=${MAIN_APP_COLD_RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/tralivo-bench.XXXXXX")
service_pid=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# The service on a free port, warmed by the translation the runs ask for. Its
# settings (its address and the key it reads at start) are copied into each
# run's fresh configuration.
export XDG_CONFIG_HOME="$work/base"
mkdir -p "$XDG_CONFIG_HOME"
"$defaults" read GNZGEDP95W.com.quenbrook.TralivoExchange TranslationServiceAccessKey >/dev/null 2>&1 || true
"$service" --port 0 >"$work/service.out" &
service_pid=$!
for _ in $(seq 1 500); do grep -qo '127\.0\.0\.1:[0-9]*' "$work/service.out" && break; sleep 0.01; done
port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/service.out" | head -1 | cut -d: -f2)
[ -n "$port" ] || { echo "main_app_cold_translate: the service did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"
"$defaults" write GNZGEDP95W.com.quenbrook.TralivoExchange TranslationServiceBaseURL -string "$base"
"$defaults" write GNZGEDP95W.com.quenbrook.TralivoExchange LanguageDetectionServiceBaseURL -string "$base"
sentence="The house is small."
needle="casa"
for path in /languages; do curl -s "$base$path" >/dev/null; done
for _ in 1 2 3; do
  curl -s -d "q=$sentence" "$base/detect" >/dev/null
  curl -s -d "q=$sentence&source=en&target=es&format=text" "$base/translate" >/dev/null
done

# Installs the observer once the page is there; answers the painted time,
# 0 while not painted, -1 while the page is not there yet.
probe="(function(){
  if (typeof window.tralivoTranslate !== 'function' || !document.body) return -1;
  const seen = () => (document.getElementById('resultText') || document.body).innerText.includes('$needle');
  if (window.__painted === undefined) {
    window.__painted = 0;
    if (seen()) { window.__painted = Date.now(); return window.__painted; }
    const note = () => requestAnimationFrame(() => { if (!window.__painted) window.__painted = Date.now(); });
    const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); window.__shown = Date.now(); note(); } });
    observer.observe(document.body, {subtree: true, childList: true, characterData: true});
  }
  return window.__painted; })()"

one_run() {
  local config=$1 cache=$2 start painted=""
  cp -a "$work/base" "$config"
  sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || dropped=no
  start=$(now_ms)
  XDG_CONFIG_HOME="$config" XDG_CACHE_HOME="$cache" TRALIVO_DEBUG_EVAL=1 ${BENCH_ENV:-} "$program" --translate "$sentence" >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 1 3000); do
    painted=$(XDG_CONFIG_HOME="$config" "$program" --debug-eval "$probe" 2>/dev/null || true)
    case "$painted" in ''|-1|0) sleep 0.01 ;; *) break ;; esac
  done
  case "$painted" in ''|-1|0) echo "main_app_cold_translate: \"$needle\" never showed" >&2; exit 1 ;; esac
  [ -n "${BENCH_VERBOSE:-}" ] && echo "in the page $(( $(XDG_CONFIG_HOME="$config" "$program" --debug-eval 'window.__shown || 0') - start )) ms, painted $((painted - start)) ms" >&2
  kill "$app"; wait "$app" 2>/dev/null || true; app=""
  # The bus name goes with the process; the next start must not find it.
  for _ in $(seq 1 200); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner com.quenbrook.TralivoContext.macosapp | grep -q false && break
    sleep 0.01
  done
  echo $((painted - start))
}

dropped=yes
times=()
for i in $(seq 1 "$runs"); do
  times+=("$(one_run "$work/config-$i" "$work/cache-$i")")
done
[ -w /proc/sys/vm/drop_caches ] || dropped=no

summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%8.0f %8.0f %8.0f", m, v[1], v[NR] }'
}
printf '%-44s %8s %8s %8s %8s\n' "cold tralivo --translate to painted (ms)" median min max goal
printf '%-44s %s %8s\n' "$runs runs (page cache dropped: $dropped)" "$(summary "${times[@]}")" "<= 600"
