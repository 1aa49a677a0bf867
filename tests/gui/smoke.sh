#!/usr/bin/env bash
# Starts the real viewer under a virtual X server in a folder holding the example g2.txt,
# photographs its window, clicks each button through the X server and photographs it after
# each click. With RENDER-BINARY (quillmark-render) given, it also reads the text box after each
# click through the accessibility bus, as a screen reader would, and compares it with what
# quillmark-render writes for the same file; then it selects and copies the whole text and reads
# the primary selection and the clipboard from another program, and pastes another program's
# primary selection with the middle button; last, with a listener for text changes on the bus,
# it clicks on a g2.txt of megabytes and checks that the events stay small and the program stays
# on the bus. Fails when the window never shows, when a click changes nothing on screen or shows
# other text than expected, or when the program dies.
# Usage: smoke.sh QUILLMARK-BINARY EXAMPLES-DIR OUTPUT-DIR [RENDER-BINARY]
set -euo pipefail

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=SCRIPTDIR/../../scripts/accessibility-bus.sh
source "$here/../../scripts/accessibility-bus.sh"
if [[ "$1" == --inside ]]; then
  binary=$2 out=$3 render=${4:-}
  if [[ -n "$render" ]]; then
    # The accessibility bus, switched on the way a screen reader switches it on.
    start_accessibility_bus
    bus=$accessibility_bus
  fi
  "$binary" & pid=$!
  trap 'kill "$pid" ${bus:-} 2>/dev/null || true' EXIT
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quillmark' | head -1)
  shoot() {
    sleep 1
    kill -0 "$pid" || { echo "the viewer died" >&2; exit 1; }
    xwd -id "$wid" -silent | convert xwd:- "$out/$1.png"
    [[ -z "$render" || $1 == start ]] && return 0
    local option=--text
    [[ $1 == FormatHTML ]] && option=--outline
    "$render" "$option" --crlf g2.txt >"$out/$1.expected.txt"
    /usr/bin/python3 "$here/atspi-text.py" "$(basename "$binary")" >"$out/$1.atspi.txt"
    cmp -s "$out/$1.expected.txt" "$out/$1.atspi.txt" ||
      { echo "$1: the accessibility bus reads other text than the rendering" >&2; exit 1; }
  }
  shoot start
  # The buttons' centres, in the window's own coordinates.
  xdotool mousemove --window "$wid" 45 404 click 1
  shoot GetHTMLText
  xdotool mousemove --window "$wid" 157 404 click 1
  shoot FormatHTML
  if [[ -n "$render" ]]; then
    # Everything selected is the primary selection, and Ctrl+C copies it: another program reads
    # both, with LF line ends.
    sed 's/\r$//' "$out/FormatHTML.expected.txt" >"$out/selection.expected.txt"
    xdotool mousemove --window "$wid" 300 200 click 1
    xdotool key ctrl+a
    sleep 0.5
    timeout 10 xclip -o -selection primary >"$out/primary.txt"
    cmp -s "$out/selection.expected.txt" "$out/primary.txt" ||
      { echo "the primary selection holds other text than the box" >&2; exit 1; }
    xdotool key ctrl+c
    sleep 0.5
    timeout 10 xclip -o -selection clipboard >"$out/clipboard.txt"
    cmp -s "$out/selection.expected.txt" "$out/clipboard.txt" ||
      { echo "the clipboard holds other text than the box" >&2; exit 1; }
    # Another program's primary selection, pasted with the middle button where it clicks,
    # arrives with CR LF.
    printf 'from\nelsewhere' | xclip -i -selection primary 2>/dev/null
    xdotool mousemove --window "$wid" 300 200 click 2
    sleep 0.5
    /usr/bin/python3 "$here/atspi-text.py" "$(basename "$binary")" >"$out/pasted.atspi.txt"
    grep -q $'from\r$' "$out/pasted.atspi.txt" && grep -q '^elsewhere' "$out/pasted.atspi.txt" ||
      { echo "a middle click pasted nothing of the primary selection" >&2; exit 1; }
    # A click that fills the box with far more than an accessibility event may carry, while a
    # screen reader's listener waits for text changes: the events arrive, each with at most
    # 4096 units of text, and the program stays on the bus, its whole text readable.
    /usr/bin/python3 "$here/atspi-listen.py" >"$out/events.txt" & listener=$!
    trap 'kill "$pid" ${bus:-} ${listener:-} 2>/dev/null || true' EXIT
    for _ in $(seq 100); do grep -q '^listening' "$out/events.txt" && break; sleep 0.1; done
    grep -q '^listening' "$out/events.txt" || { echo "the listener never registered" >&2; exit 1; }
    /usr/bin/python3 -c 'import sys
sys.stdout.write("<p>" + "huge " * 40 + "</p>\r\n" + "<p>" + "x" * 200 + "</p>\r\n") ' >line.txt
    for _ in $(seq 12); do cat line.txt line.txt >double.txt && mv double.txt line.txt; done
    mv line.txt g2.txt
    xdotool mousemove --window "$wid" 45 404 click 1
    shoot GetHTMLTextHuge
    for _ in $(seq 100); do grep -q ':insert' "$out/events.txt" && break; sleep 0.1; done
    grep -q ':insert' "$out/events.txt" || { echo "no text-changed event arrived" >&2; exit 1; }
    awk '$1 ~ /text-changed/ && ($3 > 4096 || $4 > 4096) { bad = 1 } END { exit bad }' \
      "$out/events.txt" || { echo "an event carried more than 4096 units" >&2; exit 1; }
    (($(wc -c <"$out/GetHTMLTextHuge.atspi.txt") > 1000000)) ||
      { echo "the huge click showed less than a megabyte" >&2; exit 1; }
  fi
  kill "$pid"
  wait "$pid" || true
  exit 0
fi

binary=$(realpath "$1") examples=$(realpath "$2") render=${4:+$(realpath "$4")}
mkdir -p "$3"
out=$(realpath "$3")
rm -f "$out"/*.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/g2.txt" "$work/"
cd "$work"
inside=(bash "$here/smoke.sh" --inside "$binary" "$out" "$render")
# The accessibility bus lives on a session bus of the run's own.
[[ -n "$render" ]] && inside=(dbus-run-session -- "${inside[@]}")
timeout 100 xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "${inside[@]}"

for shot in start GetHTMLText FormatHTML; do
  size=$(identify -format '%wx%h' "$out/$shot.png")
  [[ "$size" == 620x431 ]] || { echo "$shot: window is $size, not 620x431" >&2; exit 1; }
done
# compare answers 1 for pictures that differ, 0 for equal ones and 2 when it fails.
differ() {
  local status=0
  compare -metric AE "$out/$1.png" "$out/$2.png" null: 2>/dev/null || status=$?
  [[ $status == 1 ]]
}
differ start GetHTMLText || { echo "GetHTMLText changed nothing on screen" >&2; exit 1; }
differ GetHTMLText FormatHTML || { echo "FormatHTML changed nothing on screen" >&2; exit 1; }
echo "screenshots${render:+ and the texts read through the accessibility bus and the clipboard} in $out"
