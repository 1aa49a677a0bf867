# shellcheck shell=bash
# Shell functions for running the Windows viewer under Wine with its driver program, for scripts
# that source this file.

# The Windows form (drive Z:) of the POSIX path $1.
windows() { echo "Z:${1//\//\\}"; }

# Runs DRIVER_EXE under Wine (WINE_RUN, see wine-run.sh, in WINEPREFIX) on VIEWER_EXE with the
# folders FOLDER and OUT (POSIX paths), its output to LOG, and gives it from the X server the one
# click it asks for; answers the driver's exit status.
#   drive_viewer WINE_RUN WINEPREFIX DRIVER_EXE VIEWER_EXE FOLDER OUT LOG
drive_viewer() {
  local wine_run=$1 prefix=$2 driver=$3 viewer=$4 folder=$5 out=$6 log=$7
  bash "$wine_run" "$prefix" "$driver" "$(windows "$viewer")" "$(windows "$folder")" \
    "$(windows "$out")" </dev/null >"$log" 2>&1 &
  local pid=$! clicked=0 x y
  # The driver asks for the click from outside once it has done its own checks.
  while kill -0 "$pid" 2>/dev/null; do
    # The click waits until the error box is gone from the X server too (its title is the
    # application's, "quillmark"): Wine takes it off the screen a moment after the window knows.
    if ((!clicked)) && ! xdotool search --name '^quillmark$' >/dev/null 2>&1 &&
      read -r _ x y < <(grep -m1 '^click ' "$log" 2>/dev/null | tr -d '\r'); then
      xdotool mousemove "$x" "$y" click 1
      clicked=1
    fi
    sleep 0.02
  done
  wait "$pid"
}
