#!/usr/bin/env bash
# Makes docs/startup-view.png: the start-up view as a user first sees it,
# while Korvello opens the library, under Xvfb. It runs the shell host (the
# application's own shell over a data root given to it, since `korvello`
# itself only ever uses the user's real one) with a private data root,
# preferences and home, and keeps its start-up preparing until the picture is
# taken.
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
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  "$build/bin/korvello_shell_host" --hold-preparation "$scratch/Korvello" "$scratch/config/defaults.json" >/dev/null & app=$!
  sleep 4
  "$build/bin/korvello_grab_screen" "$output"
  kill -TERM "$app"; wait "$app" || true
' _ "$scratch" "$(cd "$build" && pwd)" "$(pwd)/docs/startup-view.png"
echo "wrote docs/startup-view.png"
