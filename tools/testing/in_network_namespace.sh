#!/usr/bin/env bash
# Runs a command in a network namespace of its own: through a user namespace
# (unshare -rn), or as root directly (unshare -n), which a chroot still
# allows when it refuses user namespaces. A machine that allows neither
# makes the test skipped with the reason (exit 77, the test's
# SKIP_RETURN_CODE); whatever the command does inside is its own result.
#
#   in_network_namespace.sh <command> [args...]
set -uo pipefail
if reason=$(unshare -rn true 2>&1); then
  exec unshare -rn "$@"
fi
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n "$@"
fi
echo "skipped: this machine makes no network namespace here (${reason:-unshare failed})"
exit 77
