#!/usr/bin/env bash
# A preferences file that no longer parses, in the real window: the shell
# host under Xvfb over a new data root (no library yet, as on a first
# launch), with a private session bus and the accessibility bus. The file
# was cut off inside the choice to delete audio after transcription, after
# two choices that still read. Two launches:
#   1. the window says once that the file could not be read and where it is
#      kept, and asks whether to delete audio after transcription; until the
#      answer the stored choice keeps the audio; "Keep Audio" answers;
#   2. the next launch says nothing of it.
# After each, the kept copy holds the damaged bytes, and the preferences the
# choices that could still be read.
#
#   damaged_preferences_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
scratch=$(mktemp -d -t korvello-preferences.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en","hasOfferedCodexPlugin":true,"deleteAudioAfterTranscription":fal' >"$scratch/config/defaults.json"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  status=0
  for launch in first second; do
    walk_host "$scratch/host-$launch.log" "$host" "$scratch/Korvello" "$scratch/config/defaults.json" -- \
      /usr/bin/python3 -B "$walk" "$launch" "$scratch/config/defaults.json" || { status=1; break; }
  done
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk"
