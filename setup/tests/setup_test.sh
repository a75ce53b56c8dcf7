#!/usr/bin/env bash
# Checks of the set-up script that need no network and install nothing:
#  - every command a profile's scripts require comes from a package of that
#    profile's lists (or from a package every Debian system has), so no hook
#    waits for a package that nothing installs;
#  - a missing command stops the script with one line naming its package.
# Usage: setup_test.sh <source root>
set -uo pipefail
setup=$1/setup
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Packages of every Debian system (essential, or in every debootstrap root).
always="coreutils dpkg tar findutils sed grep bash apt mawk sudo"

listed() { # listed <profile>
  local lists=("$setup"/packages/*.txt)
  [ "$1" = test ] && lists+=("$setup"/packages/test/*.txt)
  cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}
required() { # required <profile>: "<command> <package>" lines of its scripts
  local scripts=("$setup"/setup.sh "$setup"/lib.sh "$setup"/hooks/*.sh)
  [ "$1" = test ] && scripts+=("$setup"/hooks/test/*.sh)
  grep -hE '^[[:space:]]*require( [^ ]+ [^ ]+)+[[:space:]]*$' "${scripts[@]}" |
    awk '{ for (i = 2; i < NF; i += 2) print $i, $(i + 1) }' | sort -u
}
for profile in run test; do
  packages=$(listed "$profile")
  pairs=$(required "$profile")
  [ -n "$pairs" ] || fail "$profile: found no required command"
  while read -r command package; do
    [ -n "$command" ] || continue
    if ! grep -qx "$package" <<<"$packages" && ! grep -qw "$package" <<<"$always"; then
      fail "$profile: '$command' needs the package $package, which no list of the profile installs"
    fi
  done <<<"$pairs"
done

# A missing command: one line on standard error that names the package.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
for tool in bash sed grep sort awk dirname cat comm id mkdir rm tr env; do
  ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
check_missing() { # check_missing <what> <expected package> <command...>
  local what=$1 package=$2
  shift 2
  local err status
  err=$(PATH="$scratch/bin" "$@" 2>&1 >/dev/null)
  status=$?
  [ "$status" -ne 0 ] || fail "$what: succeeded without its commands"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: expected one line, got: $err"
  grep -q "install the Debian package $package " <<<"$err" || fail "$what: the line does not name $package: $err"
}
check_missing "setup.sh without dpkg-query" dpkg "$scratch/bin/bash" "$setup/setup.sh" run
ln -s "$(command -v dpkg-query)" "$scratch/bin/dpkg-query"
check_missing "setup.sh without apt-get" apt "$scratch/bin/bash" "$setup/setup.sh" run
check_missing "the client hook without node" nodejs "$scratch/bin/bash" "$setup/hooks/test/meeting_server_sdk.sh"

if [ "$failures" -eq 0 ]; then
  echo "setup checks: all passed"
fi
exit $((failures > 0))
