#!/usr/bin/env bash
# The import sheet in the real window: the shell host under Xvfb over a
# private data root, with a private session bus and the accessibility bus,
# imports a two-track video it is given (made here with espeak-ng and
# ffmpeg) and transcribes it with the scripted engine; the walk reaches the
# sheet's controls by their accessible names and follows the import's job.
#
#   recording_import_accessibility_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
scratch=$(mktemp -d -t korvello-import.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
espeak-ng -w "$scratch/speech.wav" "The harbour budget was approved."
# Its first track is named and in English, its second neither (Matroska
# keeps a track's title).
ffmpeg -v error -y -f lavfi -i color=c=black:s=32x32:r=5:d=2 -i "$scratch/speech.wav" \
  -map 0:v -map 1:a -map 1:a -c:v mpeg4 -c:a aac -metadata:s:a:0 "title=Room mix" -metadata:s:a:0 language=eng \
  -shortest "$scratch/meeting.mkv"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  "$host" --scripted-engine --import "$scratch/meeting.mkv" "$scratch/Korvello" "$scratch/config/defaults.json" \
    >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$scratch/Korvello"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  answered_invalid_objects "$scratch/host.log" && status=1
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk"
