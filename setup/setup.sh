#!/usr/bin/env bash
# Sets up a Debian 12 machine for Korvello in one of two profiles:
#
#   setup/setup.sh run    what building and running the two programs
#                         (korvello, korvello-mcp) needs; ./run.sh uses it
#   setup/setup.sh test   that, and the test tool chain: test frameworks, the
#                         Node client of the meeting server's tests, clang for
#                         fuzzing, the generators of test audio and models;
#                         ./test.sh uses it
#
# First every package of the profile is installed (setup/packages/*.txt for
# both profiles, setup/packages/test/*.txt for the test profile), then the
# hooks run (setup/hooks/*.sh, then setup/hooks/test/*.sh for the test
# profile), so a hook finds every command its lists provide. Idempotent and
# quick when everything is in place. A package counts as present when it is
# installed or provided by an installed package (another build of Node.js
# that provides npm, for example).
#
#   setup/setup.sh test build   only the packages and setup/hooks/*.sh: what
#                               building needs
#   setup/setup.sh test data    only setup/hooks/test/*.sh, after the former:
#                               the suite's models, voices and peers, which
#                               ./test.sh makes beside the build
#
#   setup/setup.sh --resolve run|test   asks apt to resolve the profile's
#                                       packages and installs nothing
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=setup/lib.sh
source "$here/lib.sh"

resolve_only=false
if [ "${1:-}" = "--resolve" ]; then
  resolve_only=true
  shift
fi
profile=${1:-} part=${2:-}
case "$profile:$part" in
  run:) lists=("$here"/packages/*.txt) hooks=("$here"/hooks/*.sh) ;;
  test:) lists=("$here"/packages/*.txt "$here"/packages/test/*.txt) hooks=("$here"/hooks/*.sh "$here"/hooks/test/*.sh) ;;
  test:build) lists=("$here"/packages/*.txt "$here"/packages/test/*.txt) hooks=("$here"/hooks/*.sh) ;;
  test:data) lists=() hooks=("$here"/hooks/test/*.sh) ;;
  *) setup_fail "usage: setup/setup.sh [--resolve] run|test, or setup/setup.sh test build|data" ;;
esac

$resolve_only && [ -n "$part" ] && setup_fail "usage: setup/setup.sh --resolve run|test"
require dpkg-query dpkg apt-get apt sed sed grep grep sort coreutils awk mawk

if ((${#lists[@]})); then
  mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

  if $resolve_only; then
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install --simulate --no-install-recommends "${wanted[@]}"
    exit 0
  fi

  # Installed packages and the names they provide.
  mapfile -t present < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
    awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, names, /, */)
                            for (i = 1; i <= n; i++) { sub(/ .*/, "", names[i]); if (names[i] != "") print names[i] } }' |
    sort -u)
  mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${present[@]}"))
  if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

for hook in "${hooks[@]}"; do
  [ -e "$hook" ] || continue
  bash "$hook"
done
