#!/usr/bin/env bash
# Fetches openai/whisper-large-v3-turbo from huggingface.co (main branch),
# pinned by the digests below, into .deps/models/whisper-large-v3-turbo/ and
# converts it into .deps/models/ggml-large-v3-turbo.bin for the live-pace
# benchmark. It is 1.6 GB, so the test set-up does not fetch it. HF_ENDPOINT,
# when set, replaces huggingface.co.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
models=$root/.deps/models
checkpoint=$models/whisper-large-v3-turbo
out=$models/ggml-large-v3-turbo.bin
endpoint=${HF_ENDPOINT:-https://huggingface.co}
timeout=${HF_HUB_DOWNLOAD_TIMEOUT:-60}

mkdir -p "$checkpoint"
while read -r want file; do
  dest=$checkpoint/$file
  if [ -f "$dest" ] && [ "$(sha256sum "$dest" | cut -d' ' -f1)" = "$want" ]; then continue; fi
  echo "real_turbo_model: fetching $file"
  curl -fsSL --retry 3 --connect-timeout "$timeout" --speed-limit 1 --speed-time "$timeout" \
    -o "$dest.part" "$endpoint/openai/whisper-large-v3-turbo/resolve/main/$file"
  got=$(sha256sum "$dest.part" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    rm -f "$dest.part"
    echo "real_turbo_model: $file has SHA-256 $got, not the pinned $want" >&2
    exit 1
  fi
  mv "$dest.part" "$dest"
done <<'PINS'
c5b526b3e3cd64cd8940dabb45e8ba726629e22d8ed389c29b552f9140daf04a config.json
e2aa043ef015641d363d8288e7c241c85e36a5c761fb303598e0710233344387 vocab.json
542566a422ae4f3fd23f1ba11add198fca01bbf82e66e6a2857b3f608b1eb9d1 model.safetensors
PINS

converter=$root/tools/whisper_ggml/convert_safetensors_to_ggml.py
if [ ! -f "$out" ] || [ "$checkpoint/model.safetensors" -nt "$out" ] || [ "$converter" -nt "$out" ]; then
  echo "real_turbo_model: converting into $out"
  /usr/bin/python3 "$converter" "$checkpoint" "$out.part"
  mv "$out.part" "$out"
fi
echo "$out"
