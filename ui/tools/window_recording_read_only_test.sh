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

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  "$host" --scripted-engine "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$scratch/Korvello/records"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk"
