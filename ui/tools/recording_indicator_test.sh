#!/usr/bin/env bash
# The floating recording indicator in the real application: the shell host
# under Xvfb with a window manager (openbox), a private session bus with the
# accessibility bus, a private data root and a private sound server whose
# virtual microphone hears what is played into its input. The host records
# a new record through the root's session controller; the walk moves the
# focus and the pointer as a user would and checks the panel, its controls
# and the title-bar notice's level meter.
#
#   recording_indicator_test.sh <shell host> <walk script> <screen grabber>
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2 grab=$3
scratch=$(mktemp -d -t korvello-indicator.XXXXXX)
chmod 700 "$scratch"
pulse=
readers=()
cleanup() {
  for reader in "${readers[@]}"; do kill "$reader" 2>/dev/null; done
  [[ -n $pulse ]] && kill "$pulse" 2>/dev/null && wait "$pulse" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
printf '{"appLanguage":"en"}\n' >"$scratch/config/defaults.json"

source "$(dirname "$0")/private_sound_server.sh"
start_private_sound_server
espeak-ng -w "$scratch/speech.wav" "The lighthouse budget is on the table, and the harbour master agrees with every number."

walk_beside_host "$host" "--record" "$walk" "$scratch/host.log" "$scratch/speech.wav" "$grab" "$scratch"
