#!/usr/bin/env bash
# Runs a command on a virtual display of its own: Xvfb picks a free display
# number itself and reports it (-displayfd), so tests that run at the same
# time never race for one, as a chosen or guessed number would.
#
#   with_private_display.sh <WIDTHxHEIGHTxDEPTH> <command> [args...]
set -euo pipefail
screen=$1
shift
numberfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$numberfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$numberfile"' EXIT
for _ in $(seq 200); do
  [ -s "$numberfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "with_private_display: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
number=$(tr -d '[:space:]' <"$numberfile")
[ -n "$number" ] || { echo "with_private_display: Xvfb gave no display number" >&2; exit 1; }
DISPLAY=:$number "$@"
