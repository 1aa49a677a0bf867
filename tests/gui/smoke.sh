#!/usr/bin/env bash
# Starts the real viewer under a virtual X server in a folder holding the example g2.txt,
# photographs its window, clicks each button through the X server and photographs it after
# each click. Fails when the window never shows, when a click changes nothing on screen or
# when the program dies on the way.
# Usage: smoke.sh QUILLMARK-BINARY EXAMPLES-DIR OUTPUT-DIR
set -euo pipefail

if [[ "$1" == --inside ]]; then
  binary=$2 out=$3
  "$binary" & pid=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quillmark' | head -1)
  shoot() {
    sleep 1
    kill -0 "$pid" || { echo "the viewer died" >&2; exit 1; }
    xwd -id "$wid" -silent | convert xwd:- "$out/$1.png"
  }
  shoot start
  # The buttons' centres, in the window's own coordinates.
  xdotool mousemove --window "$wid" 45 404 click 1
  shoot GetHTMLText
  xdotool mousemove --window "$wid" 157 404 click 1
  shoot FormatHTML
  kill "$pid"
  wait "$pid" || true
  exit 0
fi

binary=$(realpath "$1") examples=$(realpath "$2")
mkdir -p "$3"
out=$(realpath "$3")
rm -f "$out"/*.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/g2.txt" "$work/"
cd "$work"
timeout 100 xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  bash "$(realpath "${BASH_SOURCE[0]}")" --inside "$binary" "$out"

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
echo "screenshots in $out"
