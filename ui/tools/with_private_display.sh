#!/usr/bin/env bash
# Runs a command on a virtual display of its own: Xvfb picks a free display
# number itself and reports it (-displayfd), so tests that run at the same
# time never race for one, as a chosen or guessed number would.
#
# The number is handed on only once a client is served on it. Runs in other
# network namespaces share /tmp/.X11-unix but not the abstract sockets, so
# Xvfb may take a number another server uses, whose socket file either of
# them may then remove; a display no client reaches is given up for a new
# Xvfb. Each wait lasts while Xvfb runs, up to a bound that a loaded machine
# still meets. The server never resets (-noreset): a reset when its last
# client leaves, as the check's own client does, would refuse the next one
# for a moment.
#
#   with_private_display.sh <WIDTHxHEIGHTxDEPTH> <command> [args...]
set -euo pipefail
screen=$1
shift
scratch=$(mktemp -d)
xvfb=
stop_xvfb() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
  fi
}
trap 'stop_xvfb; rm -rf "$scratch"' EXIT

# ready <number>: the display serves a client.
ready() { xdpyinfo -display ":$1" >/dev/null 2>&1; }

number=
for attempt in 1 2 3; do
  : >"$scratch/number"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$scratch/number" 2>"$scratch/xvfb.log" &
  xvfb=$!
  deadline=$((SECONDS + 60))
  candidate=
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$xvfb" 2>/dev/null; do
    # The number ends with a newline once written whole.
    if [ -z "$candidate" ] && [ "$(tail -c1 "$scratch/number" 2>/dev/null | od -An -c | tr -d ' ')" = '\n' ]; then
      candidate=$(tr -d '[:space:]' <"$scratch/number")
    fi
    if [ -n "$candidate" ] && ready "$candidate"; then
      number=$candidate
      break
    fi
    sleep 0.05
  done
  [ -n "$number" ] && break
  echo "with_private_display: Xvfb (attempt $attempt) gave no display that a client reaches" \
    "(display ${candidate:-none}, $(kill -0 "$xvfb" 2>/dev/null && echo running || echo exited)): $(tail -n 3 "$scratch/xvfb.log")" >&2
  stop_xvfb
done
[ -n "$number" ] || exit 1
DISPLAY=:$number "$@"
