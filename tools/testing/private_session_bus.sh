#!/usr/bin/env bash
# Runs a command on a private session bus (dbus-run-session) whose socket
# lies in a folder of its own in the temporary folder ($TMPDIR), removed when
# the command ends. The system's session configuration puts the socket in
# /tmp, where a bus that is killed leaves it behind; the test command removes
# its own temporary folder whatever ends its tests.
#
#   private_session_bus.sh [--no-services] <command> [args...]
#   --no-services: the bus has no service directories, so a call to a name
#                  that nobody owns starts nothing.
set -euo pipefail
services='<standard_session_servicedirs/>'
if [[ ${1-} == --no-services ]]; then
  services=
  shift
fi
bus_dir=$(mktemp -d -t korvello-session-bus.XXXXXX)
trap 'rm -rf "$bus_dir"' EXIT

# A D-Bus address value: bytes other than the few that may stand as they are
# written as %XX, which also keeps it plain XML.
address_value() {
  local LC_ALL=C text=$1 value= c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [-0-9A-Za-z_/.]) value+=$c ;;
      *) value+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$value"
}

cat >"$bus_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$(address_value "$bus_dir")</listen>
  $services
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
status=0
dbus-run-session --config-file="$bus_dir/bus.conf" -- "$@" || status=$?
exit "$status"
