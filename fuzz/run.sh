#!/usr/bin/env bash
# Fuzzes the tag tree for a bounded time:
#   bash fuzz/run.sh <build-dir> <seconds> [further libFuzzer options]
# Starts from the committed seeds (copied, so that the checkout stays as it is), needs no
# terminal and no input, and exits non-zero on any crash, sanitizer report, difference from the
# model or time-out. The input that failed is kept in <build-dir>/fuzz-artifacts/; run the
# fuzzer with that file as its argument to replay it.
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
fuzzer=$build/fuzz/tagtree_fuzzer
if [[ ! -x $fuzzer ]]; then
  echo "$0: $fuzzer is missing; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$here"/seeds/* "$work/corpus/"
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

# Inputs of any length up to max_len from the start (-len_control=0): within a minute the
# default slow growth of the length limit would leave the texts a few hundred units short.
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -len_control=0 -timeout=30 -rss_limit_mb=4096 \
  -dict="$here/tagtree.dict" -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$@" "$work/corpus" </dev/null || status=$?
if ((status != 0)); then
  echo "$0: the fuzzer failed (exit status $status); failing inputs are in $artifacts" >&2
fi
exit "$status"
