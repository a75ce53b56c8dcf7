#!/usr/bin/env bash
# The record detail in the real window: the shell host under Xvfb over a
# private data root that the sidebar filler fills, with a private session bus
# and the accessibility bus. The walk opens a record and types its notes; the
# host is then asked to quit at once (SIGTERM), while the notes save still
# waits in its delay, and the notes file must hold the typed text.
#
#   record_detail_accessibility_test.sh <shell host> <filler> <walk script>
set -euo pipefail
host=$1 filler=$2 walk=$3
scratch=$(mktemp -d /tmp/korvello-detail.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
"$filler" "$scratch/Korvello" >"$scratch/records.txt"
notes="Typed right before quitting"

"$(dirname "$0")/with_private_display.sh" 1280x800x24 dbus-run-session -- bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 notes=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  unset KORVELLO_BACKGROUND_PROBE
  /usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
  for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  "$host" "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  /usr/bin/python3 "$walk" "Standup" "$notes"
  status=$?
  # The quit: the delegate writes the waiting notes save before the end.
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$host" "$walk" "$notes"

directory=$(awk -F'\t' '$1 == "Standup" { print $2 }' "$scratch/records.txt")
if ! grep -qxF "$notes" "$directory"/*-notes.md; then
  echo "the notes typed before quitting are not on disk in $directory"
  exit 1
fi
