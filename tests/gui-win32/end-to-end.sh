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
# shellcheck source=SCRIPTDIR/../../scripts/drive-viewer.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../scripts/drive-viewer.sh"

status=0
drive_viewer "$wine_run" "$prefix" "$driver" "$viewer" "$work/folder" "$work/out" \
  "$work/driver.log" || status=$?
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
