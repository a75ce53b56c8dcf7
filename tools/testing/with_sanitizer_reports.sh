#!/usr/bin/env bash
# Runs a test command whose programs carry the address sanitizer and fails it
# when any of them reported a fault, whatever the command's own status: a
# walk that stops its host at the end, or does not ask how it ended, would
# otherwise pass over a report. The reports go to a private folder (the
# sanitizer adds each process's id to the name) and are shown; a skipped
# test (77) without a report stays skipped.
#
#   with_sanitizer_reports.sh <command> [args...]
set -uo pipefail
reports=$(mktemp -d -t korvello-sanitizer.XXXXXX)
trap 'rm -rf "$reports"' EXIT
# The first fault ends the program; its own exits skip the leak check, so it
# is off. Faults of code without the sanitizer (a plain crash) are reported
# too.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=0:handle_segv=1:handle_sigbus=1:handle_abort=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
"$@"
status=$?
if compgen -G "$reports/asan.*" >/dev/null; then
  for report in "$reports"/asan.*; do
    echo "== $report"
    cat "$report"
  done
  echo "with_sanitizer_reports: a program of the test reported a fault"
  exit 1
fi
exit $status
