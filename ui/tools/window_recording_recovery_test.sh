#!/usr/bin/env bash
# A recording is never lost, and one running copy comes back: the shell host
# under Xvfb with a window manager (openbox), a private session bus with the
# accessibility bus, a private runtime directory, a scripted recognition
# engine and a private sound server whose virtual microphone hears what is
# played into its input. The walk starts and ends the hosts itself: it
# records from the window and ends each recording by a quit (Ctrl+Q) or a
# SIGKILL (while capturing, just after Stop, while finishing), launches
# again and checks the record; then it closes the window and launches a
# second copy, which must bring the window back and end with status 0.
#
#   window_recording_recovery_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
source "$(dirname "$0")/private_sound_server.sh"
# The audio stays after its transcription, so the walk can measure it.
make_sound_test_scratch window-recovery '{"appLanguage":"en","deleteAudioAfterTranscription":false}'
start_private_sound_server
espeak-ng -w "$scratch/speech.wav" "The lighthouse budget is on the table, and the harbour master agrees with every number."

"$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$(dirname "$walk")/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  /usr/bin/python3 "$walk" "$host" "$scratch" "$scratch/speech.wav"
  status=$?
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  if [[ $status -ne 0 ]]; then
    for log in "$scratch"/*.log; do echo "== $log"; tail -n 60 "$log"; done
  fi
  exit $status
' _ "$scratch" "$host" "$walk"
