#!/usr/bin/env bash
# Times quillmark-render on inputs shaped to leave much of every piece of a parse on several
# threads unsettled for the join, each at two sizes (the second twice the first), with the
# default thread count, --threads 1 and --threads 4096, beside the real page repeated to ~100 MB,
# and prints a Markdown table of medians and peaks: the default against --threads 1 (target: at
# most 1.25x + 20 ms) and the growth when the input doubles (target: at most 2.3x).
#
# Usage: bench/hostile.sh [BUILD_DIR]   (default: build/release, else build/default)
# Environment: RUNS (runs per row, default 3), CORPUS (folder holding whatwg-source.html,
# default ../shared/corpus from the repository root), SCALE (divides every size, default 1, for
# a quick look), FAMILIES (the names of the families to run, default all).
# Not part of the test suite: at full size it writes a few GB of temporary files and takes
# several minutes; the outputs go to /dev/null.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/measure.sh"
find_render "${1:-}" "$root"
[[ -x $render ]] || { echo "hostile.sh: $render not built" >&2; exit 2; }
command -v /usr/bin/time > /dev/null || { echo "hostile.sh: /usr/bin/time not installed" >&2; exit 2; }

runs=${RUNS:-3}
scale=${SCALE:-1}
corpus=${CORPUS:-$root/../shared/corpus}
families=${FAMILIES:-"deep-text unmatched open-list late-pairs deep-repeats flat real-page"}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT


# Writes family $1 with count $2 to file $3.
build_input() {
  local family=$1 n=$2 file=$3
  case $family in
    deep-text) { repeat_text '<div>' "$n"; printf x; repeat_text '</div>' "$n"; } > "$file" ;;
    unmatched) { repeat_text '<br>' "$n"; repeat_text '</x1>' "$n"; } > "$file" ;;
    open-list) { printf '<ul>'; repeat_text '<li><p>x' "$n"; printf '</ul>'; } > "$file" ;;
    late-pairs) { printf '<x>'; repeat_text '<b>y</b>' "$n"; repeat_text '</x>' 50000; } > "$file" ;;
    deep-repeats)
      { repeat_text '<div>' 4000; printf x; repeat_text '</div>' 4000; } > "$work/unit"
      for ((i = 0; i < n; i++)); do cat "$work/unit"; done > "$file" ;;
    flat) (set +o pipefail; yes '<div><p>hello world</p></div>' | head -n "$n" | sed 's/$/\r/') > "$file" ;;
    real-page)
      [[ -r $corpus/whatwg-source.html ]] || { echo "hostile.sh: no $corpus/whatwg-source.html" >&2; exit 2; }
      for ((i = 0; i < n; i++)); do cat "$corpus/whatwg-source.html"; done > "$file" ;;
  esac
}

# The rendering each family is timed with, and its count n for the first size. The outline of a
# deep tree is quadratic in its depth by definition: deep-text is timed with --text.
mode_of() {
  case $1 in
    deep-text | flat) echo --text ;;
    *) echo --outline ;;
  esac
}
count_of() {
  case $1 in
    deep-text | unmatched | late-pairs) echo $((4000000 / scale)) ;;
    open-list) echo $((2000000 / scale)) ;;
    deep-repeats) echo $((20 / scale > 0 ? 20 / scale : 1)) ;;
    flat) echo $((4330000 / scale)) ;;  # 128 MiB, and 256 MiB doubled
    real-page) echo $((12 / scale > 0 ? 12 / scale : 1)) ;;
  esac
}


echo "quillmark-render $("$render" --version | head -1), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $runs runs each"
echo
echo "| family | mode | MB | default s | --threads 1 s | default / 1 | --threads 4096 s | default peak MiB | 1-thread peak MiB | growth default | growth 1 |"
echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
for family in $families; do
  mode=$(mode_of "$family")
  n=$(count_of "$family")
  previous_default="" previous_one=""
  for count in "$n" $((n * 2)); do
    file=$work/$family.html
    build_input "$family" "$count" "$file"
    bytes=$(stat -c %s "$file")
    default=$(measure "$render" "$mode" "$file")
    one=$(measure "$render" "$mode" --threads 1 "$file")
    many=$(measure "$render" "$mode" --threads 4096 "$file")
    awk -v f="$family" -v m="$mode" -v b="$bytes" -v d="${default%% *}" -v dk="${default##* }" \
        -v o="${one%% *}" -v ok="${one##* }" -v x="${many%% *}" -v pd="$previous_default" \
        -v po="$previous_one" 'BEGIN {
      gd = pd == "" ? "" : sprintf("%.2fx", d / pd); go = po == "" ? "" : sprintf("%.2fx", o / po)
      printf "| %s | %s | %.1f | %.3f | %.3f | %.2fx | %.3f | %.0f | %.0f | %s | %s |\n",
        f, m, b / 1e6, d, o, (o > 0 ? d / o : 0), x, dk / 1024, ok / 1024, gd, go }'
    previous_default=${default%% *} previous_one=${one%% *}
    rm -f "$file"
  done
done
