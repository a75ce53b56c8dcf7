#!/usr/bin/env bash
# The record detail in the real window: the shell host under Xvfb over a
# private data root that the sidebar filler fills, with a private session bus
# and the accessibility bus. Three runs of the host, each walked once:
#   1. a record is opened and its notes typed; the host is asked to quit at
#      once (SIGTERM), while the notes save still waits in its delay, and the
#      notes file must hold the typed text;
#   2. after the restart the detail shows those notes; transcript text typed
#      right before the window's close is on disk before the window goes;
#   3. a quit while the notes cannot be written says so, names the file
#      that keeps a copy and offers Try Again and Quit Anyway; Try Again
#      ends the host once the notes can be written;
#   4. the title editor, the tab segments and the actions menu's items are
#      reached by name, and a new title renames the record's directory.
# A stand-in screen reader asks about every object the window announces: no
# run may answer for one it had deleted.
#
#   record_detail_accessibility_test.sh <shell host> <filler> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 filler=$2 walk=$3
scratch=$(mktemp -d -t korvello-detail.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
"$filler" "$scratch/Korvello" --transcribed >"$scratch/records.txt"
notes="Typed right before quitting"
standup=$(awk -F'\t' '$1 == "Standup" { print $2 }' "$scratch/records.txt")
retro=$(awk -F'\t' '$1 == "Retro" { print $2 }' "$scratch/records.txt")
transcript_file=$(echo "$standup"/*-transcript.md)
retro_notes=$(echo "$retro"/*-notes.md)

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 notes=$4 standup=$5 transcript_file=$6 retro_notes=$7
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  /usr/bin/python3 -B "$KORVELLO_UI_TOOLS/screen_reader_stand_in.py" "$scratch/listening" & reader=$!
  await "$reader" "the screen reader stand-in" test -e "$scratch/listening"
  # One run of the host, walked in the given mode; the walk decides when the
  # host is asked to quit in "failing", the run itself quits it otherwise.
  run() {
    local log="$scratch/host-$1.log" mode=$1 title=$2
    shift 2
    "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$log" 2>&1 & app=$!
    if [[ $mode == failing ]]; then
      KORVELLO_HOST_PID=$app /usr/bin/python3 -B "$walk" "$mode" "$title" "$@" "$app" "$log"
    else
      KORVELLO_HOST_PID=$app /usr/bin/python3 -B "$walk" "$mode" "$title" "$@"
    fi
    local status=$?
    kill -TERM "$app" 2>/dev/null
    # A walk that failed may leave the host asking about unsaved changes.
    for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    answered_invalid_objects "$log" && status=1
    [[ $status -eq 0 ]] || cat "$log"
    return $status
  }
  status=0
  run notes Standup "$notes" || status=1
  if [[ $status -eq 0 ]] && ! grep -qxF "$notes" "$standup"/*-notes.md; then
    echo "the notes typed before quitting are not on disk in $standup"
    status=1
  fi
  [[ $status -eq 0 ]] && { run transcript Standup "$notes" "$transcript_file" || status=1; }
  [[ $status -eq 0 ]] && { run failing Retro "$retro_notes" || status=1; }
  [[ $status -eq 0 ]] && { run actions Standup "$standup" || status=1; }
  kill "$reader" "$bus" 2>/dev/null; wait "$reader" "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk" "$notes" "$standup" "$transcript_file" "$retro_notes"
