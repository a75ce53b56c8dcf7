#!/usr/bin/env bash
# On a new, minimal Debian 12 root made with debootstrap (nothing of this
# machine's packages in it), shows that:
#  - both profiles of the set-up script resolve from Debian's own packages,
#    Node.js 18 and npm among them;
#  - Debian 12's Node.js 18 and npm install the meeting server's pinned client
#    from its lock file, and, when the server's test programs are given, run
#    the client tests against them.
# Slow (several minutes, downloads from the Debian mirror and the npm
# registry): labelled fresh-root and left out of ./test.sh.
# Usage: fresh_root_test.sh <source root> <work dir> [<directory of korvello_mcp_test_host and korvello_mcp_fixture>]
set -euo pipefail
src=$1 work=$2 programs=${3:-}
# shellcheck source=setup/lib.sh
source "$src/setup/lib.sh"
require debootstrap debootstrap chroot coreutils
[ "$(id -u)" -eq 0 ] || setup_fail "the fresh-root test makes a root file system and must run as root"

mirror=$(debian_mirror | head -n1)
[ -n "$mirror" ] || setup_fail "no Debian mirror found in the apt sources"

# The minimal root is made once and kept in the work folder; every run
# starts from a fresh copy of it.
pristine="$work/pristine"
root="$work/root"
mkdir -p "$work"
if [ ! -f "$pristine/.korvello-debootstrapped" ]; then
  rm -rf "$pristine"
  echo "fresh-root: debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  touch "$pristine/.korvello-debootstrapped"
fi
rm -rf "$root"
cp -a "$pristine" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to Debian's (a network that
# inspects TLS needs its own) reach the new root's store with ca-certificates.
mkdir -p "$root/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
# What a booted system has: processes (and with them /dev/fd) and devices.
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
trap 'umount "$root/dev" 2>/dev/null; umount "$root/proc" 2>/dev/null' EXIT
cp -r "$src/setup" "$root/korvello-setup"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

if in_root sh -c 'command -v node || command -v npm'; then
  setup_fail "the new root already has Node.js"
fi
for profile in run test; do
  echo "fresh-root: resolving the $profile profile"
  plan=$(in_root bash /korvello-setup/setup.sh --resolve "$profile")
  for package in nodejs npm; do
    grep -q "^Inst $package " <<<"$plan" || setup_fail "the $profile profile does not install $package"
  done
  node=$(grep '^Inst nodejs ' <<<"$plan")
  [[ $node == "Inst nodejs (18."* ]] || setup_fail "expected Debian 12's Node.js 18: $node"
done

echo "fresh-root: Debian 12's Node.js and npm install the pinned client"
in_root apt-get install -y -qq --no-install-recommends nodejs npm ca-certificates >"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log"; exit 1; }
in_root node --version
mkdir "$root/sdk"
cp "$src"/meeting_server/tests/sdk/{package.json,package-lock.json,*.mjs} "$root/sdk/"
in_root sh -c 'cd /sdk && npm ci --no-audit --no-fund --loglevel=error --cafile=/etc/ssl/certs/ca-certificates.crt'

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
    in_root sh -c "cd /sdk && KORVELLO_MCP_HOST=/usr/local/bin/korvello_mcp_test_host \
      KORVELLO_MCP_FIXTURE=/usr/local/bin/korvello_mcp_fixture node --test $test.test.mjs"
  done
fi
echo "fresh-root: passed"
