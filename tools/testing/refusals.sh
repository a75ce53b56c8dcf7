# Sourced by the test scripts: what a machine may refuse a test (a session
# bus of its own, which they start with `$private_session_bus`) is checked
# first, and a refusal ends the test as skipped with the machine's reason
# (exit 77, the tests' SKIP_RETURN_CODE) instead of failing it. A command that is not installed is no refusal: the test goes
# on and fails where it needs it, naming what is missing.

private_session_bus=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/private_session_bus.sh

skip_unless_session_bus() {
  command -v dbus-run-session >/dev/null || return 0
  local reason
  if ! reason=$("$private_session_bus" true 2>&1); then
    echo "skipped: this machine runs no private session bus (${reason:-dbus-run-session failed})"
    exit 77
  fi
}
