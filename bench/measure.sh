# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # build and render are for the caller; runs and work are its
# Helpers that the benchmark scripts source: finding quillmark-render, writing repeated text and
# timing a command over repeated runs. A script that sources this sets runs and work (a scratch
# folder) before it calls measure.

# Sets build and render: the build folder given as $1, else build/release, else build/default of
# the repository at $2, whichever holds quillmark-render.
find_render() {
  build=${1:-}
  if [[ -z $build ]]; then
    local candidate
    for candidate in "$2/build/release" "$2/build/default"; do
      if [[ -x $candidate/cli/quillmark-render ]]; then build=$candidate; break; fi
    done
  fi
  render=${build:-?}/cli/quillmark-render
}

# Writes $1 $2 times to standard output, without line breaks.
repeat_text() {
  local text=$1 count=$2
  ((count > 0)) || return 0
  # yes ends on the broken pipe once head has its lines.
  (set +o pipefail; yes "$text" | head -n "$count" | tr -d '\n')
}

# Runs "$@" $runs times and prints the median wall time in seconds and the largest peak resident
# set in KiB. Its output is thrown away; with measure_limit set, it is cut off after that many
# bytes (head -c), and the bytes read of the last run follow. A non-zero exit (tidy warns with 1)
# is not an error here.
measure() {
  local times=() peak=0 bytes=0 i
  for ((i = 0; i < runs; i++)); do
    # The wall time is taken here, to the microsecond; time -v gives centiseconds only.
    local start=$EPOCHREALTIME
    if [[ -n ${measure_limit:-} ]]; then
      bytes=$( (set +o pipefail; /usr/bin/time -v -o "$work/time" "$@" 2> /dev/null |
        head -c "$measure_limit" | wc -c) )
    else
      /usr/bin/time -v -o "$work/time" "$@" > /dev/null 2> /dev/null || true
    fi
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }')")
    local kb
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
    ((kb > peak)) && peak=$kb
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {
    if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  if [[ -n ${measure_limit:-} ]]; then echo "$median $peak $bytes"; else echo "$median $peak"; fi
}
