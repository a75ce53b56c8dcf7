#!/usr/bin/env bash
# The launch of ./run.sh as a new user meets it on a machine without a
# desktop session (no display, no runtime directory, no session bus): the
# terminal shows only the launcher's own lines (the virtual display it chose,
# the library, the log, how to stop), while what the program prints, the
# notices of the missing session included, is in the log. The shell host
# stands in for korvello, over a private data root. The library the terminal
# names is the one the application's rule takes from HOME and XDG_DATA_HOME.
# A second launch while a first one runs on the same library, with the same
# log, says on its terminal only that the first one's window was brought
# back, and leaves the first one's messages in the log. Every process the
# test starts has ended when it ends, also when it passes.
#
#   launch_window_test.sh <launcher> <shell host>
set -uo pipefail
launcher=$1 host=$2
scratch=$(mktemp -d -t korvello-launch.XXXXXX)
chmod 700 "$scratch"
# Every process of a launch has HOME in the scratch folder (the launcher,
# its virtual display, the program): those still alive.
survivors() {
  grep -lsz "^HOME=$scratch" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$" || true
}
end_survivors() {
  local left
  left=$(survivors)
  [ -n "$left" ] && kill $left 2>/dev/null
  for _ in $(seq 50); do [ -z "$(survivors)" ] && return 0; sleep 0.1; done
  left=$(survivors)
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
  return 0
}
# A host that has just ended may still be closing its store: a second try.
trap 'end_survivors; wait 2>/dev/null; rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch"; }' EXIT
mkdir -p -m 700 "$scratch/config"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
log="$scratch/logs/korvello.log"
account=$(getent passwd "$(id -u)" | cut -d: -f6)

fail() {
  echo "FAIL: $*"
  echo "== the terminal:"; cat "$scratch/terminal.txt"
  echo "== the log (last lines):"; tail -n 20 "$log" 2>/dev/null
  exit 1
}
failures=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failures=1; fi; }

# The library the terminal names, with a program that ends at once in place
# of the window and a display named (no virtual one is started).
library_line() { # library_line <env assignments...>
  env -u XDG_DATA_HOME -u HOME DISPLAY=:97 "$@" bash "$launcher" "$scratch/logs/library.log" true 2>&1 |
    grep '^run.sh: Its library is '
}
mkdir -p "$scratch/data" "$scratch/other"
root_note=""
[ "$(id -u)" -eq 0 ] && root_note=": run as root, Korvello keeps its recordings in root's home."
account_line="run.sh: Its library is $account/.local/share/Korvello"
if [ -n "$root_note" ]; then account_line+=$root_note; else account_line+=" (the home of $(id -un))."; fi
while IFS='|' read -r name assignments expected; do
  # shellcheck disable=SC2086
  got=$(eval library_line $assignments)
  check "the library with $name: $got" '[ "$got" = "$expected" ]'
done <<CASES
XDG_DATA_HOME and HOME|XDG_DATA_HOME=$scratch/data/ HOME=$scratch/other|run.sh: Its library is $scratch/data/Korvello (in XDG_DATA_HOME).
XDG_DATA_HOME alone|XDG_DATA_HOME=$scratch/data|run.sh: Its library is $scratch/data/Korvello (in XDG_DATA_HOME).
another HOME|HOME=$scratch/other|run.sh: Its library is $scratch/other/.local/share/Korvello (in the HOME this launch was given).
a relative XDG_DATA_HOME|XDG_DATA_HOME=data HOME=$scratch/other|run.sh: Its library is $scratch/other/.local/share/Korvello (in the HOME this launch was given).
the account's HOME|HOME=$account|$account_line
no HOME|LANG=C.UTF-8|$account_line
CASES

env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME \
  HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" LANG=C.UTF-8 \
  bash "$launcher" "$log" "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/terminal.txt" 2>&1 &
launch=$!

deadline=$((SECONDS + 90))
until grep -q "^startup: opened" "$log" 2>/dev/null; do
  kill -0 "$launch" 2>/dev/null || fail "the launch ended before the window opened"
  ((SECONDS < deadline)) || fail "no window within 90 s"
  sleep 0.2
done
# Long enough for the window's first paints, where the fonts are chosen.
sleep 3
# Ctrl+C reaches a launch in the background as SIGTERM would: the trap of
# both is the same.
kill -TERM "$launch"
wait "$launch"
status=$?
((status == 0)) || fail "the launch ended with status $status"

terminal=$(cat "$scratch/terminal.txt")
lines=$(wc -l <"$scratch/terminal.txt")
echo "the terminal showed $lines lines:"
echo "$terminal"
check "the terminal shows only the launcher's five lines" '((lines == 5))'
check "every terminal line is the launcher's" '! grep -qv "^run.sh: " "$scratch/terminal.txt"'
check "the terminal names the virtual display" 'grep -q "runs on the virtual display :[0-9]*, which no screen shows" <<<"$terminal"'
check "the terminal says where the library is" \
  'grep -qxF "run.sh: Its library is $scratch/.local/share/Korvello (in the HOME this launch was given)." <<<"$terminal"'
check "the terminal names the log" 'grep -qF "Its messages go to $log." <<<"$terminal"'
check "the terminal says how to stop" 'grep -q "Ctrl+C" <<<"$terminal"'
check "the program's notices are in the log" 'grep -q "No runtime directory" "$log"'
check "the font database's fallback reports are in neither" '! grep -q "OpenType support missing" "$log" "$scratch/terminal.txt"'

# A second launch while a first one runs on the same library (with a runtime
# directory, where the copies find each other), both writing to one log: the
# first copy's window comes back, the second launch says only that on its
# terminal before it ends, and the first copy's messages stay in the log.
mkdir -p -m 700 "$scratch/runtime"
shared_log="$scratch/logs/shared.log"
launch_with_runtime() {
  # The launcher itself is the background job, so that ending the job ends
  # the launch.
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME \
    HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 \
    bash "$launcher" "$shared_log" "$host" "$scratch/Korvello" "$scratch/config/defaults.json"
}
launch_with_runtime >"$scratch/first-terminal.txt" 2>&1 &
launch=$!
deadline=$((SECONDS + 90))
until grep -q "^startup: opened" "$shared_log" 2>/dev/null; do
  kill -0 "$launch" 2>/dev/null || fail "the first of two launches ended before its window opened"
  ((SECONDS < deadline)) || fail "no window of the first of two launches within 90 s"
  sleep 0.2
done
first_lines=$(grep -c . "$shared_log")
launch_with_runtime >"$scratch/second-terminal.txt" 2>&1 &
second=$!
deadline=$((SECONDS + 60))
while kill -0 "$second" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
kill -0 "$second" 2>/dev/null && kill -TERM "$second"
wait "$second"
second_status=$?
kept=$(head -n "$first_lines" "$shared_log" | grep -c "^startup: opened")
kill -TERM "$launch"
wait "$launch"
first_status=$?
echo "the second launch's terminal:"
cat "$scratch/second-terminal.txt"
check "the second launch ends with status 0" '((second_status == 0))'
check "the first launch ends with status 0" '((first_status == 0))'
check "the second launch hands over to the first" 'grep -q "^startup: handed to the running copy" "$shared_log"'
check "the second launch's terminal holds only the hand-over line" \
  '[ "$(cat "$scratch/second-terminal.txt")" = "run.sh: Korvello already runs on this library; its window was brought back, so this launch ends here." ]'
check "the second launch kept the first copy's messages in the log" '((kept == 1))'
check "the first launch's terminal has its five lines" '(($(grep -c "^run.sh: " "$scratch/first-terminal.txt") == 5))'

# Nothing the launches started outlives them: the launchers, the virtual
# displays and the hosts have ended once the launches were stopped.
deadline=$((SECONDS + 10))
while [ -n "$(survivors)" ] && ((SECONDS < deadline)); do sleep 0.2; done
left=$(survivors)
check "no process of the launches is left: ${left//$'\n'/ }" '[ -z "$left" ]'
exit "$failures"
