#!/usr/bin/env bash
# What the real window says where a service, a file manager or a speaker
# attribution is missing: the shell host under Xvfb over a private data root
# that the sidebar filler fills (transcribed; "Retro" could not tell its
# speakers apart; "Standup" lost its audio after transcription; "Kickoff" was
# found to hold no speech), with a private session bus, the accessibility bus and a
# search path with no program in it, so that no file manager is found. The
# walk goes through its table of checks (see the walk script).
#
#   window_texts_test.sh <shell host> <filler> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 filler=$2 walk=$3
scratch=$(mktemp -d -t korvello-texts.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime" "$scratch/no-programs"
printf '{"appLanguage":"en","hasOfferedCodexPlugin":true}\n' >"$scratch/config/defaults.json"
"$filler" "$scratch/Korvello" --transcribed --diarization-failed --audio-deleted --no-speech >"$scratch/records.txt"
retro=$(awk -F'\t' '$1 == "Retro" { print $2 }' "$scratch/records.txt")

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 retro=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  walk_host "$scratch/host.log" env PATH="$scratch/no-programs" "$host" "$scratch/Korvello" \
    "$scratch/config/defaults.json" -- /usr/bin/python3 -B "$walk" "$retro"
  status=$?
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk" "$retro"
