# Sourced inside a private session bus (`$private_session_bus`) by the
# real-window tests: what a walk through the accessibility tree needs, and
# the accessibility bus, started in the background and waited for. Sets
# `bus` to its process for the caller to stop.
#
# await <pid> <what> <check command...>: waits until the check succeeds,
# while <pid> runs and up to a bound a loaded machine still meets; a process
# that ends first, or the bound, ends the test with that reason.
await() {
  local pid=$1 what=$2 deadline=$((SECONDS + 60))
  shift 2
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "accessibility_bus: $what ended before it was ready" >&2
      exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "accessibility_bus: $what was not ready within 60 seconds" >&2
      exit 1
    fi
    sleep 0.05
  done
}
accessibility_bus_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
# For the tests that run a window manager: it has taken the screen.
window_manager_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
unset KORVELLO_BACKGROUND_PROBE
/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
await "$bus" "the accessibility bus" accessibility_bus_ready

# answered_invalid_objects <log>: whether the host's log has Qt's word that
# assistive technology asked about an object that was announced and then
# went away (the window kept telling of something it had deleted); prints
# those lines.
answered_invalid_objects() {
  if grep -F "Accessible invalid" "$1"; then
    echo "the window answered for objects that were no longer valid"
    return 0
  fi
  return 1
}

# Starts a host in the background (its output in <log>), runs a walk over it
# (which learns the host's process from KORVELLO_HOST_PID, to stop waiting
# for a host that has ended), then asks the host to end and waits for it;
# fails when the host answered for invalid objects, and shows the log when
# the walk failed. Returns the walk's status.
#
#   walk_host <log> <host command...> -- <walk command...>
walk_host() {
  local log=$1 host=()
  shift
  while [[ $1 != -- ]]; do host+=("$1"); shift; done
  shift
  "${host[@]}" >"$log" 2>&1 &
  local app=$!
  KORVELLO_HOST_PID=$app "$@"
  local status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  answered_invalid_objects "$log" && status=1
  [[ $status -eq 0 ]] || cat "$log"
  return $status
}
