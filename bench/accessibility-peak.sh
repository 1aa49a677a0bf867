#!/usr/bin/env bash
# The viewer's peak memory and time over one FormatHTML click on the 100 MB page (the real page
# repeated 24 times) under a virtual X server, with the accessibility bus off, and on with a
# screen reader's listener for text changes. The click counts as done when the viewer has used
# no processor time for 1.5 s; its time runs from the click to the last processor time used.
#
# With the bus on it also tells whether the program is still on the bus after the click.
#
# Usage: bench/accessibility-peak.sh [QUILLMARK]   (default: build/release/app/quillmark)
# Environment: RUNS (runs per case, default 3; the median is printed), QUILLMARK_CORPUS_DIR,
# PAGE (a file to click on instead of the 100 MB page).
# Not part of the test suite: it needs xvfb-run, the accessibility bus and about 2 GB of memory.
set -euo pipefail

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
root=$(realpath "$here/..")
# shellcheck source=SCRIPTDIR/../scripts/accessibility-bus.sh
source "$root/scripts/accessibility-bus.sh"
if [[ ${1:-} == --inside ]]; then
  binary=$2 bus=$3
  if [[ $bus == on ]]; then
    start_accessibility_bus
    launcher=$accessibility_bus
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
  events=0 present=-
  if [[ $bus == on ]]; then
    events=$(grep -c 'text-changed' events.txt || true)
    # Whether the program is still on the bus, where a screen reader finds it.
    present=$(/usr/bin/python3 -c 'import sys, pyatspi
d = pyatspi.Registry.getDesktop(0)
names = [d.getChildAtIndex(i).name for i in range(d.childCount) if d.getChildAtIndex(i)]
print("yes" if sys.argv[1] in names else "no")' "$(basename "$binary")" 2>/dev/null || echo no)
  fi
  awk -v p="$peak" -v s="$start" -v l="$last" -v e="$events" -v o="$present" \
    'BEGIN { printf "result: %d %.2f %d %s\n", p, l - s, e, o }'
  exit 0
fi

binary=$(realpath "${1:-$root/build/release/app/quillmark}")
corpus=${QUILLMARK_CORPUS_DIR:-$root/../shared/corpus}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n ${PAGE:-} ]]; then
  cp "$PAGE" "$work/g2.txt"
else
  for _ in $(seq 24); do cat "$corpus/whatwg-source.html"; done >"$work/g2.txt"
fi
cd "$work"
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
printf '%-4s %10s %10s %8s %8s\n' bus "peak MiB" seconds events "on bus"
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
  present=$(printf '%s\n' "${results[@]}" | awk '{ print $4 }' | sort | uniq -c | tr '\n' ' ')
  printf '%-4s %10s %10s %8s %8s\n' "$bus" "$peak" "$seconds" "$events" "$present"
done
