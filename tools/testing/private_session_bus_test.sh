#!/usr/bin/env bash
# The private session bus leaves nothing behind: its socket lies in the
# temporary folder it is given, the command's status comes back, and the
# folder is empty again after a clean end, after a failing command and after
# a bus killed under the command (which leaves its socket file behind).
#
#   private_session_bus_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/refusals.sh"
skip_unless_session_bus
export TMPDIR
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/private-bus-test.XXXXXX")
trap 'rm -rf "$TMPDIR"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
left() { find "$TMPDIR" -mindepth 1 | head -n 5; }

# A clean end: the address is a socket in the temporary folder, and a call
# on the bus is answered.
address=$("$private_session_bus" bash -c '
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null || exit 9
  echo "$DBUS_SESSION_BUS_ADDRESS"')
status=$?
[[ $status -eq 0 ]] || fail "a call on the bus failed (status $status)"
[[ $address == unix:path=$TMPDIR/* ]] || fail "the bus listens outside the temporary folder: $address"
[[ -z $(left) ]] || fail "a clean end left: $(left)"

# The command's status is the helper's.
"$private_session_bus" bash -c 'exit 7'
status=$?
[[ $status -eq 7 ]] || fail "a command's status 7 came back as $status"
[[ -z $(left) ]] || fail "a failing command left: $(left)"

# The bus killed under the command: the socket file the daemon could not
# remove goes with the helper's folder.
"$private_session_bus" bash -c '
  socket=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
  socket=${socket%%,*}
  pkill -KILL -f "dbus-daemon.*--config-file=$(dirname "$socket")/bus.conf"
  for _ in $(seq 100); do pgrep -f "dbus-daemon.*--config-file=$(dirname "$socket")/bus.conf" >/dev/null || break; sleep 0.05; done
  [[ -S $socket ]] || exit 8'
status=$?
[[ $status -eq 0 ]] || fail "the killed bus's socket was not there to be left behind (status $status)"
[[ -z $(left) ]] || fail "a killed bus left: $(left)"

[[ $failures -eq 0 ]] && echo "private session bus: every case passed"
exit $((failures > 0))
