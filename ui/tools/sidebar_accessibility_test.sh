#!/usr/bin/env bash
# The sidebar in the real window: the shell host under Xvfb over a private
# data root that the filler fills, with a private session bus and the
# accessibility bus; the walk checks what a screen reader finds and renames
# a record through it.
#
#   sidebar_accessibility_test.sh <shell host> <filler> <walk script> [--inconsistent]
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 filler=$2 walk=$3
shift 3
scratch=$(mktemp -d -t korvello-a11y.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
"$filler" "$scratch/Korvello" "$@" >"$scratch/records.txt"

# The closed folder "Archive" shows no rows of its own.
expected="Standup|Retro|Projects|Kickoff|Clients|Client call|Archive"
hidden="Old review"
if [[ "${1:-}" == "--inconsistent" ]]; then
  # While the folder list is broken no folder is shown and every record,
  # filed or not, is listed among the unfiled.
  expected="Standup|Retro|Kickoff|Client call|Old review|Stray notes"
  hidden="Projects|Clients|Archive|Stray"
fi

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 expected=$4 hidden=$5
  shift 5
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$scratch/Korvello/records" "$expected" "$hidden" "$@"
  status=$?
  kill -TERM "$app" 2>/dev/null; wait "$app" 2>/dev/null
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk" "$expected" "$hidden" "$@"
