#!/usr/bin/env bash
# Fetches what the model runtime needs to build and run and Debian 12 does not
# package, into the repository's .deps/ folder (or the folder given as its
# argument, as the build's configuration gives it), only when missing:
#   .deps/onnxruntime/lib/libonnxruntime.so.1   from the npm package onnxruntime-node
#   .deps/onnxruntime/include/...               the C/C++ API headers of Debian's
#                                               libonnxruntime-dev (next release)
# Downloads are checked before use: the npm tarball against its pinned SHA-512
# integrity value, the .deb by apt's own signature check of the release files.
set -euo pipefail
setup_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=setup/lib.sh
source "$setup_dir/lib.sh"
root=$(dirname "$setup_dir")
deps="$root/.deps"
ort=${1:-"$deps/onnxruntime"}

ORT_NPM=onnxruntime-node@1.30.0
ORT_NPM_SHA512=twhs1C2C/BFkz1yc5OY0KIU2GUq6DURO7hD4bx5Q2Qy3nAMJwRXW8xU3NVczE29VA9lolLOYepoD8fjTGOfIqw==
ORT_DEB_SUITE=trixie

require uname coreutils mktemp coreutils install coreutils awk mawk find findutils

case "$(uname -m)" in
  x86_64) npm_arch=x64 ;;
  aarch64) npm_arch=arm64 ;;
  *) echo "onnxruntime hook: unsupported machine $(uname -m)" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$ort/lib/libonnxruntime.so.1" ]; then
  echo "onnxruntime hook: fetching the ONNX Runtime library ($ORT_NPM)"
  npm_fetch "$work" "$ORT_NPM" "$ORT_NPM_SHA512"
  mkdir -p "$ort/lib"
  install -m 0644 "$work/onnxruntime-node/package/bin/napi-v6/linux/$npm_arch/libonnxruntime.so.1" "$ort/lib/libonnxruntime.so.1.tmp"
  mv "$ort/lib/libonnxruntime.so.1.tmp" "$ort/lib/libonnxruntime.so.1"
fi

# The mirror is the one this machine already uses for Debian (debian_mirror);
# apt's private configuration below leaves the system's sources, lists and
# caches untouched.
if [ ! -f "$ort/include/onnxruntime_c_api.h" ]; then
  require apt-get apt dpkg-deb dpkg
  mirror=$(debian_mirror | head -n1)
  if [ -z "$mirror" ]; then
    echo "onnxruntime hook: no Debian mirror found in the apt sources" >&2
    exit 1
  fi
  echo "onnxruntime hook: fetching the ONNX Runtime headers (libonnxruntime-dev, $ORT_DEB_SUITE)"
  apt_root="$work/apt"
  mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/parts" "$apt_root/prefs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $ORT_DEB_SUITE main" >"$apt_root/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_root/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/parts"
    -o "Dir::Etc::Preferences=$apt_root/prefs/none"
    -o "Dir::Etc::PreferencesParts=$apt_root/prefs"
    -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::Cache=$apt_root/cache"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Get::List-Cleanup=0"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_opts[@]}" -qq update
  (cd "$work" && apt-get "${apt_opts[@]}" -qq download "libonnxruntime-dev")
  deb=$(ls "$work"/libonnxruntime-dev_*.deb)
  dpkg-deb -x "$deb" "$work/dev"
  header_dir=$(dirname "$(find "$work/dev" -name onnxruntime_c_api.h | head -n1)")
  mkdir -p "$ort/include.tmp"
  cp -r "$header_dir"/. "$ort/include.tmp/"
  rm -rf "$ort/include"
  mv "$ort/include.tmp" "$ort/include"
fi
