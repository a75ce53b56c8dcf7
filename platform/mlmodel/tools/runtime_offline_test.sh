#!/usr/bin/env bash
# The model runtime reaches nothing outside this machine: predictions run
# for long enough that the runtime's own background reporting would have
# started (it waits some seconds after the first model), traced with
# strace, and every connection and name lookup is checked. Skipped (77)
# without strace.
#
#   runtime_offline_test.sh <model runtime test program> <connection_trace.py> [seconds]
set -uo pipefail
program=$1 reader=$2 seconds=${3:-25}
command -v strace >/dev/null || { echo "runtime_offline_test: skipped: strace is not installed"; exit 77; }
trace=$(mktemp -t korvello-runtime-trace.XXXXXX)
# The program is stopped, not ended: its temporary files go to a folder of
# this script's.
work=$(mktemp -d -t korvello-runtime-work.XXXXXX)
trap 'rm -rf "$trace" "$work"' EXIT
# On one processor: the runtime only has to be alive and predicting, and the
# loop would otherwise take every processor from the tests beside it.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
TMPDIR=$work timeout -s INT "$seconds" taskset -c "$cpu" strace -f -qq --seccomp-bpf -e trace=connect,sendto,sendmsg,sendmmsg,openat -e signal=none \
  -o "$trace" "$program" --gtest_filter='MLModelTest.ConcurrentPredictionsOnOneModel' --gtest_repeat=-1 >/dev/null 2>&1
/usr/bin/python3 "$reader" "$trace"
