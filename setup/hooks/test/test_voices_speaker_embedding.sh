#!/usr/bin/env bash
# Builds the test speaker embedding into
# .deps/models/speaker-test-embedding/model.onnx: the three piper voices
# (real_models.sh) speak tools/speaker_embedding/training_sentences.txt
# through the synthesizer of test_voices.sh, and
# tools/speaker_embedding/make_test_speaker_embedding.py fits on that speech,
# changed by sox into more voices, and on espeak-ng's voices speaking the
# same lines (43 voices), with the published PLDA parameters, a network in
# the published speaker embedding's interface that tells voices apart. It
# is built again only when one of its inputs changed (their digests, with
# the versions of sox and espeak-ng, in
# .deps/models/speaker-test-embedding/inputs.sha256); every run checks that
# no test meeting speaks a training line. The network built from today's
# inputs is committed (testdata/speaker-test-embedding, with the digest of
# its inputs) and taken as it is where the digests agree, which spares a
# fresh machine the three minutes of processor time that building it takes;
# the build gives the same bytes on every run.
set -euo pipefail
setup_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=setup/lib.sh
source "$setup_dir/lib.sh"
root=$(dirname "$setup_dir")
models="$root/.deps/models"
voices_python="$root/.deps/voices-venv/bin/python"
tools="$root/tools/speaker_embedding"
out="$models/speaker-test-embedding"
plda="$models/speaker-diarization-community-1/plda"
speaker="$root/tools/test_speech/speak_piper.py"

require /usr/bin/python3 python3 sha256sum coreutils sox sox espeak-ng espeak-ng
/usr/bin/python3 -c 'import numpy, onnx' 2>/dev/null ||
  setup_fail "Debian's python3 lacks numpy or onnx: install the Debian packages python3-numpy and python3-onnx"
# The test meetings: their scripts and the tests that speak their own.
meetings=("$root"/ui/tools/real_*_script.json "$root/transcription/whisper/testing/test_speech.cpp"
  "$root/libs/sondrel/diarization/offline/offline_diarizer_real_speech_test.cpp"
  "$root/transcription/whisper/held_out_voices_meeting_model_test.cpp")
unused=()
for file in "${meetings[@]}"; do unused+=(--unused-in "$file"); done
/usr/bin/python3 "$tools/make_test_speaker_embedding.py" --check-only "${unused[@]}"

declare -A voices=(
  [linda]=en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx
  [john]=en/en_US/john/medium/en_US-john-medium.onnx
  [cori]=en/en_GB/cori/high/en_GB-cori-high.onnx
)
inputs=("$tools/make_test_speaker_embedding.py" "$tools/training_sentences.txt" "$speaker"
  "$plda/plda.npz" "$plda/xvec_transform.npz" "$root/setup/test_voices.requirements.txt")
for name in linda john cori; do
  inputs+=("$models/piper-voices/${voices[$name]}" "$models/piper-voices/${voices[$name]}.json")
done
for input in "${inputs[@]}" "$voices_python"; do
  [ -e "$input" ] || setup_fail "test_voices_speaker_embedding: $input is missing (the hooks real_models.sh and test_voices.sh make it)"
done
want=$({
  for input in "${inputs[@]}"; do sha256sum "$input" | cut -d' ' -f1; done
  sox --version
  espeak-ng --version
} | sha256sum | cut -d' ' -f1)
if [ -f "$out/model.onnx" ] && [ -f "$out/inputs.sha256" ] && [ "$(cat "$out/inputs.sha256")" = "$want" ]; then
  exit 0
fi
committed="$root/testdata/speaker-test-embedding"
if [ -f "$committed/model.onnx" ] && [ "$(cat "$committed/inputs.sha256" 2>/dev/null)" = "$want" ]; then
  mkdir -p "$out"
  rm -f "$out/inputs.sha256"
  cp "$committed/model.onnx" "$out/model.onnx.new" && mv -f "$out/model.onnx.new" "$out/model.onnx" ||
    setup_fail "test_voices_speaker_embedding: could not copy $committed/model.onnx into $out"
  echo "$want" >"$out/inputs.sha256"
  echo "test_voices_speaker_embedding: took the committed test speaker embedding (built from the same inputs)"
  exit 0
fi
echo "test_voices_speaker_embedding: building the test speaker embedding into $out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The synthesizer runs on one thread: the three voices speak side by side.
speech=()
declare -A speaking=()
for name in linda john cori; do
  "$voices_python" "$speaker" "$models/piper-voices/${voices[$name]}" "$tools/training_sentences.txt" 0.3 "$work/$name.wav" &
  speaking[$name]=$!
  speech+=(--speech "$name=$work/$name.wav")
done
silent=()
for name in linda john cori; do
  wait "${speaking[$name]}" || silent+=("$name")
done
[ "${#silent[@]}" -eq 0 ] || setup_fail "test_voices_speaker_embedding: the voice ${silent[*]} did not speak"
mkdir -p "$out"
rm -f "$out/inputs.sha256"
# One BLAS thread: the fit's products are small, and a thread per core
# spinning beside them took twelve times its processor time for the same
# network.
OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$tools/make_test_speaker_embedding.py" "${speech[@]}" --transform "$plda/xvec_transform.npz" \
  --plda "$plda/plda.npz" "$out/model.onnx" ||
  setup_fail "test_voices_speaker_embedding: the test speaker embedding could not be built"
echo "$want" >"$out/inputs.sha256"
echo "test_voices_speaker_embedding: its inputs changed; commit $out/model.onnx and inputs.sha256 to $committed to spare the next fresh machines this build"
