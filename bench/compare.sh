#!/usr/bin/env bash
# Times quillmark-render --outline and --text (on every core, and with --threads 1) against
# xmllint --html --format and tidy -q -i on the real page and on ~100 MB of real HTML made from
# it, next to quillmark-decode-write (reading the file and writing its text on one thread, no
# tree), and prints medians, ratios and peak memory.
#
# Usage: bench/compare.sh [BUILD_DIR]   (default: build/release, else build/default)
# Environment: RUNS (runs per program and input, default 5), CORPUS (folder holding
# whatwg-source.html, default ../shared/corpus from the repository root), COPIES (how many
# times the page is repeated for the large input, default 24), THREADS (thread counts, e.g.
# "1 2 4 8 12 16": then also a Markdown table of --outline and --text on the large input with
# --threads set to each).
# Not part of the test suite: it takes a minute or two and needs libxml2-utils, tidy and time.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/measure.sh"
find_render "${1:-}" "$root"
floor=${build:-?}/bench/quillmark-decode-write
for program in "$render" "$floor"; do
  [[ -x $program ]] || { echo "compare.sh: $program not built" >&2; exit 2; }
done
for tool in xmllint tidy /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "compare.sh: $tool not installed" >&2; exit 2; }
done

runs=${RUNS:-5}
corpus=${CORPUS:-$root/../shared/corpus}
copies=${COPIES:-24}
page=$corpus/whatwg-source.html
[[ -r $page ]] || { echo "compare.sh: cannot read $page" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
large=$work/whatwg-x$copies.html
for ((i = 0; i < copies; i++)); do cat "$page"; done > "$large"


report() {
  local input=$1 bytes
  bytes=$(stat -c %s "$input")
  echo
  echo "Input: $(basename "$input"), $((bytes / 1000000)) MB ($bytes bytes), $runs runs each"
  printf '%-34s %10s %12s %10s %10s\n' program "median s" "peak MiB" "x input" "vs xmllint"
  local names=("quillmark-decode-write" "quillmark-render --outline" "quillmark-render --text"
               "xmllint --html --format" "tidy -q -i" "quillmark-render --outline --threads 1"
               "quillmark-render --text --threads 1")
  local commands=("$floor $input" "$render --outline $input" "$render --text $input"
                  "xmllint --html --format $input" "tidy -q -i $input"
                  "$render --outline --threads 1 $input" "$render --text --threads 1 $input")
  local results=() i
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086
    results[i]=$(measure ${commands[i]})
  done
  local xmllint=${results[3]%% *} outline=${results[1]%% *} text=${results[2]%% *}
  local floorTime=${results[0]%% *}
  for i in "${!names[@]}"; do
    local seconds=${results[i]%% *} kb=${results[i]##* }
    awk -v n="${names[i]}" -v s="$seconds" -v kb="$kb" -v b="$bytes" -v x="$xmllint" 'BEGIN {
      printf "%-34s %10s %12.1f %10.2f %9.1fx\n", n, s, kb / 1024, kb * 1024 / b, (s > 0 ? x / s : 0) }'
  done
  local rendering seconds
  for rendering in outline text; do
    seconds=$outline
    [[ $rendering == text ]] && seconds=$text
    awk -v r="$rendering" -v o="$seconds" -v x="$xmllint" -v f="$floorTime" 'BEGIN {
      printf "--%s: %.1fx faster than xmllint --html --format (target >= 25x), ", r, x / o
      printf "%.2fx the time of decode-and-write on one thread (target <= 1.5x)\n", o / f }'
  done
}

# The Markdown table of the medians on the large input with each of the counts in THREADS.
scaling() {
  echo
  echo "Scaling on $(basename "$large"), $runs runs each, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
  echo
  echo "| threads | --outline s | speed-up | --text s | speed-up | peak MiB |"
  echo "|--------:|------------:|---------:|---------:|---------:|---------:|"
  local one_outline="" one_text="" threads outline text
  for threads in $THREADS; do
    outline=$(measure "$render" --outline --threads "$threads" "$large")
    text=$(measure "$render" --text --threads "$threads" "$large")
    [[ -z $one_outline ]] && one_outline=${outline%% *} one_text=${text%% *}
    awk -v t="$threads" -v o="${outline%% *}" -v x="${text%% *}" -v kb="${outline##* }" \
        -v o1="$one_outline" -v x1="$one_text" 'BEGIN {
      printf "| %7d | %11.3f | %7.2fx | %8.3f | %7.2fx | %8.1f |\n", t, o, o1 / o, x, x1 / x, kb / 1024 }'
  done
}

echo "quillmark-render $("$render" --version), $(xmllint --version 2>&1 | head -1), $(tidy -v)"
report "$page"
report "$large"
if [[ -n ${THREADS:-} ]]; then scaling; fi
