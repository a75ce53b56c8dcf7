#!/usr/bin/env bash
# Notes typed on a full disk, in the real window: the shell host under Xvfb
# over a data root that is a small tmpfs of its own (mounting one needs
# root: elsewhere the test is skipped with that reason), which the sidebar
# filler fills with records and the walk then fills to the last byte, with
# a private session bus and the accessibility bus. Three runs of the host:
#   1. notes are typed and Ctrl+Q pressed: the host says they cannot be
#      saved, names the file beside the data root that keeps them, and Quit
#      Anyway ends it with that file in place;
#   2. notes are typed, the host gets SIGTERM and, half a second later,
#      SIGKILL, as at a logout: a file beside the data root holds the notes;
#   3. with room again, the launch names that file, and not the first one.
#
#   record_detail_full_disk_test.sh <shell host> <filler> <walk script>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 filler=$2 walk=$3
scratch=$(mktemp -d -t korvello-detail-full.XXXXXX)
chmod 700 "$scratch"
mkdir -p -m 700 "$scratch/config" "$scratch/runtime" "$scratch/share"
disk="$scratch/share/Korvello"
mkdir -m 700 "$disk"
if ! refusal=$(mount -t tmpfs -o "size=24m,mode=0700,uid=$(id -u),gid=$(id -g),nosuid,nodev" tmpfs "$disk" 2>&1); then
  rm -rf "$scratch"
  echo "skipped: this machine refuses to mount a small tmpfs (${refusal:-mount failed})"
  exit 77
fi
# Lazily, before the scratch directory goes: a file still open must not keep it.
trap 'umount -l "$disk"; rm -rf "$scratch"' EXIT
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"
"$filler" "$disk" --transcribed >"$scratch/records.txt"

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 disk=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  status=0
  for mode in full-quit full-kill told; do
    rm -f "$disk/filler"
    "$host" "$disk" "$scratch/config/defaults.json" >"$scratch/host-$mode.log" 2>&1 & app=$!
    KORVELLO_HOST_PID=$app /usr/bin/python3 -B "$walk" "$mode" Retro "$disk" "$app"
    status=$?
    kill -KILL "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    if [[ $status -ne 0 ]]; then
      cat "$scratch/host-$mode.log"
      break
    fi
  done
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk" "$disk"
