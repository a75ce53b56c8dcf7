#!/usr/bin/env bash
# Installs the reference that platform/whisper's real-model logits test
# compares the decoder with (tools/whisper_logits_reference): transformers'
# Whisper model on Debian's torch, in .deps/whisper-reference-venv, a virtual
# environment of Debian's python3 that sees Debian's packages, from the pinned
# wheels of tools/whisper_logits_reference/requirements.txt (pip
# --require-hashes, wheels only). The test runs it offline. An environment
# made from the same requirements file that still imports transformers'
# Whisper model is kept.
set -euo pipefail
setup_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=setup/lib.sh
source "$setup_dir/lib.sh"
root=$(dirname "$setup_dir")
venv="$root/.deps/whisper-reference-venv"
requirements="$root/tools/whisper_logits_reference/requirements.txt"

require /usr/bin/python3 python3 sha256sum coreutils
/usr/bin/python3 -c 'import venv, ensurepip' 2>/dev/null ||
  setup_fail "Debian's python3 cannot make virtual environments: install the Debian package python3-venv (apt-get install python3-venv)"
/usr/bin/python3 -c 'import torch, numpy' 2>/dev/null ||
  setup_fail "Debian's python3 lacks torch or numpy: install the Debian packages python3-torch and python3-numpy"

want=$(sha256sum "$requirements" | cut -d' ' -f1)
stamp="$venv/.requirements.sha256"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] &&
  "$venv/bin/python" -c 'from transformers import WhisperForConditionalGeneration' 2>/dev/null; then
  exit 0
fi
echo "whisper_logits_reference: installing transformers into $venv"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-input --disable-pip-version-check \
  --require-hashes --only-binary=:all: -r "$requirements" ||
  { rm -rf "$venv"; setup_fail "whisper_logits_reference: cannot install the pinned reference from $requirements"; }
echo "$want" >"$stamp"
