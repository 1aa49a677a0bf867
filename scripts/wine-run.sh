#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, so that nothing touches ~/.wine:
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]   runs PROGRAM, with its exit status
#   scripts/wine-run.sh --stop PREFIX                   stops that prefix's wineserver
# The prefix is made on first use (several runs may start at once: one makes it, the others
# wait), with Wine's own Tahoma and Marlett fonts and without the offers to install Mono or Gecko.
set -euo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

if [[ ${1:-} == --stop ]]; then
  export WINEPREFIX=$(realpath -m "$2")
  [[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null || true
  exit 0
fi

export WINEPREFIX=$(realpath -m "$1")
shift

if [[ ! -e $WINEPREFIX/.quillmark-ready ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -e $WINEPREFIX/.quillmark-ready ]]; then
    rm -rf "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
    fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    found=0
    for dir in /usr/share/wine/fonts /usr/share/fonts/truetype/wine; do
      for font in "$dir"/tahoma*.ttf "$dir"/marlett.ttf; do
        [[ -f $font ]] && cp "$font" "$fonts/" && found=1
      done
    done
    ((found)) || echo "wine-run: the fonts of fonts-wine were not found" >&2
    touch "$WINEPREFIX/.quillmark-ready"
  fi
  exec 9>&-
fi

exec wine "$@"
