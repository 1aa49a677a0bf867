#!/usr/bin/env bash
# The real quillmark.exe under Wine on the run's X server, driven by quillmark-driver.exe (window
# messages) and by xdotool (a click from the X server), compared byte for byte with what
# quillmark-render.exe writes for the same g2.txt.
#   end-to-end.sh WINE_RUN WINEPREFIX QUILLMARK_EXE RENDER_EXE DRIVER_EXE G2_TXT
# Exits with 77 (skipped) when there is no X server (DISPLAY unset).
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") viewer=$(realpath "$3") render=$(realpath "$4")
driver=$(realpath "$5") page=$(realpath "$6")
if [[ -z ${DISPLAY:-} ]]; then
  echo "no DISPLAY: the window needs an X server (make windows-test gives it one)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder" "$work/out"
cp "$page" "$work/folder/g2.txt"
windows() { echo "Z:${1//\//\\}"; }

bash "$wine_run" "$prefix" "$driver" "$(windows "$viewer")" "$(windows "$work/folder")" \
  "$(windows "$work/out")" >"$work/driver.log" 2>&1 &
driver_pid=$!
# The driver asks for the click from outside once it has done its own checks.
clicked=0
while kill -0 "$driver_pid" 2>/dev/null; do
  # The click waits until the error box is gone from the X server too (its title is the
  # application's, "quillmark"): Wine takes it off the screen a moment after the window knows.
  if ((!clicked)) && ! xdotool search --name '^quillmark$' >/dev/null 2>&1 && read -r _ x y < <(grep -m1 '^click ' "$work/driver.log" 2>/dev/null | tr -d '\r'); then
    xdotool mousemove "$x" "$y" click 1
    clicked=1
  fi
  sleep 0.02
done
status=0
wait "$driver_pid" || status=$?
tr -d '\r' <"$work/driver.log"
((status == 0)) || exit "$status"

# What the text box held, in UTF-8, against the renderer's output, which ends with the line
# break that the window's Lines.Add puts after the rendering.
for pair in "gethtmltext --text" "formathtml --outline" "xdotool-formathtml --outline"; do
  read -r name option <<<"$pair"
  (cd "$work/folder" && bash "$wine_run" "$prefix" "$render" "$option" --crlf g2.txt) \
    >"$work/$name.expected"
  iconv -f UTF-16LE -t UTF-8 "$work/out/$name.txt" >"$work/$name.got"
  if ! cmp "$work/$name.expected" "$work/$name.got"; then
    echo "FAILED: the text box's $name differs from quillmark-render.exe $option --crlf"
    exit 1
  fi
  echo "$name: $(stat -c %s "$work/$name.got") bytes, the same as quillmark-render.exe $option"
done
