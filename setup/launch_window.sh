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
# ends at once, and the terminal says only that. The log is appended to, so
# a second launch keeps the messages of the copy that still writes there.
set -euo pipefail
log=$1
shift
mkdir -p "$(dirname "$log")"
touch "$log"
# Where this launch's messages begin in the log.
start=$(($(stat -c %s "$log") + 1))

say() { printf 'run.sh: %s\n' "$*"; }
# The lines of the launch are held until the program has decided whether it
# opens a window or hands over to a copy that runs already.
lines=()
hold() { lines+=("$*"); }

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
    hold "Korvello opens its window on your desktop (Wayland display $WAYLAND_DISPLAY)."
  else
    hold "Korvello opens its window on your display $DISPLAY."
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
  hold "no display found (DISPLAY and WAYLAND_DISPLAY are unset), so Korvello runs on the virtual display :$number, which no screen shows."
  hold "To see its window, run ./run.sh in a desktop session, or over SSH with X forwarding (ssh -X)."
  stop="Stop it with Ctrl+C here, or with: kill $$"
fi

# The library the application uses, by its own rule (core/user_directories):
# "Korvello" in an absolute XDG_DATA_HOME, else in ".local/share" of an
# absolute HOME, else of the home the user database records.
user=$(id -un)
account=$(getent passwd "$(id -u)" | cut -d: -f6)
trimmed() { local path=$1; while [ "${#path}" -gt 1 ] && [ "${path%/}" != "$path" ]; do path=${path%/}; done; printf '%s' "${path%/}"; }
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  library="$(trimmed "$XDG_DATA_HOME")/Korvello"
  whose="in XDG_DATA_HOME"
elif [[ "${HOME:-}" == /* ]] && [ "$(trimmed "$HOME")" != "$(trimmed "$account")" ]; then
  library="$(trimmed "$HOME")/.local/share/Korvello"
  whose="in the HOME this launch was given"
else
  library="$(trimmed "$account")/.local/share/Korvello"
  whose="the home of $user"
fi
if [ "$(id -u)" -eq 0 ] && [ "$whose" = "the home of $user" ]; then
  hold "Its library is $library: run as root, Korvello keeps its recordings in root's home."
else
  hold "Its library is $library ($whose)."
fi
hold "Its messages go to $log."
hold "$stop"

"$@" >>"$log" 2>&1 </dev/null &
app=$!
# The program quits through its own termination path on SIGTERM. A signal
# interrupts the waits below, so the program is waited for once more: its
# own status is the launch's.
stopping=
trap 'stopping=1; kill -TERM "$app" 2>/dev/null || true' INT TERM
# A copy that already runs on this library shows its window instead: the
# terminal says so, and nothing else.
handover="Korvello already runs on this library; its window was brought back"
opening="No copy answered on this library; this launch opens the window"
# (All of grep's input is read: a reader that stops early would make the
# pipe fail.)
launched() { tail -c "+$start" "$log" | grep -F "$1" >/dev/null; }
# The program says which it does within a few seconds (a copy has three to
# answer); one that says neither in time gets the lines anyway.
deadline=$((SECONDS + 10))
while [ -z "$stopping" ] && kill -0 "$app" 2>/dev/null && ! launched "$opening" && ! launched "$handover" &&
  ((SECONDS < deadline)); do
  sleep 0.1
done
announced=
if ! launched "$handover"; then
  for line in "${lines[@]}"; do say "$line"; done
  announced=1
fi
status=0
wait "$app" || status=$?
if [ -n "$stopping" ]; then
  status=0
  wait "$app" || status=$?
fi
app=
if [ -z "$stopping" ] && [ "$status" -eq 0 ] && launched "$handover"; then
  say "$handover, so this launch ends here."
elif [ -z "$announced" ]; then
  for line in "${lines[@]}"; do say "$line"; done
fi
exit "$status"
