#!/usr/bin/env bash
# The settings screen and the first screen's model prompt in the real
# window: the shell host under Xvfb over a private data root, with a
# generated model catalog served by its own loopback HTTPS server, a private
# session bus and the accessibility bus. The walk finds the prompt, opens the
# settings from the sidebar, names every control of every section, installs
# the model from the settings' card and returns to the first screen; a second
# launch on the same data root then opens on the empty state; with a byte of
# the model flipped in place (size, inode and time kept), a third launch says
# it is damaged and installs it again from the first screen. A stand-in
# screen reader asks about every object the window announces: no launch may
# answer for one it had deleted.
#
#   settings_accessibility_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
scratch=$(mktemp -d -t korvello-settings.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  export KORVELLO_HEARD="$scratch/heard.txt"
  /usr/bin/python3 -B "$KORVELLO_UI_TOOLS/screen_reader_stand_in.py" "$scratch/listening" "$KORVELLO_HEARD" & reader=$!
  await "$reader" "the screen reader stand-in" test -e "$scratch/listening"
  status=0
  for phase in install relaunch damaged; do
    if [[ $phase == damaged ]]; then
      /usr/bin/python3 "$walk" damage "$scratch/Korvello/models" || { status=1; break; }
    fi
    "$host" --serve-models "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host-$phase.log" 2>&1 & app=$!
    KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$phase" "$scratch/Korvello/models"
    status=$?
    kill -TERM "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    answered_invalid_objects "$scratch/host-$phase.log" && status=1
    if [[ $status -ne 0 ]]; then
      cat "$scratch/host-$phase.log"
      break
    fi
  done
  kill "$reader" "$bus" 2>/dev/null; wait "$reader" "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk"
