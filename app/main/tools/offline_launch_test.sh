#!/usr/bin/env bash
# The real application with the build's own settings, launched on a fresh
# home under Xvfb, must reach nothing outside this machine: every connection
# and name lookup it attempts from its start to its quit is traced (strace)
# and checked. First the tracer proves it sees a connection made on purpose,
# to a closed loopback port.
#
# The program takes its data root from the user database's home, so the
# launch runs in a mount namespace of its own with a scratch folder mounted
# over that home: the user's real library is never touched. Where the machine
# refuses a namespace the test says why and is skipped (status 77).
#
#   offline_launch_test.sh <korvello> <ui tools folder> <connection_trace.py>
set -euo pipefail
korvello=$1 tools=$2 reader=$3
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "offline_launch_test: skipped: $*"; exit 77; }
source "$here/../../../tools/testing/refusals.sh"
skip_unless_session_bus

if [[ ${KORVELLO_OFFLINE_LAUNCH_INSIDE:-} != 1 ]]; then
  command -v strace >/dev/null || skip "strace is not installed"
  if [[ $(id -u) -eq 0 ]]; then
    namespace=(unshare --mount --propagation private)
  else
    namespace=(unshare --user --map-current-user --mount --propagation private)
  fi
  "${namespace[@]}" true 2>/dev/null || skip "this machine refuses a private mount namespace (${namespace[*]})"
  KORVELLO_OFFLINE_LAUNCH_INSIDE=1 exec "${namespace[@]}" "$0" "$@"
fi

scratch=$(mktemp -d -t korvello-offline-launch.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
trace() { strace -f -qq --seccomp-bpf -e trace=connect,sendto,sendmsg,sendmmsg,openat -e signal=none -o "$@"; }

# 1. The tracer and the reader see a connection to a closed loopback port.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
trace "$scratch/probe.trace" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || true
/usr/bin/python3 "$reader" --expect "127.0.0.1:$port" "$scratch/probe.trace"

# 2. A fresh home in place of the user's, for this namespace only.
home=$(getent passwd "$(id -u)" | cut -d: -f6)
[[ -n $home && -d $home ]] || skip "the user database names no existing home folder"
mkdir -m 700 "$scratch/home" "$scratch/runtime"
# The checkout and its build may lie inside that home, which the fresh one
# hides: the program and these scripts are reached through a read-only view
# of the real home taken first (read-only, so that removing the scratch
# folder can never reach into it).
real_home="$scratch/real-home"
mkdir "$real_home"
{ mount --bind "$home" "$real_home" && mount -o remount,bind,ro "$real_home"; } ||
  skip "the home folder cannot be viewed read-only in the namespace"
trap 'umount "$real_home" 2>/dev/null; rm -rf "$scratch"' EXIT
outside_home() { # outside_home <path>: the path, reached past the fresh home
  local path
  path=$(readlink -f "$1")
  case $path in
    "$home"/*) printf '%s\n' "$real_home/${path#"$home"/}" ;;
    *) printf '%s\n' "$path" ;;
  esac
}
korvello=$(outside_home "$korvello") tools=$(outside_home "$tools") reader=$(outside_home "$reader")
here=$(outside_home "$here")
mount --bind "$scratch/home" "$home" || skip "the home folder cannot be replaced in the namespace"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$scratch/runtime
export LANG=C.UTF-8 LANGUAGE=en KORVELLO_LOG_LEVEL=debug KORVELLO_UI_TOOLS=$tools
unset PULSE_SERVER KORVELLO_BACKGROUND_PROBE

"$tools/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 korvello=$2 here=$3
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  strace -f -qq --seccomp-bpf -e trace=connect,sendto,sendmsg,sendmmsg,openat -e signal=none \
    -o "$scratch/launch.trace" "$korvello" >"$scratch/app.log" 2>&1 & tracer=$!
  /usr/bin/python3 "$here/offline_launch_walk.py" "$scratch/app.log"
  status=$?
  # The quit goes through the program'"'"'s own termination path.
  for _ in $(seq 100); do app=$(pgrep -P "$tracer" -x korvello) && break; sleep 0.05; done
  [[ -n ${app:-} ]] && kill -TERM "$app"
  wait "$tracer"
  kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null
  [[ $status -eq 0 ]] || grep -a "^\[" "$scratch/app.log"
  exit $status
' _ "$scratch" "$korvello" "$here"

# 3. Nothing but loopback and local sockets, and no name lookup.
/usr/bin/python3 "$reader" "$scratch/launch.trace"
echo "offline_launch_test: $(grep -c -E ' (connect|sendto|sendmsg|sendmmsg)\(' "$scratch/launch.trace") traced network calls, none outside this machine"
