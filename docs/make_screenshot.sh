#!/usr/bin/env bash
# Makes docs/startup-view.png: the start-up view under Xvfb. It runs the
# shell host (the application's own shell over a data root given to it, since
# `korvello` itself only ever uses the user's real one) with a private data
# root, preferences and home. The library's ownership lock is held from
# outside, as a second running copy would hold it, so the view shows its
# failed form with both buttons.
#
#   docs/make_screenshot.sh [build directory]   (default: build/main)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/main}
cmake --build "$build" --target korvello_shell_host korvello_grab_screen >/dev/null

scratch=$(mktemp -d /tmp/korvello-screenshot.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT

xvfb-run --auto-servernum --server-args="-screen 0 1024x600x24" bash -c '
  set -euo pipefail
  scratch=$1 build=$2 output=$3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  unset XCTestBundlePath XCTestConfigurationFilePath KORVELLO_BACKGROUND_PROBE
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$scratch/Korvello"
  flock "$scratch/Korvello/.store-ownership.lock" sleep 30 & holder=$!
  "$build/app/main/korvello_shell_host" "$scratch/Korvello" "$scratch/config/defaults.json" & app=$!
  sleep 4
  "$build/ui/korvello_grab_screen" "$output"
  kill -TERM "$app"; wait "$app" || true
  kill "$holder" 2>/dev/null || true
' _ "$scratch" "$(cd "$build" && pwd)" "$(pwd)/docs/startup-view.png"
echo "wrote docs/startup-view.png"
