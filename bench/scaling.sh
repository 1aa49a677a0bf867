#!/usr/bin/env bash
# Times quillmark-render --outline and --text on ~100 MB of real HTML (the corpus page repeated)
# with --threads 1, 2, 4, 8, 12 and 16 and prints a Markdown table of the medians, with the
# speed-up over one thread.
#
# Usage: bench/scaling.sh [BUILD_DIR]   (default: build/release)
# Environment: RUNS (runs per thread count, default 5), CORPUS (folder holding
# whatwg-source.html, default ../shared/corpus from the repository root), COPIES (default 24),
# THREADS (the counts, default "1 2 4 8 12 16").

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
render=${1:-$root/build/release}/cli/quillmark-render
[[ -x $render ]] || { echo "scaling.sh: $render not built" >&2; exit 2; }
runs=${RUNS:-5}
corpus=${CORPUS:-$root/../shared/corpus}
copies=${COPIES:-24}
page=$corpus/whatwg-source.html
[[ -r $page ]] || { echo "scaling.sh: cannot read $page" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
large=$work/whatwg-x$copies.html
for ((i = 0; i < copies; i++)); do cat "$page"; done > "$large"

# The median wall time in seconds of $runs runs of "$@", output thrown away.
median() {
  local times=() i
  for ((i = 0; i < runs; i++)); do
    local start=$EPOCHREALTIME
    "$@" > /dev/null
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {
    if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

echo "Input: $(stat -c %s "$large") bytes, $runs runs per count, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "| threads | --outline s | speed-up | --text s | speed-up |"
echo "|--------:|------------:|---------:|---------:|---------:|"
one_outline="" one_text=""
for threads in ${THREADS:-1 2 4 8 12 16}; do
  outline=$(median "$render" --outline --threads "$threads" "$large")
  text=$(median "$render" --text --threads "$threads" "$large")
  [[ -z $one_outline ]] && one_outline=$outline one_text=$text
  awk -v t="$threads" -v o="$outline" -v x="$text" -v o1="$one_outline" -v x1="$one_text" 'BEGIN {
    printf "| %7d | %11.3f | %7.2fx | %8.3f | %7.2fx |\n", t, o, o1 / o, x, x1 / x }'
done
