#!/usr/bin/env bash
# The launch of ./run.sh as a new user meets it on a machine without a
# desktop session (no display, no runtime directory, no session bus): the
# terminal shows only the launcher's own lines (the virtual display it chose,
# the library, the log, how to stop), while what the program prints, the
# notices of the missing session included, is in the log. The shell host
# stands in for korvello, over a private data root. A second launch while a
# first one runs on the same library says on its terminal that the first
# one's window was brought back.
#
#   launch_window_test.sh <launcher> <shell host>
set -uo pipefail
launcher=$1 host=$2
scratch=$(mktemp -d -t korvello-launch.XXXXXX)
chmod 700 "$scratch"
launch=
# A host that has just ended may still be closing its store: a second try.
trap '[ -n "$launch" ] && kill "$launch" 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch"; }' EXIT
mkdir -p -m 700 "$scratch/config"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
log="$scratch/logs/korvello.log"

env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" LANG=C.UTF-8 \
  bash "$launcher" "$log" "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/terminal.txt" 2>&1 &
launch=$!

fail() {
  echo "FAIL: $*"
  echo "== the terminal:"; cat "$scratch/terminal.txt"
  echo "== the log (last lines):"; tail -n 20 "$log" 2>/dev/null
  exit 1
}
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
launch=
((status == 0)) || fail "the launch ended with status $status"

terminal=$(cat "$scratch/terminal.txt")
lines=$(wc -l <"$scratch/terminal.txt")
echo "the terminal showed $lines lines:"
echo "$terminal"
failures=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failures=1; fi; }
check "the terminal shows only the launcher's five lines" '((lines == 5))'
check "every terminal line is the launcher's" '! grep -qv "^run.sh: " "$scratch/terminal.txt"'
check "the terminal names the virtual display" 'grep -q "runs on the virtual display :[0-9]*, which no screen shows" <<<"$terminal"'
home=$(getent passwd "$(id -u)" | cut -d: -f6)
check "the terminal says where the library is" 'grep -qF "Its library is $home/.local/share/Korvello" <<<"$terminal"'
if [ "$(id -u)" -eq 0 ]; then
  check "as root, the terminal says the library is in root's home" 'grep -q "root'"'"'s home" <<<"$terminal"'
fi
check "the terminal names the log" 'grep -qF "Its messages go to $log." <<<"$terminal"'
check "the terminal says how to stop" 'grep -q "Ctrl+C" <<<"$terminal"'
check "the program's notices are in the log" 'grep -q "No runtime directory" "$log"'
check "the font database's fallback reports are in neither" '! grep -q "OpenType support missing" "$log" "$scratch/terminal.txt"'

# A second launch while a first one runs on the same library (with a runtime
# directory, where the copies find each other): the first copy's window comes
# back, and the second launch says so on its terminal before it ends.
mkdir -p -m 700 "$scratch/runtime"
first_log="$scratch/logs/first.log" second_log="$scratch/logs/second.log"
launch_with_runtime() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 \
    bash "$launcher" "$1" "$host" "$scratch/Korvello" "$scratch/config/defaults.json"
}
launch_with_runtime "$first_log" >"$scratch/first-terminal.txt" 2>&1 &
launch=$!
deadline=$((SECONDS + 90))
until grep -q "^startup: opened" "$first_log" 2>/dev/null; do
  kill -0 "$launch" 2>/dev/null || fail "the first of two launches ended before its window opened"
  ((SECONDS < deadline)) || fail "no window of the first of two launches within 90 s"
  sleep 0.2
done
launch_with_runtime "$second_log" >"$scratch/second-terminal.txt" 2>&1 &
second=$!
deadline=$((SECONDS + 60))
while kill -0 "$second" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
kill -0 "$second" 2>/dev/null && kill -TERM "$second"
wait "$second"
second_status=$?
kill -TERM "$launch"
wait "$launch"
launch=
echo "the second launch's terminal:"
cat "$scratch/second-terminal.txt"
check "the second launch ends with status 0" '((second_status == 0))'
check "the second launch hands over to the first" 'grep -q "^startup: handed to the running copy" "$second_log"'
check "the second launch says on its terminal that the running copy's window came back" \
  'grep -qxF "run.sh: Korvello already runs on this library; its window was brought back, so this launch ends here." "$scratch/second-terminal.txt"'
check "every line of the second launch's terminal is the launcher's" '! grep -qv "^run.sh: " "$scratch/second-terminal.txt"'
exit "$failures"
