# Sourced by the real-window tests that record.
#
#   make_sound_test_scratch <name> <preferences JSON>
#
# makes the test's private scratch directory `scratch` (0700) with "config"
# and "runtime" in it and the preferences "config/defaults.json", and removes
# it at exit together with the sound server and its readers.
#
#   start_private_sound_server [usb | remap]
#
# starts a private sound server under "$scratch/sound" in the background,
# with speakers and a microphone made of a hidden sink's monitor; it sets
# `pulse` (its process) and `readers` (the low-latency monitor readers) for
# the clean-up and exports PULSE_SERVER for everything started afterwards.
# "$scratch/sound/daemon.sh" runs the same server in the foreground, for a
# test that kills it and starts it again.
# "usb" (the default) marks the microphone as a USB device; "remap" leaves it
# as module-remap-source makes it (class "filter", no bus), like the echo
# cancelling and remapped sources of a desktop.
make_sound_test_scratch() {
  scratch=$(mktemp -d -t "korvello-$1.XXXXXX")
  chmod 700 "$scratch"
  pulse=
  readers=()
  trap stop_sound_test EXIT
  mkdir -p -m 700 "$scratch/config" "$scratch/runtime"
  printf '%s\n' "$2" >"$scratch/config/defaults.json"
}

# A server that a test killed took its readers with it: their ends are
# no failure of the clean-up.
stop_sound_test() {
  for reader in "${readers[@]}"; do kill "$reader" 2>/dev/null || true; done
  if [[ -n $pulse ]]; then
    kill "$pulse" 2>/dev/null || true
    wait "$pulse" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}

start_private_sound_server() {
  local kind=${1:-usb}
  local properties="device.description='USB Mic' device.bus=usb"
  [[ $kind == remap ]] && properties="device.description='Remapped Mic'"
  mkdir -p -m 700 "$scratch/sound" "$scratch/sound/run"
  local socket="$scratch/sound/run/native"
  printf 'realtime-scheduling = no\nhigh-priority = no\nflat-volumes = no\n' >"$scratch/sound/daemon.conf"
  printf 'autospawn = no\n' >"$scratch/sound/client.conf"
  cat >"$scratch/sound/default.pa" <<EOF
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=48000 channels=2
load-module module-null-sink sink_name=mic.in rate=48000 channels=1
load-module module-remap-source master=mic.in.monitor source_name=usb-mic channels=1 source_properties="$properties"
set-default-sink speakers
set-default-source usb-mic
EOF
  # The daemon's command stands in a script of its own, so that a test can
  # start the server again as it was: the same socket and the same devices.
  printf '#!/usr/bin/env bash\nexec env -i PATH=%q HOME=%q XDG_RUNTIME_DIR=%q PULSE_RUNTIME_PATH=%q PULSE_STATE_PATH=%q PULSE_CONFIG=%q PULSE_CLIENTCONFIG=%q PULSE_COOKIE=%q pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr -F %q 2>>%q\n' \
    "$PATH" "$scratch/sound" "$scratch/sound/run" "$scratch/sound/run" "$scratch/sound/state" "$scratch/sound/daemon.conf" \
    "$scratch/sound/client.conf" "$scratch/sound/cookie" "$scratch/sound/default.pa" "$scratch/sound.log" \
    >"$scratch/sound/daemon.sh"
  chmod +x "$scratch/sound/daemon.sh"
  : >"$scratch/sound.log"
  "$scratch/sound/daemon.sh" &
  pulse=$!
  export PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$scratch/sound/client.conf"
  for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl info >/dev/null
  # A null sink works in long blocks until a low-latency reader and one
  # suspension make it deliver in small fragments.
  local sink
  for sink in speakers mic.in; do
    parecord --latency-msec=10 --device="$sink.monitor" >/dev/null 2>&1 &
    readers+=($!)
    pactl suspend-sink "$sink" 1
    pactl suspend-sink "$sink" 0
  done
}

# walk_beside_host <host> <host option or ""> <walk> [walk arguments...]: the
# shell host on this test's data root ("$scratch/Korvello") under Xvfb with a
# window manager (openbox) and a private session bus with the accessibility
# bus, and the walk beside it; the host's log is shown when the walk fails.
# Its status is the walk's.
walk_beside_host() {
  local tools
  tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  KORVELLO_UI_TOOLS=$tools "$tools/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 option=$3 walk=$4
  shift 4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  "$host" ${option:+"$option"} "$scratch/Korvello" "$scratch/config/defaults.json" >"$scratch/host.log" 2>&1 & app=$!
  KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$@"
  status=$?
  kill -TERM "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || cat "$scratch/host.log"
  exit $status
' _ "$scratch" "$@"
}
