#!/usr/bin/env bash
# Runs the keychain's secret-service test program on a private session bus.
# Usage: run_with_secret_service.sh service|memory <test program>
#   service: gnome-keyring serves "org.freedesktop.secrets" on the bus,
#            unlocked with a password given on standard input;
#   memory:  the bus has no service directories, so nothing can provide one.
# HOME, the XDG folders and the runtime folder are private to the run, so
# the user's own keyring is never touched.
set -euo pipefail
source "$(dirname "$0")/../../../tools/testing/refusals.sh"
skip_unless_session_bus
mode=$1
program=$2
scratch=$(mktemp -d)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

case "$mode" in
  service)
    # Inside the bus: the keyring first, then the program once the name is
    # owned. The keyring leaves with the bus; its pid is ended explicitly too.
    "$private_session_bus" bash -c '
      set -euo pipefail
      printf "korvello-test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$XDG_RUNTIME_DIR/keyring.out" 2>"$XDG_RUNTIME_DIR/keyring.err" &
      keyring=$!
      trap "kill $keyring 2>/dev/null || true; wait $keyring 2>/dev/null || true" EXIT
      gdbus wait --session --timeout 20 org.freedesktop.secrets
      KORVELLO_SECRET_SERVICE_EXPECTED=service "$0"
    ' "$program"
    ;;
  memory)
    "$private_session_bus" --no-services env KORVELLO_SECRET_SERVICE_EXPECTED=memory "$program"
    ;;
  *)
    echo "usage: $0 service|memory <program>" >&2
    exit 2
    ;;
esac
