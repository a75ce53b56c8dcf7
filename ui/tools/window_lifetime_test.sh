#!/usr/bin/env bash
# The roads that replace what the window shows, in the real window: the
# shell host (`--scripted-engine`) under Xvfb with a window manager, a
# private session bus with the accessibility bus and a private sound server,
# over a private data root that the filler fills. While
# "<data root>-hold-recognition" exists the recognition of a recording's
# first fragment waits, and the jobs queued after it with it, so the walk's
# roads run with a job running; the walk removes it to let a transcript
# arrive. Fails when the host ends before the walk is done (the
# address-sanitized host ends at its first report, which
# tools/testing/with_sanitizer_reports.sh shows), lives on a minute after
# the quit that follows it, or answered assistive technology for an object
# it had deleted.
#
#   window_lifetime_test.sh <shell host> <filler> <walk script> roads [<road>...]
#   window_lifetime_test.sh <shell host> <filler> <walk script> random <actions> [<seed>]
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 filler=$2 walk=$3
shift 3
source "$(dirname "$0")/private_sound_server.sh"
make_sound_test_scratch window-lifetime '{"appLanguage":"en"}'
start_private_sound_server remap
"$filler" "$scratch/Korvello" --transcribed >/dev/null
# A one-track file imports without the track sheet.
espeak-ng -w "$scratch/speech.wav" "The harbour budget was approved on Friday."
ffmpeg -v error -y -i "$scratch/speech.wav" -c:a aac "$scratch/Harbour budget.m4a"
: >"$scratch/Korvello-hold-recognition"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3
  shift 3
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  "$host" --scripted-engine "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 -B "$walk" "$scratch" "$@"
  status=$?
  # Running: neither gone nor a zombie not reaped yet.
  running() {
    local state
    state=$(cut -d")" -f2 "/proc/$app/stat" 2>/dev/null | awk "{ print \$1 }")
    [[ -n $state && $state != Z ]]
  }
  if running; then
    # Quitting runs the termination path, which cancels a held job: a host
    # still there after a minute hangs in it.
    kill -TERM "$app" 2>/dev/null
    for _ in $(seq 600); do
      running || break
      sleep 0.1
    done
    if running; then
      echo "the host did not end within 60 s of SIGTERM"
      kill -KILL "$app" 2>/dev/null
      status=1
    fi
    wait "$app" 2>/dev/null
  else
    wait "$app"
    echo "the host ended during the walk (status $?)"
    status=1
  fi
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  answered_invalid_objects "$scratch/host.log" && status=1
  [[ $status -eq 0 ]] || tail -n 150 "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk" "$@"
