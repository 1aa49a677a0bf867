# shellcheck shell=bash
# Shell functions for the accessibility bus, for scripts that source this file.

# Starts the accessibility bus and switches it on, the way a screen reader switches it on, and
# waits (up to 5 s) until it answers; the launcher's process id goes to accessibility_bus, for the
# caller to end.
start_accessibility_bus() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  # shellcheck disable=SC2034 # read by the caller
  accessibility_bus=$!
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
      variant:boolean:true >/dev/null 2>&1 && break
    sleep 0.1
  done
}
