#!/usr/bin/env bash
# The Windows viewer's timings under Wine, from a Windows build (release: the windows preset):
#   bench/win32/run.sh BUILD_DIR CORPUS_PAGE
# on a private Xvfb and Wine prefix (Managed=N, see scripts/wine-run.sh), all medians:
#   - FormatHTML's text of a 167 MB page (CORPUS_PAGE 40 times: 151 M units) set into the box and
#     first painted;
#   - on the 100 MB page (CORPUS_PAGE 24 times), a FormatHTML click to the whole text in the box,
#     against
#     quillmark-render.exe --outline --crlf on the same page under the same Wine;
#   - a Down key sent from the X server (xdotool) to the end of the repaint, with that text;
#   - start to a window on screen and WM_CLOSE to the end of the process (the driver program).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1") page=$(realpath "$2")
wine_run=$here/scripts/wine-run.sh
prefix=$build/wine-bench
work=$(mktemp -d)
display=$(bash "$here/scripts/xvfb.sh" --start "$work/xvfb")
export DISPLAY=$display
bash "$wine_run" --start "$prefix"
cleanup() {
  bash "$wine_run" --stop "$prefix"
  bash "$here/scripts/xvfb.sh" --stop "$work/xvfb"
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=SCRIPTDIR/../../scripts/drive-viewer.sh
source "$here/scripts/drive-viewer.sh"
run() { bash "$wine_run" "$prefix" "$@" </dev/null; }

mkdir -p "$work/large" "$work/huge" "$work/out"
for ((i = 0; i < 40; ++i)); do cat "$page"; done >"$work/huge/g2.txt"
echo "page for set: $(stat -c %s "$work/huge/g2.txt") bytes"
bench=$build/bench/win32/quillmark-bench.exe
run "$bench" set "$(windows "$work/huge")" | tr -d '\r'
rm "$work/huge/g2.txt"
for ((i = 0; i < 24; ++i)); do cat "$page"; done >"$work/large/g2.txt"
echo "page for click and keys: $(stat -c %s "$work/large/g2.txt") bytes"
# The click and the renderer take turns, so that both see the same load on the machine; each
# round's ratio, and the medians.
clicks=() renders=() ratios=()
for ((i = 0; i < 3; ++i)); do
  click=$(run "$bench" click "$(windows "$work/large")" 1 | tr -d '\r' | sed -n 's/^click_ms //p')
  start=$EPOCHREALTIME
  (cd "$work/large" && run "$build/cli/quillmark-render.exe" --outline --crlf g2.txt >"$work/out.txt")
  render=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  clicks+=("$click") renders+=("$render")
  ratios+=("$(awk -v c="$click" -v r="$render" 'BEGIN { printf "%.2f", c / r }')")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
echo "click_ms $(median "${clicks[@]}") (of ${clicks[*]})"
echo "render_outline_crlf_ms $(median "${renders[@]}") (of ${renders[*]})"
echo "click_over_render $(median "${ratios[@]}") (of ${ratios[*]})"

# Keys: the time each Down is sent is taken on the clock that Wine's QueryPerformanceCounter
# counts (CLOCK_MONOTONIC_RAW, in 100 ns units), so the bench program's "painted" time compares
# with it. xdotool's own start counts in, so this is an upper bound.
python3 - "$wine_run" "$prefix" "$bench" "$(windows "$work/large")" <<'PY'
import statistics, subprocess, sys, time
wine_run, prefix, bench, folder = sys.argv[1:5]
program = subprocess.Popen(["bash", wine_run, prefix, bench, "key", folder],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
line = program.stdout.readline()
assert line.startswith("ready"), line
window = subprocess.run(["xdotool", "search", "--name", "Quillmark"], capture_output=True,
                        text=True).stdout.split()[0]
subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
latencies = []
for _ in range(20):
    sent = time.clock_gettime(time.CLOCK_MONOTONIC_RAW)
    subprocess.run(["xdotool", "key", "Down"], check=True)
    while True:
        line = program.stdout.readline().strip()
        if line.startswith("painted"):
            latencies.append(int(line.split()[1]) / 1e7 - sent)
            break
        if not line:
            raise SystemExit("the bench program ended early")
tail = program.stdout.read()
program.wait()
print(tail.strip())
print("x_key_to_repaint_ms %.1f (min %.1f, max %.1f)" % (statistics.median(latencies) * 1000,
      min(latencies) * 1000, max(latencies) * 1000))
PY

# Start and close, with the driver of the end-to-end test, which asks for one click from X.
cp "$page" "$work/g2.txt"
mkdir -p "$work/small" && cp "$here/examples/g2.txt" "$work/small/g2.txt"
starts=() closes=()
for ((i = 0; i < 5; ++i)); do
  if ! drive_viewer "$wine_run" "$prefix" "$build/tests/gui-win32/quillmark-driver.exe" \
    "$build/app/quillmark.exe" "$work/small" "$work/out" "$work/driver.log"; then
    echo "round $i failed:" >&2
    tr -d '\r' <"$work/driver.log" >&2
    continue
  fi
  starts+=("$(sed -n 's/^start_ms \([0-9.]*\).*/\1/p' "$work/driver.log")")
  closes+=("$(sed -n 's/^close_ms \([0-9.]*\).*/\1/p' "$work/driver.log")")
done
middle() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "start_to_window_ms $(middle "${starts[@]}") (of ${starts[*]})"
echo "close_to_exit_ms $(middle "${closes[@]}") (of ${closes[*]})"
