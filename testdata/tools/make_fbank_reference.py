#!/usr/bin/python3
"""Makes the FBANK fixture, once, with Debian's python3-torchaudio:

    make_fbank_reference.py <testdata/fbank>

writes clip.wav (1.2 s of espeak-ng speech, leading silence trimmed, 16 kHz mono 16-bit) and
reference.npz: "features", the Kaldi filter bank of torchaudio with the
speaker embedding's options (80 bins, Hamming window, no dither) on the
samples scaled by 32768, each bin's mean over the frames subtracted.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
import torch
import torchaudio.compliance.kaldi as kaldi

RATE = 16000
SAMPLES = 19200


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "raw.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "160", "-w", raw, "Speaker embeddings need filter banks."],
                       check=True)
        # Leading silence trimmed: in near-silent frames float32 rounding of
        # the reference alone moves the log energies by more than the test allows.
        subprocess.run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", os.path.join(work, "clip.wav"),
                        "silence", "1", "0.02", "2%"], check=True)
        with wave.open(os.path.join(work, "clip.wav")) as w:
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    pcm = pcm[:SAMPLES]
    with wave.open(os.path.join(out, "clip.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.astype("<i2").tobytes())
    waveform = torch.from_numpy(pcm.astype(np.float32) / 32768.0).unsqueeze(0) * 32768.0
    features = kaldi.fbank(waveform, num_mel_bins=80, frame_length=25, frame_shift=10, dither=0.0,
                           window_type="hamming", sample_frequency=RATE, low_freq=20.0, high_freq=0.0,
                           snip_edges=True, energy_floor=0.0)
    features = features - features.mean(dim=0, keepdim=True)
    np.savez_compressed(os.path.join(out, "reference.npz"), features=features.numpy().astype("<f4"))
    print(features.shape)


if __name__ == "__main__":
    main()
