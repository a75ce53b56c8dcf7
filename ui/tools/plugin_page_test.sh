#!/usr/bin/env bash
# The first launch's plug-in offer and the reasons of the plug-in page in the
# real window: the shell host under Xvfb over a private data root, with its
# own model server, a private session bus, the accessibility bus, and the
# real Codex command-line client in a private CODEX_HOME. Three launches:
#   1. offer: a fresh user sees the offer, which is then stored, and connects;
#   2. reasons: with the plug-in turned off in Codex the page says so, and
#      after Codex's own removal it says that;
#   3. missing: with no client where it is looked for, the page names it;
#   4. leftover: another library connects and is deleted, marketplace folder
#      and all; a launch over this one, in the same Codex home, connects
#      (and first names another program's marketplace in the way).
# Without the Codex client (setup/hooks/test/codex_cli.sh) the test is skipped.
#
#   plugin_page_test.sh <shell host> <walk script> <codex client>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2 client=$3
if [[ ! -x $client ]]; then
  echo "the Codex command-line client is not installed: $client"
  exit 77
fi
scratch=$(mktemp -d -t korvello-plugin.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime" "$scratch/codex-home"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 client=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  export CODEX_HOME="$scratch/codex-home"
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  # One launch of the host with the given client, walked in one phase (over
  # the library of KORVELLO_LIBRARY when set).
  run() {
    local phase=$1 tool=$2
    shift 2
    walk_host "$scratch/host-$phase.log" "$host" --serve-models --codex "$tool" "${KORVELLO_LIBRARY:-$scratch/Korvello}" \
      "$scratch/config/defaults.json" -- /usr/bin/python3 -B "$walk" "$phase" "$@"
  }
  status=0
  run offer "$client" "$scratch/config/defaults.json" || status=1
  if [[ $status -eq 0 ]]; then
    # Turned off in Codex between two launches.
    sed -i -E "/^\[plugins\.\"korvello@korvello-local\"\]/,/^enabled/ s/^enabled = true/enabled = false/" \
      "$CODEX_HOME/config.toml"
    grep -q "^enabled = false" "$CODEX_HOME/config.toml" || { echo "the plug-in could not be turned off"; status=1; }
  fi
  [[ $status -eq 0 ]] && { run reasons "$client" "$client" "$CODEX_HOME" || status=1; }
  [[ $status -eq 0 ]] && { run missing "$scratch/no-client/codex" "$scratch/no-client/codex" || status=1; }
  if [[ $status -eq 0 ]]; then
    KORVELLO_LIBRARY="$scratch/earlier/Korvello" run connect "$client" || status=1
    rm -rf "$scratch/earlier"
  fi
  [[ $status -eq 0 ]] && { run leftover "$client" "$client" "$CODEX_HOME" "$scratch/Korvello" || status=1; }
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk" "$client"
