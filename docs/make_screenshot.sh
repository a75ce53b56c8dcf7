#!/usr/bin/env bash
# Makes the pictures in docs/ under Xvfb: docs/startup-view.png (the
# start-up view while Korvello opens the library), docs/main-window.png and
# docs/main-window-dark.png (the main window once the library is open, in
# the light and the dark theme; the light one with a record selected), docs/model-installation-prompt.png (the
# first screen while the speech models are not installed),
# docs/settings-recording.png (the settings screen's recording section),
# docs/feedback-sheet.png (the feedback sheet over the main window),
# docs/sidebar.png and docs/sidebar-rtl.png (the library sidebar over a
# small library with folders, left to right and in a right-to-left
# language), docs/recording-import-sheet.png (the import sheet on the
# tracks of a two-track video), docs/recording-indicator.png and
# docs/recording-indicator-docked.png (the floating recording indicator,
# horizontal and docked at the left and the right edge) and
# docs/recording-banner.png (the title-bar notice, the microphone banners
# and the power-saving notice), docs/folder-deletion-sheet.png (the folder
# deletion sheet after attempts that failed part-way),
# docs/record-detail-transcript.png and docs/record-detail-transcript-dark.png
# (a selected record's transcript with its speaker headings),
# docs/folder-name-sheet.png (the folder name sheet in the real window, taken
# by the window's library test), and docs/main-window-recording.png (the
# main window while a recording started from it runs, taken by the window's
# recording test on a private sound server). It runs the shell host (the application's
# own shell over a data root given to it, since `korvello` itself only ever
# uses the user's real one) with a private data root, preferences and home;
# the recording views come from a preview of them over a made-up recording.
#
#   docs/make_screenshot.sh [build directory]   (default: build/main)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/main}
cmake --build "$build" --target korvello_shell_host korvello_grab_screen korvello_sidebar_library_filler \
  korvello_recording_views_preview korvello_speech_match >/dev/null

scratch=$(mktemp -d /tmp/korvello-screenshot.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT

# shot <name> <theme> [--hold-preparation]
# With SHOT_LIBRARY=1 the data root holds a small library first (made with
# the filler's options in SHOT_FILLER_OPTIONS); SHOT_LANGUAGE
# chooses the interface language (default en), SHOT_SCREEN the screen's size
# (default 1024x640).
shot() {
  local name=$1 theme=$2
  shift 2
  local run="$scratch/$name"
  mkdir -p -m 700 "$run/config"
  printf '{"appearanceTheme":"%s","appLanguage":"%s"}\n' "$theme" "${SHOT_LANGUAGE:-en}" >"$run/config/defaults.json"
  if [[ -n "${SHOT_LIBRARY:-}" ]]; then
    # shellcheck disable=SC2086
    "$build/bin/korvello_sidebar_library_filler" "$run/Korvello" ${SHOT_FILLER_OPTIONS:-} >/dev/null
  fi
  xvfb-run --auto-servernum --server-args="-screen 0 ${SHOT_SCREEN:-1024x640}x24" bash -c '
    set -euo pipefail
    run=$1 build=$2 output=$3
    shift 3
    export HOME="$run" XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" LANG=C.UTF-8 LANGUAGE=en
    unset XCTestBundlePath XCTestConfigurationFilePath KORVELLO_BACKGROUND_PROBE DBUS_SESSION_BUS_ADDRESS
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    "$build/bin/korvello_shell_host" "$@" "$run/Korvello" "$run/config/defaults.json" >/dev/null & app=$!
    sleep 5
    "$build/bin/korvello_grab_screen" "$output"
    kill -TERM "$app"; wait "$app" || true
  ' _ "$run" "$(cd "$build" && pwd)" "$(pwd)/docs/$name.png" "$@"
  echo "wrote docs/$name.png"
}

# preview <name> <mode> [<x> <y> <width> <height>]: the preview in `mode`,
# the whole screen or the given part of it.
preview() {
  local name=$1 mode=$2
  shift 2
  xvfb-run --auto-servernum --server-args="-screen 0 1024x640x24" bash -c '
    set -euo pipefail
    build=$1 output=$2 mode=$3
    export HOME="$4" XDG_RUNTIME_DIR="$4/runtime" LANG=C.UTF-8 LANGUAGE=en
    shift 4
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    "$build/bin/korvello_recording_views_preview" "$mode" >/dev/null 2>&1 & app=$!
    sleep 3
    "$build/bin/korvello_grab_screen" "$output" "$@"
    kill -TERM "$app"; wait "$app" || true
  ' _ "$(cd "$build" && pwd)" "$(pwd)/docs/$name.png" "$mode" "$scratch" "$@"
  echo "wrote docs/$name.png"
}

shot startup-view system --hold-preparation
SHOT_LIBRARY=1 SHOT_FILLER_OPTIONS=--transcribed shot main-window light --select Standup
shot main-window-dark dark
SHOT_LIBRARY=1 SHOT_FILLER_OPTIONS="--transcribed --speakers" shot record-detail-transcript light --select Standup
SHOT_LIBRARY=1 SHOT_FILLER_OPTIONS="--transcribed --speakers" shot record-detail-transcript-dark dark --select Standup
shot model-installation-prompt light
shot settings-recording light --open-settings
SHOT_SCREEN=1024x800 shot feedback-sheet light --open-feedback
SHOT_LIBRARY=1 shot sidebar light
SHOT_LIBRARY=1 SHOT_LANGUAGE=ar shot sidebar-rtl light
# A two-track video, chosen in the import dialog, leaves the sheet on its tracks.
espeak-ng -w "$scratch/speech.wav" "The harbour budget was approved."
ffmpeg -v error -y -f lavfi -i color=c=black:s=32x32:r=5:d=2 -i "$scratch/speech.wav" \
  -map 0:v -map 1:a -map 1:a -c:v mpeg4 -c:a aac -shortest "$scratch/meeting.mp4"
shot recording-import-sheet light --import "$scratch/meeting.mp4"
preview recording-indicator indicator
preview recording-indicator-docked docked
preview recording-banner banners
preview folder-deletion-sheet folder-deletion 0 0 420 204
ui/tools/library_operations_test.sh "$build/bin/korvello_shell_host" "$build/bin/korvello_sidebar_library_filler" \
  ui/tools/library_operations_walk.py "$build/bin/korvello_grab_screen" "$(pwd)/docs/folder-name-sheet.png" >/dev/null
echo "wrote docs/folder-name-sheet.png"
ui/tools/window_recording_test.sh "$build/bin/korvello_shell_host" ui/tools/window_recording_walk.py \
  "$build/bin/korvello_grab_screen" "$build/bin/korvello_speech_match" docs/main-window-recording.png >/dev/null
echo "wrote docs/main-window-recording.png"
