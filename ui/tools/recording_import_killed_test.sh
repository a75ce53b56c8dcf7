#!/usr/bin/env bash
# An import killed (SIGKILL) while ffmpeg writes its audio, in the real
# window: the shell host under Xvfb over a private data root, with a private
# session bus and the accessibility bus, imports an hour of tone (made here
# with ffmpeg) and is killed once the import's hidden audio appears. The
# next launch sweeps that file; the walk finds the notice that names the
# chosen file, presses Import Again and follows the import to its record.
#
#   recording_import_killed_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
scratch=$(mktemp -d -t korvello-import-killed.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime" "$scratch/media"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
# A comma and a space: the notice shows the name as it is.
source_file="$scratch/media/Long, meeting.wav"
ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=16000:duration=3600 -ac 1 "$source_file"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 source_file=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  records="$scratch/Korvello/records"
  "$host" --scripted-engine --import "$source_file" "$scratch/Korvello" "$scratch/config/defaults.json" \
    >"$scratch/killed.log" 2>&1 & app=$!
  # ffmpeg writes a hidden file beside the import'"'"'s prepared audio.
  writing() { compgen -G "$records/..media-import-*.media-import-*.m4a" >/dev/null; }
  await "$app" "the import that is killed" writing
  kill -KILL "$app"
  wait "$app" 2>/dev/null
  "$host" --scripted-engine "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$scratch/Korvello" "$source_file"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/killed.log" "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk" "$source_file"
