#!/usr/bin/env bash
# The feedback sheet in the real window: the shell host under Xvfb over a
# private data root, with a private session bus and the accessibility bus,
# opens the sheet; the walk reaches every control by its accessible name.
#
#   feedback_sheet_accessibility_test.sh <shell host> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2
scratch=$(mktemp -d -t korvello-feedback.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  "$host" --open-feedback "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk"
