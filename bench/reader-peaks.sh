#!/usr/bin/env bash
# Peak memory (maximum resident set size) and wall time of quillmark-render on the reader's
# large hostile inputs: 1 GiB of LF from a file, the same through a pipe, and "<" followed by a
# 200 MB tag name and ">". Each input is made in a temporary folder and deleted afterwards.
#
# Usage: bench/reader-peaks.sh [RENDER ...]   (default: build/release/cli/quillmark-render)
# Environment: RUNS (runs per program and input, default 3; the median is printed), TMPDIR.
# Not part of the test suite: it needs about 1.3 GB of disk, /usr/bin/time and, for today's
# build, up to 9 GB of memory.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(($# > 0)) || set -- "$root/build/release/cli/quillmark-render"
for program in "$@"; do
  [[ -x $program ]] || { echo "reader-peaks.sh: $program not built" >&2; exit 2; }
done
command -v /usr/bin/time > /dev/null || { echo "reader-peaks.sh: /usr/bin/time missing" >&2; exit 2; }
runs=${RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-peaks.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((1 << 30)) /dev/zero | tr '\0' '\n' > "$work/lf.txt"
{ printf '<'; head -c 200000000 /dev/zero | tr '\0' 'a'; printf '>'; } > "$work/name.txt"

# Prints "<max RSS in MB> <seconds> <exit status>" for one run of the command in "$@".
measure() {
  local status=0
  /usr/bin/time -f '%M %e' -o "$work/time" bash -c "$1" > /dev/null 2> "$work/err" || status=$?
  read -r kib seconds < <(tail -n 1 "$work/time")
  echo "$((kib / 1000)) $seconds $status"
}

median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }

printf '%-34s %-22s %10s %8s %6s\n' program case "peak MB" seconds exit
for program in "$@"; do
  for case in lf-file lf-pipe long-name; do
    case $case in
      lf-file) command="'$program' '$work/lf.txt'" ;;
      lf-pipe) command="cat '$work/lf.txt' | '$program' -" ;;
      long-name) command="'$program' '$work/name.txt'" ;;
    esac
    : > "$work/runs"
    for ((i = 0; i < runs; i++)); do measure "$command" >> "$work/runs"; done
    peak=$(cut -d' ' -f1 "$work/runs" | median)
    seconds=$(cut -d' ' -f2 "$work/runs" | median)
    status=$(cut -d' ' -f3 "$work/runs" | tail -n 1)
    printf '%-34s %-22s %10s %8s %6s\n' "${program#"$root"/}" "$case" "$peak" "$seconds" "$status"
    echo "  $(head -c 160 "$work/err")"
  done
done
