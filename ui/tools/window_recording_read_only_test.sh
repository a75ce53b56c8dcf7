#!/usr/bin/env bash
# New Recording on a records folder that cannot be written, in the real main
# window: the shell host under Xvfb with a window manager (openbox), a
# private session bus with the accessibility bus, a private data root with a
# scripted recognition engine and a private sound server. The walk makes the
# records folder a read-only bind mount while the window is open (mounting
# needs root: elsewhere the test is skipped with that reason), reads the
# alert New Recording shows, and records once the folder is writable again.
#
#   window_recording_read_only_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
source "$(dirname "$0")/private_sound_server.sh"
make_sound_test_scratch window-read-only '{"appLanguage":"en"}'
mkdir -p -m 700 "$scratch/Korvello/records"
if ! refusal=$(mount --bind "$scratch/Korvello/records" "$scratch/Korvello/records" 2>&1); then
  echo "skipped: this machine refuses a bind mount (${refusal:-mount failed})"
  exit 77
fi
umount "$scratch/Korvello/records"
# Lazily, before the scratch directory goes; quiet when the walk unmounted it.
trap 'umount -l "$scratch/Korvello/records" 2>/dev/null || true; stop_sound_test' EXIT
start_private_sound_server

walk_beside_host "$host" "--scripted-engine" "$walk" "$scratch/Korvello/records"
