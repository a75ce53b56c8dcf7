# Sourced inside a private session bus (dbus-run-session) by the real-window
# tests: what a walk through the accessibility tree needs, and the
# accessibility bus, started in the background and waited for. Sets `bus`
# to its process for the caller to stop.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
unset KORVELLO_BACKGROUND_PROBE
/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done

# Starts a host in the background (its output in <log>), runs a walk over it,
# then asks the host to end and waits for it; shows the log when the walk
# failed. Returns the walk's status.
#
#   walk_host <log> <host command...> -- <walk command...>
walk_host() {
  local log=$1 host=()
  shift
  while [[ $1 != -- ]]; do host+=("$1"); shift; done
  shift
  "${host[@]}" >"$log" 2>&1 &
  local app=$!
  "$@"
  local status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$log"
  return $status
}
