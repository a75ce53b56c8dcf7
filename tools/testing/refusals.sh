# Sourced by the test scripts: what a machine may refuse a test (a session
# bus of its own) is checked first, and a refusal ends the test as skipped
# with the machine's reason (exit 77, the tests' SKIP_RETURN_CODE) instead of
# failing it. A command that is not installed is no refusal: the test goes
# on and fails where it needs it, naming what is missing.

skip_unless_session_bus() {
  command -v dbus-run-session >/dev/null || return 0
  local reason
  if ! reason=$(dbus-run-session -- true 2>&1); then
    echo "skipped: this machine runs no private session bus (${reason:-dbus-run-session failed})"
    exit 77
  fi
}
