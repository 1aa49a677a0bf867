#!/usr/bin/env bash
# The viewer's peak memory and time over one FormatHTML click on the 100 MB page (the real page
# repeated 24 times) under a virtual X server, with the accessibility bus off, and on with a
# screen reader's listener for text changes. The click counts as done when the viewer has used
# no processor time for 1.5 s; its time runs from the click to the last processor time used.
#
# Usage: bench/accessibility-peak.sh [QUILLMARK]   (default: build/release/app/quillmark)
# Environment: RUNS (runs per case, default 3; the median is printed), QUILLMARK_CORPUS_DIR.
# Not part of the test suite: it needs xvfb-run, the accessibility bus and about 2 GB of memory.
set -euo pipefail

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
root=$(realpath "$here/..")
if [[ ${1:-} == --inside ]]; then
  binary=$2 bus=$3
  if [[ $bus == on ]]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
    for _ in $(seq 50); do
      dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
        variant:boolean:true >/dev/null 2>&1 && break
      sleep 0.1
    done
    /usr/bin/python3 "$root/tests/gui/atspi-listen.py" >events.txt & listener=$!
    for _ in $(seq 100); do grep -q '^listening' events.txt 2>/dev/null && break; sleep 0.1; done
  fi
  "$binary" & pid=$!
  trap 'kill "$pid" ${launcher:-} ${listener:-} 2>/dev/null || true' EXIT
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quillmark' | head -1)
  sleep 1
  cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  now() { date +%s.%N; }
  start=$(now) last=$start used=$(cpu)
  xdotool mousemove --window "$wid" 157 404 click 1
  while :; do
    sleep 0.05
    current=$(cpu)
    if [[ $current != "$used" ]]; then
      used=$current last=$(now)
    elif awk -v a="$(now)" -v b="$last" 'BEGIN { exit !(a - b > 1.5) }'; then
      break
    fi
  done
  peak=$(awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$pid/status")
  events=$( [[ $bus == on ]] && grep -c 'text-changed' events.txt || echo 0)
  awk -v p="$peak" -v s="$start" -v l="$last" -v e="$events" \
    'BEGIN { printf "result: %d %.2f %d\n", p, l - s, e }'
  exit 0
fi

binary=$(realpath "${1:-$root/build/release/app/quillmark}")
corpus=${QUILLMARK_CORPUS_DIR:-$root/../shared/corpus}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in $(seq 24); do cat "$corpus/whatwg-source.html"; done >"$work/g2.txt"
cd "$work"
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
printf '%-4s %10s %10s %8s\n' bus "peak MiB" seconds events
for bus in off on; do
  results=()
  for _ in $(seq "$runs"); do
    inside=(bash "$here/accessibility-peak.sh" --inside "$binary" "$bus")
    [[ $bus == on ]] && inside=(dbus-run-session -- "${inside[@]}")
    results+=("$(timeout 300 xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "${inside[@]}" 2>/dev/null |
      sed -n 's/^result: //p')")
  done
  peak=$(printf '%s\n' "${results[@]}" | awk '{ print $1 }' | median)
  seconds=$(printf '%s\n' "${results[@]}" | awk '{ print $2 }' | median)
  events=$(printf '%s\n' "${results[@]}" | awk '{ print $3 }' | median)
  printf '%-4s %10s %10s %8s\n' "$bus" "$peak" "$seconds" "$events"
done
