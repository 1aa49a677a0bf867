#!/usr/bin/env bash
# A private virtual X server for the Windows tests, whose programs open real windows under Wine:
#   scripts/xvfb.sh --start DIR   starts Xvfb on a free display, notes it in DIR, prints ":N"
#   scripts/xvfb.sh --stop DIR    stops the server noted in DIR and waits until it is gone
# The display is the first free one that Xvfb finds itself (-displayfd), so that runs beside
# each other never share one.
set -euo pipefail

case ${1:-} in
  --start)
    dir=$2
    mkdir -p "$dir"
    bash "$0" --stop "$dir"
    fifo=$dir/displayfd
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" </dev/null \
      >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    read -r number <"$fifo"
    rm -f "$fifo"
    echo ":$number" >"$dir/display"
    echo ":$number"
    ;;
  --stop)
    dir=$2
    [[ -f $dir/pid ]] || exit 0
    pid=$(<"$dir/pid")
    rm -f "$dir/pid" "$dir/display"
    kill "$pid" 2>/dev/null || exit 0
    for ((i = 0; i < 200; ++i)); do
      [[ -e /proc/$pid ]] || exit 0
      sleep 0.05
    done
    echo "xvfb: server $pid did not end" >&2
    ;;
  *)
    echo "usage: $0 --start DIR | --stop DIR" >&2
    exit 2
    ;;
esac
