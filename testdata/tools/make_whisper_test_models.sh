#!/usr/bin/env bash
# Makes the tiny random-weight Whisper models of every file type, a test signal
# and the numpy reference outputs for the whisper tests: make_whisper_test_models.sh <python> <out dir>
set -euo pipefail
python=$1
out=$2
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
"$python" -c "
import numpy as np
t = np.arange(16000 * 20) / 16000.0
x = 0.3 * np.sin(2 * np.pi * (200 + 50 * t) * t) + 0.05 * np.random.default_rng(3).standard_normal(t.size)
x.astype('<f4').tofile('$out/audio.f32')"
for type in f32 f16 q8_0 q5_0; do
  (cd "$tools" && "$python" make_whisper_model.py --size tiny --type "$type" "$out/tiny-$type.bin" &&
     "$python" whisper_reference.py "$out/tiny-$type.bin" "$out/audio.f32" "$out/$type") &
done
# The v3 layout (128 mel bins, 100 languages) at a small size.
(cd "$tools" && "$python" make_whisper_model.py --size tiny-v3 --type f16 "$out/tiny-v3-f16.bin" &&
   "$python" whisper_reference.py "$out/tiny-v3-f16.bin" "$out/audio.f32" "$out/v3-f16") &
wait
touch "$out/stamp"
