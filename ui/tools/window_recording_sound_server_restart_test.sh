#!/usr/bin/env bash
# The desktop's sound server crashes during a recording and comes back, in
# the real main window: the shell host without speech models under Xvfb with
# a window manager (openbox), a private session bus with the accessibility
# bus, a private data root and a private sound server whose virtual
# microphone hears what is played into it. The walk kills the server and
# starts it again on the same socket, reads what the window tells, and checks
# the audio of the resumed recording and of the next one.
#
#   window_recording_sound_server_restart_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
source "$(dirname "$0")/private_sound_server.sh"
make_sound_test_scratch window-sound-restart '{"appLanguage":"en","deleteAudioAfterTranscription":false}'
# The walk kills the server and starts it again: the second server and its
# readers end with the test.
stop_restarted() {
  local pid
  for pid in $(cat "$scratch/sound/restarted.pid" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
}
trap 'stop_restarted; stop_sound_test' EXIT
start_private_sound_server

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 pulse=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$scratch" "$pulse"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk" "$pulse"
