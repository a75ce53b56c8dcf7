#!/usr/bin/env bash
# Sets up a Debian 12 machine for building and running Korvello (the run
# profile of setup/setup.sh: no test tools), builds the application and the
# meeting-library server KorvelloMCP into build/main/bin and starts the
# application. Its data lives in ~/.local/share/Korvello.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)

bash setup/setup.sh run

bash setup/configure_run_build.sh build/main >/dev/null
cmake --build build/main -j "$(nproc)" --target korvello korvello-mcp
echo "run.sh: built build/main/bin/korvello and build/main/bin/korvello-mcp"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/main/bin/korvello
fi

# No desktop session (a server, a container, an SSH login without X
# forwarding): the window goes to a virtual display that no screen shows.
# Say so, and how to end it, rather than run unseen.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
number=$(tr -d '[:space:]' <"$displayfile")
[ -n "$number" ] || { echo "run.sh: the virtual display (Xvfb) did not start" >&2; exit 1; }
cat >&2 <<TEXT
run.sh: no display found (DISPLAY and WAYLAND_DISPLAY are unset), so Korvello
runs on the virtual display :$number, which no screen shows. To see its window,
run ./run.sh in a desktop session, or over SSH with X forwarding (ssh -X).
Stop it with Ctrl+C, or with: kill $$
TEXT
DISPLAY=:$number build/main/bin/korvello &
app=$!
# Korvello ends through its own termination path on SIGTERM.
trap 'kill "$app" 2>/dev/null || true' INT TERM
wait "$app" || wait "$app" || true
