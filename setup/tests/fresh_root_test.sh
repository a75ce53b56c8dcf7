#!/usr/bin/env bash
# On a new, minimal Debian 12 root made with debootstrap (nothing of this
# machine's packages in it), with a copy of the repository's tracked files in
# /root/korvello, shows that:
#  - both profiles of the set-up script resolve from Debian's own packages,
#    Node.js 18 and npm among them;
#  - ./run.sh, run there as root with no display, sets up, builds both
#    programs and shows the application's main window on the virtual display
#    it starts;
#  - Debian 12's Node.js 18 and npm 9 install every committed npm lock
#    through the set-up hooks that install it, the tokenizer reference's with
#    its local stand-in and not the registry package of that name, and, when
#    the server's test programs are given, run the client tests against them.
# Slow (about ten minutes on six cores, more on fewer; downloads from the
# Debian mirror and the npm registry): labelled fresh-root and left out of
# ./test.sh.
# Usage: fresh_root_test.sh <source root> <work dir> [<directory of korvello_mcp_test_host and korvello_mcp_fixture>]
#        fresh_root_test.sh --suite <source root> <work dir>
#   --suite runs ./test.sh in the new root instead (half an hour on six
#   cores) and exits with its status.
# KORVELLO_FRESH_ROOT_RUN_SECONDS (default 2400) limits how long ./run.sh may
# take to show the window, its set-up and cold build included.
set -euo pipefail
args=("$@")
suite=false
if [ "${1:-}" = "--suite" ]; then
  suite=true
  shift
fi
src=$1 work=$2 programs=${3:-}
run_seconds=${KORVELLO_FRESH_ROOT_RUN_SECONDS:-2400}
# shellcheck source=setup/lib.sh
source "$src/setup/lib.sh"
require debootstrap debootstrap git git mount mount unshare util-linux tar tar stat coreutils
[ "$(id -u)" -eq 0 ] || setup_fail "the fresh-root test makes a root file system and must run as root"
# What it mounts lives in a mount namespace of its own: this machine never
# sees it, and it goes when the run does, however the run ends.
if [ "${KORVELLO_FRESH_ROOT_NAMESPACE:-}" != 1 ]; then
  KORVELLO_FRESH_ROOT_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "${args[@]}"
fi

mirror=$(debian_mirror | head -n1)
[ -n "$mirror" ] || setup_fail "no Debian mirror found in the apt sources"

# The minimal root is made once and kept in the work folder; every run
# starts from a fresh copy of it (a suite run from one of its own, so that
# both can share the folder).
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
pristine="$work/pristine"
root="$work/root"
$suite && root="$work/suite-root"
if [ ! -f "$pristine/.korvello-debootstrapped" ]; then
  rm -rf "$pristine"
  echo "fresh-root: debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  touch "$pristine/.korvello-debootstrapped"
fi

mounts_in_root() { awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo; }
# The processes entered into the root (below) see it as their "/", so they
# are found by the identity of their root directory, not its path.
root_id() { stat -c %d:%i "$root" 2>/dev/null || true; }
any_alive() {
  local p
  for p; do kill -0 "$p" 2>/dev/null && return 0; done
  return 1
}
# The processes left in the root (Xvfb, the application, the suite's
# servers) hold its mounts; they are this script's own.
stop_root_processes() {
  local pids=() p signal id
  id=$(root_id)
  [ -n "$id" ] || return 0
  for signal in TERM KILL; do
    pids=()
    for p in /proc/[0-9]*; do
      [ "$(stat -L -c %d:%i "$p/root" 2>/dev/null)" = "$id" ] && pids+=("${p#/proc/}")
    done
    ((${#pids[@]})) || return 0
    kill -s "$signal" "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      any_alive "${pids[@]}" || break
      sleep 0.1
    done
  done
}
unmount_root() {
  stop_root_processes
  local m
  # Innermost first.
  for m in $(mounts_in_root | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}
# An earlier run's leftovers (its mounts were its own namespace's).
stop_root_processes
rm -rf "$root"
cp -a "$pristine" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to Debian's (a network that
# inspects TLS needs its own) reach the new root's store with ca-certificates.
mkdir -p "$root/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
# What a booted system has: a root that is a mount of its own (which
# pivot_root below and a test's private mount namespace need), processes
# (and with them /dev/fd), devices, terminals, shared memory (the sound
# server, X clients) and sysfs.
trap unmount_root EXIT
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

# The repository as a clone has it: its tracked files (as they are in the
# working tree), nothing built or fetched.
repo=/root/korvello
mkdir -p "$root$repo"
git -C "$src" ls-files -z |
  (cd "$src" && while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done) |
  tar -C "$src" --null -T - -cf - | tar -C "$root$repo" -xf -
# A command enters the root as its mount namespace's "/" (pivot_root), not
# by chroot: in a chroot the kernel refuses user namespaces, which some
# tests make (unshare -rn), so they would be skipped there.
mkdir "$root/.host"
enter='cd "$1" && shift && pivot_root . .host &&
  exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 /bin/sh -c '"'"'umount -l /.host && exec "$@"'"'"' sh "$@"'
in_root() { unshare --mount --propagation private /bin/sh -c "$enter" sh "$root" "$@"; }

if in_root sh -c 'command -v node || command -v npm'; then
  setup_fail "the new root already has Node.js"
fi

if $suite; then
  echo "fresh-root: ./test.sh in the new root"
  status=0
  in_root bash -c "cd $repo && ./test.sh" || status=$?
  echo "fresh-root: ./test.sh exited with $status"
  exit "$status"
fi

for profile in run test; do
  echo "fresh-root: resolving the $profile profile"
  plan=$(in_root bash "$repo/setup/setup.sh" --resolve "$profile")
  for package in nodejs npm; do
    grep -q "^Inst $package " <<<"$plan" || setup_fail "the $profile profile does not install $package"
  done
  node=$(grep '^Inst nodejs ' <<<"$plan")
  [[ $node == "Inst nodejs (18."* ]] || setup_fail "expected Debian 12's Node.js 18: $node"
done

# run.sh first, on the bare root, so that nothing installed for the checks
# below stands in for a package its set-up misses.
echo "fresh-root: ./run.sh sets up, builds and shows the window (at most $run_seconds s)"
run_log="$work/run.log"
# In a process group of its own (job control on for this one launch), so
# that it stops as one with Xvfb and the application.
set -m
in_root bash -c "cd $repo && exec ./run.sh" </dev/null >"$run_log" 2>&1 &
run=$!
set +m
trap 'kill -- -"$run" 2>/dev/null || true; unmount_root' EXIT
run_fail() {
  tail -n 30 "$run_log" >&2
  setup_fail "$* (run.sh's whole output: $run_log)"
}
deadline=$((SECONDS + run_seconds))
display=
until [ -n "$display" ]; do
  display=$(sed -n 's/.*runs on the virtual display \(:[0-9]*\),.*/\1/p' "$run_log" | head -n1)
  [ -n "$display" ] && break
  kill -0 "$run" 2>/dev/null || run_fail "run.sh ended before it started the application"
  ((SECONDS < deadline)) || run_fail "run.sh started no application within $run_seconds s"
  sleep 5
done
echo "fresh-root: run.sh built both programs and started the application on $display"
for program in korvello korvello-mcp; do
  [ -x "$root$repo/build/main/bin/$program" ] || run_fail "run.sh did not build build/main/bin/$program"
done
# The window is looked for with a tool of the test profile, installed only
# now that run.sh's set-up is done.
in_root apt-get install -y -qq --no-install-recommends xdotool >"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log"; exit 1; }
until in_root env DISPLAY="$display" xdotool search --onlyvisible --name '^Korvello$' >/dev/null 2>&1; do
  kill -0 "$run" 2>/dev/null || run_fail "run.sh ended before the main window was shown"
  ((SECONDS < deadline)) || run_fail "no mapped Korvello window on $display within $run_seconds s"
  sleep 1
done
echo "fresh-root: the main window is shown on $display"
kill -- -"$run"
wait "$run" 2>/dev/null || true

echo "fresh-root: Debian 12's Node.js and npm install every committed lock through its hook"
in_root node --version
in_root npm --version
# The packages of those hooks' lists first, as the set-up installs a
# profile's packages before its hooks (the tokenizer reference's also makes
# a Python environment).
hook_lists=("$src"/setup/packages/test/{tokenizer_reference,codex_cli,meeting_server_client}.txt)
mapfile -t hook_packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${hook_lists[@]}" | grep -v '^$' | sort -u)
in_root apt-get install -y -qq --no-install-recommends "${hook_packages[@]}" >>"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log"; exit 1; }
for hook in tokenizer_reference codex_cli meeting_server_sdk; do
  in_root bash "$repo/setup/hooks/test/$hook.sh"
done
for dir in tools/tokenizer_reference tools/codex_cli meeting_server/tests/sdk; do
  [ -f "$root$repo/$dir/node_modules/.package-lock.json" ] || setup_fail "npm ci installed nothing in $dir"
  # npm's own check of the installed tree against the lock and the manifests.
  in_root sh -c "cd $repo/$dir && npm ls --all >/dev/null" || setup_fail "the tree npm installed in $dir is not the locked one"
done
# Every copy of the tokenizer code's package name in the tree must be the
# stand-in (a copy, as the lock records), none the registry package.
tokenizer_modules="$root$repo/tools/tokenizer_reference/node_modules"
stand_ins=$(find "$tokenizer_modules" -path '*/@lenml/tokenizers' \( -type d -o -type l \))
[ "$stand_ins" = "$tokenizer_modules/@lenml/tokenizers" ] ||
  setup_fail "expected one @lenml/tokenizers, the stand-in, in tools/tokenizer_reference; found: ${stand_ins:-none}"
[ ! -L "$tokenizer_modules/@lenml/tokenizers" ] || setup_fail "npm linked the tokenizer stand-in instead of copying it"
in_root node -e '
  const p = require(process.argv[1]);
  if (p.private !== true || !String(p.description).startsWith("Stands in for")) {
    console.error("not the stand-in: " + JSON.stringify(p));
    process.exit(1);
  }' "$repo/tools/tokenizer_reference/node_modules/@lenml/tokenizers/package.json" ||
  setup_fail "tools/tokenizer_reference installed the registry's @lenml/tokenizers, not its stand-in"

if [ -n "$programs" ]; then
  echo "fresh-root: the client tests on Node.js 18"
  # The libraries the server's programs link, from the new root's own packages.
  mapfile -t libraries < <(ldd "$programs/korvello_mcp_test_host" "$programs/korvello_mcp_fixture" |
    awk '$3 ~ /^\// { print $3 }' | sort -u)
  mapfile -t packages < <(for library in "${libraries[@]}"; do
    dpkg -S "$(readlink -f "$library")" 2>/dev/null || dpkg -S "$library"
  done | cut -d: -f1 | sort -u)
  in_root apt-get install -y -qq --no-install-recommends "${packages[@]}" >>"$work/apt.log" 2>&1 ||
    { tail -20 "$work/apt.log"; exit 1; }
  cp "$programs/korvello_mcp_test_host" "$programs/korvello_mcp_fixture" "$root/usr/local/bin/"
  for test in sdk_client workflow_client; do
    in_root sh -c "cd $repo/meeting_server/tests/sdk && KORVELLO_MCP_HOST=/usr/local/bin/korvello_mcp_test_host \
      KORVELLO_MCP_FIXTURE=/usr/local/bin/korvello_mcp_fixture node --test $test.test.mjs"
  done
fi
echo "fresh-root: passed"
