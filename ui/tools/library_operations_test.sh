#!/usr/bin/env bash
# The library operations in the real window: the shell host under Xvfb over
# a private data root that the sidebar filler fills and a private Trash
# (XDG_DATA_HOME), with a private session bus and the accessibility bus; the
# walk makes a folder through the name sheet and deletes a record with the
# Delete key and the confirmation, while a stand-in screen reader asks about
# every object the window announces; the window may not answer for one it
# had deleted.
#
#   library_operations_test.sh <shell host> <filler> <walk script> <grabber> [<name-sheet shot>]
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 filler=$2 walk=$3 grab=$4 shots=("${@:5}")
scratch=$(mktemp -d -t korvello-library.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime" "$scratch/data/Trash/files" "$scratch/data/Trash/info"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
"$filler" "$scratch/Korvello" >/dev/null

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 grab=$4
  shift 4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  export XDG_DATA_HOME="$scratch/data"
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  /usr/bin/python3 -B "$KORVELLO_UI_TOOLS/screen_reader_stand_in.py" "$scratch/listening" & reader=$!
  await "$reader" "the screen reader stand-in" test -e "$scratch/listening"
  "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 -B "$walk" "$scratch/Korvello/records" "$scratch/data/Trash" "$grab" "$@"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$reader" "$bus" 2>/dev/null; wait "$reader" "$bus" 2>/dev/null
  answered_invalid_objects "$scratch/host.log" && status=1
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk" "$grab" "${shots[@]}"
