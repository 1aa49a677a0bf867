#!/usr/bin/env bash
# Measures what the streamed renderings hold: the peak resident set of quillmark-render on deep
# outlines, whose output is far larger than the file (every level indents its lines by four more
# spaces), on one thread and on the default count, with the output cut off after LIMIT bytes by
# head; and the peak of --tree on a page with one 200 MB tag name, against the file's size.
# Targets: the default's peak at most the one thread's + 64 MiB; --tree at most 2.5x the file.
#
# Usage: bench/outline-peaks.sh [BUILD_DIR]   (default: build/release, else build/default)
# Environment: LIMIT (bytes of each outline read, default 20G, as head -c takes it), RUNS (runs
# per row, default 1), SCALE (divides the input sizes, default 1, for a quick look).
# Not part of the test suite: at full size it writes a few hundred MB of temporary files and
# pipes 20 GB per run.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/measure.sh"
find_render "${1:-}" "$root"
[[ -x $render ]] || { echo "outline-peaks.sh: $render not built" >&2; exit 2; }
command -v /usr/bin/time > /dev/null || { echo "outline-peaks.sh: /usr/bin/time not installed" >&2; exit 2; }

measure_limit=${LIMIT:-20G}
runs=${RUNS:-1}
scale=${SCALE:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-peaks.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "quillmark-render $("$render" --version | head -1), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $runs runs each, output cut at $measure_limit"
echo
echo "| input | MB | written | default s | --threads 1 s | default peak MiB | 1-thread peak MiB | default - 1 thread |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|"
row() {
  local name=$1 file=$2
  shift 2
  local fileBytes default one
  fileBytes=$(stat -c %s "$file")
  default=$(measure "$render" "$@" "$file")
  one=$(measure "$render" "$@" --threads 1 "$file")
  read -r ds dk db <<< "$default"
  read -r os ok _ <<< "$one"
  awk -v n="$name" -v f="$fileBytes" -v w="$db" -v ds="$ds" -v os="$os" -v dk="$dk" -v ok="$ok" 'BEGIN {
    printf "| %s | %.1f | %.1f GB | %.2f | %.2f | %.0f | %.0f | %+.0f MiB |\n",
      n, f / 1e6, w / 1e9, ds, os, dk / 1024, ok / 1024, (dk - ok) / 1024 }'
}

depth=$((20000 / scale))
{ repeat_text '<div>' "$depth"; printf x; repeat_text '</div>' "$depth"; } > "$work/unit"
for ((i = 0; i < 60; i++)); do cat "$work/unit"; done > "$work/repeats.html"
row "(\`<div>\`x$depth \`x\` \`</div>\`x$depth)x60 --outline" "$work/repeats.html" --outline
rm -f "$work/unit" "$work/repeats.html"

depth=$((1000000 / scale))
{ repeat_text '<div>' "$depth"; repeat_text '</div>' "$depth"; } > "$work/million.html"
row "\`<div>\`x$depth \`</div>\`x$depth --outline" "$work/million.html" --outline
rm -f "$work/million.html"

# --tree writes the name and the tag text once each; the peak is set against the file.
length=$((200000000 / scale))
{ printf '<'; head -c "$length" /dev/zero | tr '\0' a; printf ' x>'; } > "$work/name.html"
fileBytes=$(stat -c %s "$work/name.html")
measure_limit=1T  # all of it
for threads in "" "--threads 1"; do
  # shellcheck disable=SC2086
  read -r ts tk _ <<< "$(measure "$render" --tree $threads "$work/name.html")"
  awk -v t="${threads:-default}" -v f="$fileBytes" -v s="$ts" -v k="$tk" 'BEGIN {
    printf "\n--tree of a %.0f MB tag name, %s: %.2f s, peak %.0f MiB = %.2fx the file (target <= 2.5x)\n",
      f / 1e6, t, s, k / 1024, k * 1024 / f }'
done
