#!/usr/bin/env bash
# The main thread's processor time of the real application in its first
# seconds over a library of many records: the program runs on a fresh home
# (a mount namespace of its own with a scratch folder over the home that the
# user database names, where it takes its data root from) under Xvfb with a
# private session bus, over a library that korvello_launch_library_writer
# lays out there; at the given second the main thread's and the whole
# process's user and system time are read from their stat files and the
# resident memory from its status file (also one second earlier, to show
# whether it still grows), and the program is asked to quit. It is then
# launched a second time over the same library, as it stands after the
# first, and measured the same way.
#
#   launch_main_thread.sh <korvello> <korvello_launch_library_writer> [records=10000] [seconds=10]
#
# With KORVELLO_LAUNCH_PERF set, perf records the first launch there (the
# figures are then not the program's alone). With KORVELLO_LAUNCH_LOG set,
# each launch's output is copied there, ".1" and ".2" appended.
# With KORVELLO_LAUNCH_CONNECTED=1 the library is open to the meeting-library
# server (its catalog lists no meeting yet).
# Prints one line per launch: "launch=L records=N seconds=S
# main_thread_cpu_s=X process_cpu_s=Y rss_mib=R rss_last_second_mib=G
# quit_error_lines=E", G being the growth of the resident memory over the
# last second and E the error lines the program logged, its quit included.
# The checkout and the build must not lie inside the home folder.
set -euo pipefail
korvello=$(readlink -f "$1") writer=$(readlink -f "$2") records=${3:-10000} seconds=${4:-10}
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../ui/tools

if [[ ${KORVELLO_LAUNCH_MEASURE_INSIDE:-} != 1 ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    namespace=(unshare --mount --propagation private)
  else
    namespace=(unshare --user --map-current-user --mount --propagation private)
  fi
  KORVELLO_LAUNCH_MEASURE_INSIDE=1 exec "${namespace[@]}" "$0" "$@"
fi

home=$(getent passwd "$(id -u)" | cut -d: -f6)
case $korvello/ in "$home"/*) echo "the program lies inside $home" >&2; exit 2 ;; esac
scratch=$(mktemp -d /tmp/korvello-launch-measure.XXXXXX)
chmod 700 "$scratch"
trap 'umount "$home" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
mount --bind "$scratch/home" "$home"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$scratch/runtime
export LANG=C.UTF-8 LANGUAGE=en KORVELLO_UI_TOOLS=$tools
unset PULSE_SERVER
"$writer" "$home/.local/share/Korvello" "$records" ${KORVELLO_LAUNCH_CONNECTED:+connected}

"$tools/with_private_display.sh" 1280x800x24 "$here/../tools/testing/private_session_bus.sh" bash -c '
  set -uo pipefail
  korvello=$1 seconds=$2 records=$3 log=$4
  ticks=$(getconf CLK_TCK)
  rss_kib() { awk "/^VmRSS:/ { print \$2 }" "/proc/$1/status"; }
  for launch in 1 2; do
    "$korvello" >"$log" 2>&1 & app=$!
    if [[ -n ${KORVELLO_LAUNCH_PERF:-} && $launch == 1 ]]; then
      perf record -q -F 2000 --call-graph dwarf,16384 -p "$app" -o "$KORVELLO_LAUNCH_PERF" 2>/dev/null & perf=$!
    fi
    sleep "$((seconds - 1))"
    rss_before=$(rss_kib "$app")
    sleep 1
    [[ -z ${perf:-} ]] || { kill -INT "$perf"; wait "$perf"; unset perf; }
    # Fields 14 and 15 (user, system) after the parenthesised command name.
    read -r main_user main_system < <(sed "s/.*) //" "/proc/$app/task/$app/stat" | cut -d" " -f12,13)
    read -r all_user all_system < <(sed "s/.*) //" "/proc/$app/stat" | cut -d" " -f12,13)
    rss=$(rss_kib "$app")
    kill -TERM "$app"
    wait "$app" 2>/dev/null
    errors=$(grep -c "\[error\]" "$log")
    [[ -z ${KORVELLO_LAUNCH_LOG:-} ]] || cp "$log" "$KORVELLO_LAUNCH_LOG.$launch"
    awk -v l="$launch" -v r="$records" -v s="$seconds" -v t="$ticks" -v mu="$main_user" -v ms="$main_system" \
        -v au="$all_user" -v as="$all_system" -v rss="$rss" -v before="$rss_before" -v e="$errors" \
        "BEGIN { printf \"launch=%d records=%d seconds=%d main_thread_cpu_s=%.2f process_cpu_s=%.2f rss_mib=%.1f rss_last_second_mib=%.1f quit_error_lines=%d\n\", l, r, s, (mu+ms)/t, (au+as)/t, rss/1024, (rss-before)/1024, e }"
  done
' _ "$korvello" "$seconds" "$records" "$scratch/app.log"
