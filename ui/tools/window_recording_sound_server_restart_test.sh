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

walk_beside_host "$host" "" "$walk" "$scratch" "$pulse"
