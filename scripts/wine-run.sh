#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, so that nothing touches ~/.wine:
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]   runs PROGRAM, with its exit status
#   scripts/wine-run.sh --start PREFIX [HOLDER]         starts that prefix's wineserver for good,
#                                                       and HOLDER (desktop-holder.exe) to keep
#                                                       the desktop open between the programs
#   scripts/wine-run.sh --stop PREFIX                   stops it and waits until it is gone
# The prefix is made on first use (several runs may start at once: one makes it, the others
# wait), with Wine's own Tahoma and Marlett fonts and without the offers to install Mono or Gecko.
# Its windows are not managed by the X window manager (the X11 driver's Managed=N): without a
# window manager on the X server, Wine holds a thread about 2 s each time it takes a managed
# window off the screen, which every test that closes a window would wait for.
#
# Without --start, the first program starts the wineserver and Wine's services (services.exe,
# winedevice.exe, plugplay.exe, svchost.exe), which keep that program's standard output and error
# open until the server ends; and Debian's wineserver wrapper gives the server -p0, so that it ends
# as soon as its last program has, and the next program races a server on its way out. --start
# keeps the server up (a later -p wins over the wrapper's) and boots the services once with every
# descriptor at /dev/null, so that the programs run after it start at once and their pipes close
# when they end; a test run starts the server before its first program and stops it after its last.
#
# Now and then Wine ends a program at once, before it has run, without a word and with a status
# that is not 0. Such a run is tried once more, but only when it cannot be a run of the program
# that failed: it ended within RETRY_SECONDS, wrote nothing on its standard output or error (which
# must be files or pipes, so that this can be known) and read nothing from a pipe.
set -euo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

readonly RETRY_SECONDS=0.5

make_prefix() {
  [[ -e $WINEPREFIX/.quillmark-ready-2 ]] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -e $WINEPREFIX/.quillmark-ready-2 ]]; then
    rm -rf "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
    local fonts=$WINEPREFIX/drive_c/windows/Fonts found=0 dir font
    mkdir -p "$fonts"
    for dir in /usr/share/wine/fonts /usr/share/fonts/truetype/wine; do
      for font in "$dir"/tahoma*.ttf "$dir"/marlett.ttf; do
        [[ -f $font ]] && cp "$font" "$fonts/" && found=1
      done
    done
    ((found)) || echo "wine-run: the fonts of fonts-wine were not found" >&2
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.quillmark-ready-2"
  fi
  exec 9>&-
}

# Stops the wineserver of the prefix $1 with every process of it, and waits until they are gone.
# WINEPREFIX is not exported here, so that only Wine's processes have it in their environment.
stop_server() {
  [[ -d $1 ]] || return 0
  local pids pid i
  pids=$(grep -slzx "WINEPREFIX=$1" /proc/[0-9]*/environ | cut -d/ -f3) || true
  WINEPREFIX=$1 wineserver -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$1 wineserver -w </dev/null >/dev/null 2>&1 || true
  # The killed processes take a moment more to be gone, to the last zombie.
  for pid in $pids; do
    for ((i = 0; i < 100; ++i)); do
      [[ -e /proc/$pid ]] || continue 2
      sleep 0.05
    done
    echo "wine-run: process $pid of $1 is left after stopping its server" >&2
  done
}

case ${1:-} in
  --stop)
    stop_server "$(realpath -m "$2")"
    exit 0
    ;;
  --start)
    # A server left by an earlier run may end at any time: this one is started anew.
    stop_server "$(realpath -m "$2")"
    export WINEPREFIX=$(realpath -m "$2")
    make_prefix
    # Should either fail, the programs start the server and the services themselves, as without
    # --start.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1 || true
    # The desktop closes a second after its last program has ended, and a program started then
    # may find none to make its windows on: a holder stays on it until the server is stopped.
    if [[ -n ${3:-} ]]; then
      ready=$WINEPREFIX/desktop-holder.ready
      rm -f "$ready"
      wine "$3" "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
      holder=$!
      for ((i = 0; i < 600; ++i)); do
        [[ -e $ready ]] && exit 0
        [[ -e /proc/$holder ]] || break
        sleep 0.05
      done
      echo "wine-run: the desktop holder $3 did not start" >&2
      exit 1
    fi
    exit 0
    ;;
esac

export WINEPREFIX=$(realpath -m "$1")
shift
make_prefix

# The size of what the descriptor holds, when it is a regular file; "pipe" for a pipe; nothing
# for anything else (a terminal, /dev/null), where what the program writes cannot be seen.
describe() {
  local fd=$1
  if [[ -p /dev/fd/$fd ]]; then
    echo pipe
  elif [[ -f /dev/fd/$fd ]]; then
    stat -L -c %s "/dev/fd/$fd"
  fi
}
out_before=$(describe 1)
err_before=$(describe 2)
if [[ -z $out_before || -z $err_before || -p /dev/stdin || -S /dev/stdin ]]; then
  exec wine "$@"
fi

# Each pipe goes through a copy that notes its first byte, so that the program's output is
# passed on as it comes and it is known whether there was any. The copies end when the pipes close,
# which is when the program ends if the services were booted apart (--start), or when they end.
marks=$(mktemp -d)
trap 'rm -rf "$marks"' EXIT
pass_on() {
  dd bs=1 count=1 status=none >"$1"
  cat "$1"
  exec cat
}
run_once() {
  local copies=()
  : >"$marks/out"
  : >"$marks/err"
  if [[ $out_before == pipe ]]; then
    exec 3> >(pass_on "$marks/out")
    copies+=($!)
  else
    exec 3>&1
  fi
  if [[ $out_before == pipe && $err_before == pipe && /dev/fd/1 -ef /dev/fd/2 ]]; then
    # One pipe for both, as ctest gives: one copy keeps their order.
    exec 4>&3
    err_mark=$marks/out
  elif [[ $err_before == pipe ]]; then
    exec 4> >(pass_on "$marks/err" >&2)
    copies+=($!)
  else
    exec 4>&2
  fi
  local started=$EPOCHREALTIME
  status=0
  wine "$@" >&3 2>&4 || status=$?
  quick=$(awk -v a="$started" -v b="$EPOCHREALTIME" -v limit="$RETRY_SECONDS" 'BEGIN { print b - a < limit }')
  exec 3>&- 4>&-
  ((${#copies[@]} == 0)) || wait "${copies[@]}"
}

# Whether nothing came on descriptor $1, described as $2 before the run, with its copy's mark $3.
wrote_nothing() {
  if [[ $2 == pipe ]]; then
    [[ ! -s $3 ]]
  else
    [[ $(describe "$1") == "$2" ]]
  fi
}

err_mark=$marks/err
run_once "$@"
if ((status != 0 && quick)) && wrote_nothing 1 "$out_before" "$marks/out" &&
  wrote_nothing 2 "$err_before" "$err_mark"; then
  echo "wine-run: $1 ended at once with status $status and no output; once more" >&2
  run_once "$@"
fi
exit "$status"
