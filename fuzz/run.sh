#!/usr/bin/env bash
# Fuzzes the tag tree and the text model for a bounded time in all:
#   bash fuzz/run.sh <build-dir> <seconds> [further libFuzzer options]
# The tag tree gets two thirds of the time, the text model the rest. Starts from the committed
# seeds (copied, so that the checkout stays as it is), needs no terminal and no input, and exits
# non-zero on any crash, sanitizer report, difference from the models or time-out. The input
# that failed is kept in <build-dir>/fuzz-artifacts/; run the fuzzer with that file as its
# argument to replay it.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 <build-dir> <seconds> [libFuzzer options...]" >&2
  exit 2
fi
if [[ ! -d $1 ]]; then
  echo "$0: no build directory $1; make one with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for fuzzer in tagtree_fuzzer textmodel_fuzzer; do
  if [[ ! -x $build/fuzz/$fuzzer ]]; then
    echo "$0: $build/fuzz/$fuzzer is missing; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

text_seconds=$((seconds / 3))
tree_seconds=$((seconds - text_seconds))
((text_seconds > 0)) || text_seconds=1

status=0
# Inputs of any length up to max_len from the start (-len_control=0): within a minute the
# default slow growth of the length limit would leave the texts a few hundred units short.
mkdir "$work/tagtree"
cp "$here"/seeds/* "$work/tagtree/"
"$build/fuzz/tagtree_fuzzer" -max_total_time="$tree_seconds" -max_len=8192 -len_control=0 \
  -timeout=30 -rss_limit_mb=4096 -dict="$here/tagtree.dict" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$work/tagtree" </dev/null || status=$?
if ((status != 0)); then
  echo "$0: the tag tree's fuzzer failed (exit status $status); failing inputs are in $artifacts" >&2
  exit "$status"
fi

# Edit scripts of up to about 200 steps (12 bytes each); the comparison after every step keeps
# longer ones slow.
mkdir "$work/textmodel"
"$build/fuzz/textmodel_fuzzer" -max_total_time="$text_seconds" -max_len=2400 -timeout=30 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" \
  "$work/textmodel" </dev/null || status=$?
if ((status != 0)); then
  echo "$0: the text model's fuzzer failed (exit status $status); failing inputs are in $artifacts" >&2
fi
exit "$status"
