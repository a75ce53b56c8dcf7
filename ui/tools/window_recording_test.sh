#!/usr/bin/env bash
# A recording made from the real main window: the shell host under Xvfb with
# a window manager (openbox), a private session bus with the accessibility
# bus, a private data root with a scripted recognition engine and a private
# sound server whose default source is a remapped filter over a hidden sink
# (no bus, as desktops' filter modules make them). The walk starts the
# recording with the window's new-recording control, watches its row while
# one voice speaks into the microphone and another plays on the speakers,
# stops it from the floating indicator and waits for the published audio
# (holding both voices) and the finished job.
#
#   window_recording_test.sh <shell host> <walk script> <screen grabber> <speech matcher> [<screenshot> [<detail>]]
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2 grab=$3 match=$4 shot=${5:-} detail=${6:-}
source "$(dirname "$0")/private_sound_server.sh"
# The audio stays after its transcription, so the walk finds it.
make_sound_test_scratch window-recording '{"appLanguage":"en","deleteAudioAfterTranscription":false}'
start_private_sound_server remap
espeak-ng -w "$scratch/speech.wav" "The lighthouse budget is on the table, and the harbour master agrees with every number."
espeak-ng -v en+f3 -w "$scratch/others.wav" "On our side the ferry timetable changes in March, and the quay needs new lights."
if [[ -n $shot ]]; then shot=$(realpath -m "$shot"); fi
if [[ -n $detail ]]; then detail=$(realpath -m "$detail"); fi

walk_beside_host "$host" "--scripted-engine" "$walk" "$scratch/host.log" "$scratch/speech.wav" "$grab" "$scratch" "$match" "$shot" "$detail"
