#!/usr/bin/env bash
# `tralivo --translate TEXT` handed to the running main application, until
# the translation is painted in its page; then the resident memory of the
# application and of its web processes across many such translations.
# Runs inside the headless session:
#   scripts/bench main_app_translate
# MAIN_APP_TRANSLATIONS sets how many translations the memory run makes
# (default 200); MAIN_APP_TRANSLATE_RUNS the timed runs (default 7).
#
# "Painted" is the first animation frame after the translation appeared in
# the page: a MutationObserver put in the page (through --debug-eval) notes
# Date.now() then, and the script compares it with the time it ran the
# command. The first translation after the start (cold) and later ones (warm)
# are reported apart.
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/programs/tralivo
service=build/programs/tralivo-service
for p in "$program" "$service" build/programs/tralivo-defaults; do
  [ -x "$p" ] || { echo "main_app_translate: build $p first (scripts/build)" >&2; exit 1; }
done
runs=${MAIN_APP_TRANSLATE_RUNS:-7}
translations=${MAIN_APP_TRANSLATIONS:-200}
work=$(mktemp -d "${TMPDIR:-/tmp}/tralivo-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME"

now_ms() { date +%s%3N; }
evaluate() { TRALIVO_DEBUG_EVAL=1 "$program" --debug-eval "$1"; }

# The service on a free port, its address where the application reads it.
"$service" --port 0 >"$work/service.out" &
pids+=($!)
for _ in $(seq 1 500); do grep -qo '127\.0\.0\.1:[0-9]*' "$work/service.out" && break; sleep 0.01; done
port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/service.out" | head -1 | cut -d: -f2)
[ -n "$port" ] || { echo "main_app_translate: the service did not start" >&2; exit 1; }
defaults=build/programs/tralivo-defaults
"$defaults" write GNZGEDP95W.com.quenbrook.TralivoExchange TranslationServiceBaseURL -string "http://127.0.0.1:$port"
"$defaults" write GNZGEDP95W.com.quenbrook.TralivoExchange LanguageDetectionServiceBaseURL -string "http://127.0.0.1:$port"

start_app() {
  TRALIVO_DEBUG_EVAL=1 "$program" --hidden >/dev/null 2>&1 &
  app=$!
  pids+=($app)
  for _ in $(seq 1 3000); do
    [ "$(evaluate 'window.HostReady === true && typeof tralivoTranslate' 2>/dev/null)" = '"function"' ] && return 0
    sleep 0.01
  done
  echo "main_app_translate: the page never got ready" >&2
  exit 1
}
stop_app() {
  kill "$app"; wait "$app" 2>/dev/null || true
  for _ in $(seq 1 200); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner com.quenbrook.TralivoContext.macosapp | grep -q false && break
    sleep 0.01
  done
}

# Watches the page for NEEDLE; window.__painted gets the time of the first
# frame that shows it.
watch_for() {
  evaluate "(function(){ window.__painted = 0; const needle = '$1';
    const seen = () => (document.body.innerText + Array.from(document.querySelectorAll('textarea, input'))
      .map(e => e.value).join(' ')).includes(needle);
    const note = () => requestAnimationFrame(() => { if (!window.__painted) window.__painted = Date.now(); });
    const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); note(); } });
    observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    document.addEventListener('input', () => { if (seen()) note(); }, true);
    return true; })()" >/dev/null
}
# Runs one translation; milliseconds from the command to the painted frame.
translate_once() {
  local text=$1 needle=$2 start painted
  watch_for "$needle"
  start=$(now_ms)
  "$program" --translate "$text"
  for _ in $(seq 1 2000); do
    painted=$(evaluate 'window.__painted')
    [ "$painted" != 0 ] && [ -n "$painted" ] && break
    sleep 0.005
  done
  [ "$painted" != 0 ] || { echo "main_app_translate: \"$needle\" never showed" >&2; exit 1; }
  echo $((painted - start))
}

sentences=("The house is small." "The dog is big." "The city is beautiful." "The water is cold.")
needles=("casa" "perro" "ciudad" "agua")

cold=()
warm=()
for i in $(seq 1 "$runs"); do
  start_app
  cold+=("$(translate_once "${sentences[0]}" "${needles[0]}")")
  for k in 1 2 3; do warm+=("$(translate_once "${sentences[$k]}" "${needles[$k]}")"); done
  stop_app
done

summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%8.0f %8.0f %8.0f", m, v[1], v[NR] }'
}
printf '%-44s %8s %8s %8s %8s\n' "tralivo --translate to painted (ms)" median min max goal
printf '%-44s %s %8s\n' "first after start (cold), $runs runs" "$(summary "${cold[@]}")" "<= 600"
printf '%-44s %s\n' "later ones (warm), $((runs * 3)) runs" "$(summary "${warm[@]}")"

# Memory across many translations: the application and its web processes.
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
web_pids() { pgrep -P "$app" -f WebKit || true; }
memory() {
  local own web=0 p
  own=$(rss_kb "$app")
  for p in $(web_pids); do web=$((web + $(rss_kb "$p"))); done
  awk -v n="$1" -v own="$own" -v web="$web" 'BEGIN { printf "%-12s %12.1f %16.1f\n", n, own / 1024, web / 1024 }'
}
start_app
echo
printf '%-12s %12s %16s\n' "translations" "app (MB)" "web processes (MB)"
memory 0
# Each text differs (a number), and the needle is only in its translation.
stems=("The house is small" "The dog is big" "The city is beautiful")
translated=("pequeña" "grande" "bella")
for i in $(seq 1 "$translations"); do
  k=$((i % 3))
  translate_once "${stems[$k]} ($i)." "${translated[$k]} ($i)" >/dev/null
  if [ $((i % 50)) -eq 0 ]; then memory "$i"; fi
done
stop_app
