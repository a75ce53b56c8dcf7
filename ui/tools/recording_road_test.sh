#!/usr/bin/env bash
# Three roads a new user takes with a recording, in the real window: the
# shell host under Xvfb with a window manager (openbox), a private session
# bus with the accessibility bus, a private runtime directory and a private
# sound server whose default source is a USB microphone made of a hidden
# sink's monitor. The walk starts and ends the hosts itself: a default
# microphone that goes and comes back, a recording stopped without speech
# models, and a transcription cut off twice by killing the process.
#
#   recording_road_test.sh <shell host> <walk script> <speech matcher> [<case>...]
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2 match=$3
shift 3
source "$(dirname "$0")/private_sound_server.sh"
# The audio stays after its transcription, so the walk can compare it.
make_sound_test_scratch recording-road '{"appLanguage":"en","deleteAudioAfterTranscription":false}'
start_private_sound_server usb
espeak-ng -w "$scratch/speech.wav" "The lighthouse budget is on the table, and the harbour master agrees with every number."
espeak-ng -v en+f3 -w "$scratch/others.wav" "On our side the ferry timetable changes in March, and the quay needs new lights."

"$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 match=$4
  shift 4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$(dirname "$walk")/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  /usr/bin/python3 "$walk" "$host" "$scratch" "$scratch/speech.wav" "$scratch/others.wav" "$match" "$@"
  status=$?
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  if [[ $status -ne 0 ]]; then
    for log in "$scratch"/*.log; do echo "== $log"; tail -n 60 "$log"; done
  fi
  exit $status
' _ "$scratch" "$host" "$walk" "$match" "$@"
