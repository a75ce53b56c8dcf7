#!/usr/bin/env bash
# A recording that fills the disk, in the real main window: the shell host
# under Xvfb with a window manager (openbox), a private session bus with the
# accessibility bus, a data root that is a small tmpfs of its own (mounting
# one needs root: elsewhere the test is skipped with that reason), a
# scripted recognition engine and a private sound server whose virtual
# microphone hears what is played into it. The walk records while the disk
# fills, reads what the window tells, checks the audio kept, frees the disk
# and records again.
#
#   window_recording_full_disk_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
source "$(dirname "$0")/private_sound_server.sh"
make_sound_test_scratch window-full-disk '{"appLanguage":"en","deleteAudioAfterTranscription":false}'
disk="$scratch/Korvello"
mkdir -m 700 "$disk"
if ! refusal=$(mount -t tmpfs -o "size=24m,mode=0700,uid=$(id -u),gid=$(id -g),nosuid,nodev" tmpfs "$disk" 2>&1); then
  echo "skipped: this machine refuses to mount a small tmpfs (${refusal:-mount failed})"
  exit 77
fi
# Lazily, before the scratch directory goes: a file still open must not keep it.
trap 'umount -l "$disk"; stop_sound_test' EXIT
start_private_sound_server
espeak-ng -w "$scratch/speech.wav" "The lighthouse budget is on the table, and the harbour master agrees with every number."

walk_beside_host "$host" "--scripted-engine" "$walk" "$scratch/Korvello" "$scratch/speech.wav"
