#!/usr/bin/env bash
# check-window-icon.sh PROGRAM WORK_DIR: starts the viewer on a private Xvfb display and checks
# that its window carries the icon (_NET_WM_ICON in 48 and 256 px) and the WM_CLASS "quillmark"
# that ties it to the menu entry. Exits 77 when Xvfb, xdotool or xprop is missing.
set -uo pipefail
program=$1 work=$2
for tool in Xvfb xdotool xprop timeout; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing" >&2; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
viewer=
cleanup() {
  [[ -n $viewer ]] && kill "$viewer" 2>/dev/null && wait "$viewer" 2>/dev/null
  kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
}
trap cleanup EXIT
read -r -t 10 -u "$displayfd" number || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

(cd "$work" && exec "$program") >"$work/viewer.log" 2>&1 &
viewer=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$viewer" 2>/dev/null | head -n 1)
[[ -n $window ]] || { echo "FAIL: no window appeared" >&2; cat "$work/viewer.log" >&2; exit 1; }

faults=0
# The property is a run of images, each its width, its height and width * height pixels.
icon=$(xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^[^=]*=//' | tr ',' '\n' |
  awk 'NF { v[n++] = $1 } END { for (i = 0; i + 1 < n; i += 2 + v[i] * v[i + 1]) print v[i] "x" v[i + 1] }')
for size in 48 256; do
  grep -qx "${size}x${size}" <<<"$icon" || {
    echo "FAIL: _NET_WM_ICON has no $size px icon (has: ${icon//$'\n'/ })" >&2
    faults=$((faults + 1))
  }
done
class=$(xprop -id "$window" WM_CLASS)
[[ $class == *'"quillmark"'* ]] || { echo "FAIL: WM_CLASS is $class" >&2; faults=$((faults + 1)); }
((faults == 0)) && echo "window icon: all checks hold"
exit $((faults > 0))
