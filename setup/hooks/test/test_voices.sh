#!/usr/bin/env bash
# Installs the speech synthesizer that speaks the natural test voices (the
# piper voices that real_models.sh fetches) into .deps/voices-venv, a virtual
# environment of Debian's python3, from the pinned wheels of
# setup/test_voices.requirements.txt (pip --require-hashes, wheels only). The
# tests run it offline. An environment made from the same requirements file
# that still imports the synthesizer is kept.
set -euo pipefail
setup_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=setup/lib.sh
source "$setup_dir/lib.sh"
venv="$(dirname "$setup_dir")/.deps/voices-venv"
requirements="$setup_dir/test_voices.requirements.txt"

require /usr/bin/python3 python3 sha256sum coreutils
/usr/bin/python3 -c 'import venv, ensurepip' 2>/dev/null ||
  setup_fail "Debian's python3 cannot make virtual environments: install the Debian package python3-venv (apt-get install python3-venv)"

want=$(sha256sum "$requirements" | cut -d' ' -f1)
stamp="$venv/.requirements.sha256"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] &&
  "$venv/bin/python" -c 'import piper, onnxruntime' 2>/dev/null; then
  exit 0
fi
echo "test_voices: installing the speech synthesizer into $venv"
rm -rf "$venv"
/usr/bin/python3 -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --no-input --disable-pip-version-check \
  --require-hashes --only-binary=:all: -r "$requirements" ||
  { rm -rf "$venv"; setup_fail "test_voices: cannot install the pinned synthesizer from $requirements"; }
echo "$want" >"$stamp"
