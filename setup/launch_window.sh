#!/usr/bin/env bash
# The last step of ./run.sh: starts the application's window and tells the
# terminal only what a user needs: the display it opens on (the desktop's,
# or a virtual one that no screen shows when there is no desktop session),
# where its library is, where its messages go and how to stop it. Everything
# the program itself prints goes to the log file.
#
#   launch_window.sh <log file> <program> [<argument>...]
#
# Ends when the program ends; Ctrl+C (SIGINT) or SIGTERM ask the program to
# quit through its own termination path, then stop the virtual display. When
# a copy already runs on the library, the program brings its window back and
# ends at once, and the terminal says so.
set -euo pipefail
log=$1
shift
mkdir -p "$(dirname "$log")"
: >"$log"

say() { printf 'run.sh: %s\n' "$*"; }

xvfb=
displayfile=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  [ -n "$displayfile" ] && rm -f "$displayfile"
  return 0
}
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    say "Korvello opens its window on your desktop (Wayland display $WAYLAND_DISPLAY)."
  else
    say "Korvello opens its window on your display $DISPLAY."
  fi
  stop="Stop it with Quit Korvello in its menu, or with Ctrl+C here."
else
  # No desktop session (a server, a container, an SSH login without X
  # forwarding): the window goes to a virtual display that no screen shows.
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    sleep 0.1
  done
  number=$(tr -d '[:space:]' <"$displayfile")
  [ -n "$number" ] || { echo "run.sh: the virtual display (Xvfb) did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
  say "no display found (DISPLAY and WAYLAND_DISPLAY are unset), so Korvello runs on the virtual display :$number, which no screen shows."
  say "To see its window, run ./run.sh in a desktop session, or over SSH with X forwarding (ssh -X)."
  stop="Stop it with Ctrl+C here, or with: kill $$"
fi

# The library is in the home of the user the application runs as, from the
# user database, whatever HOME says (README, "Where the data lives").
user=$(id -un)
home=$(getent passwd "$(id -u)" | cut -d: -f6)
if [ "$(id -u)" -eq 0 ]; then
  say "Its library is $home/.local/share/Korvello: run as root, Korvello keeps its recordings in root's home."
else
  say "Its library is $home/.local/share/Korvello (the home of $user)."
fi
say "Its messages go to $log."
say "$stop"

"$@" >>"$log" 2>&1 </dev/null &
app=$!
# The program quits through its own termination path on SIGTERM. A signal
# here interrupts the wait, so the program is waited for once more: its own
# status is the launch's.
stopping=
trap 'stopping=1; kill -TERM "$app" 2>/dev/null || true' INT TERM
status=0
wait "$app" || status=$?
if [ -n "$stopping" ]; then
  status=0
  wait "$app" || status=$?
fi
app=
# A copy that already runs on this library shows its window instead: the
# terminal says so rather than ending without a word.
handover="Korvello already runs on this library; its window was brought back"
if [ -z "$stopping" ] && [ "$status" -eq 0 ] && grep -qF "$handover" "$log"; then
  say "$handover, so this launch ends here."
fi
exit "$status"
