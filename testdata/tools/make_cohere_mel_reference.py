#!/usr/bin/python3
"""Writes the reference spectrogram of the Cohere mel front end, computed in
double precision with numpy, for tests:

    make_cohere_mel_reference.py <output folder>

The audio is 0.2 s at 16 kHz (seeded): a chirp from 200 Hz to 3 kHz with a
little noise, then 0.05 s of silence. Settings: window 400 (symmetric Hann,
centred in a 512-point FFT), hop 160, 128 mel bands from 0 to 8000 Hz,
pre-emphasis 0.97, power 2, log guard 2^-24, normalisation epsilon 1e-5.
"reference.json" holds "audio" (float32 values), "mel" (128 rows) and
"validFrames"."""
import json
import os
import sys

import numpy as np

RATE, WIN, HOP, NFFT, MELS = 16000, 400, 160, 512, 128
PREEMPH, POWER, GUARD, EPS = 0.97, 2.0, 2.0 ** -24, 1e-5


def hz_to_mel(hz):
    return hz / 66.666664 if hz < 1000.0 else 15.0 + np.log(hz / 1000.0) / 0.068751775


def mel_to_hz(mel):
    return mel * 66.666664 if mel < 15.0 else 1000.0 * np.exp((mel - 15.0) * 0.068751775)


def filter_bank():
    bins = NFFT // 2 + 1
    freqs = np.arange(bins) * RATE / NFFT
    lo, hi = hz_to_mel(0.0), hz_to_mel(8000.0)
    edges = [mel_to_hz(lo + k * (hi - lo) / (MELS + 1)) for k in range(MELS + 2)]
    bank = np.zeros((MELS, bins))
    for i in range(MELS):
        left, centre, right = edges[i], edges[i + 1], edges[i + 2]
        for j, f in enumerate(freqs):
            if left <= f <= right:
                bank[i, j] = (right - f) / max(right - centre, 1e-10) if f > centre else (f - left) / max(centre - left, 1e-10)
        bank[i] *= 2.0 / (right - left) if right - left > 1e-10 else 2e10
    return bank


def main():
    rng = np.random.default_rng(7)
    t = np.arange(int(0.15 * RATE)) / RATE
    chirp = 0.4 * np.sin(2 * np.pi * (200 * t + (3000 - 200) / (2 * 0.15) * t * t))
    audio = np.concatenate([chirp + 0.01 * rng.standard_normal(t.size), np.zeros(int(0.05 * RATE))])
    audio = audio.astype(np.float32)
    x = audio.astype(np.float64)
    y = np.concatenate([[x[0]], x[1:] - PREEMPH * x[:-1]])
    padded = np.concatenate([np.zeros(NFFT // 2), y, np.zeros(NFFT // 2)])
    frames = (padded.size - NFFT) // HOP + 1
    window = 0.5 * (1 - np.cos(np.arange(WIN) * 2 * np.pi / (WIN - 1)))
    full = np.zeros(NFFT)
    full[(NFFT - WIN) // 2:(NFFT - WIN) // 2 + WIN] = window
    power = np.stack([np.abs(np.fft.rfft(padded[k * HOP:k * HOP + NFFT] * full)) ** POWER for k in range(frames)], axis=1)
    mel = np.log(filter_bank() @ power + GUARD)
    valid = x.size // HOP
    mean = mel[:, :valid].mean(axis=1, keepdims=True)
    std = mel[:, :valid].std(axis=1, ddof=1, keepdims=True)
    mel[:, :valid] = (mel[:, :valid] - mean) / (EPS + std)
    mel[:, valid:] = 0.0
    os.makedirs(sys.argv[1], exist_ok=True)
    with open(os.path.join(sys.argv[1], "reference.json"), "w") as f:
        json.dump({"audio": [float(v) for v in audio], "mel": [[round(float(v), 6) for v in row] for row in mel],
                   "validFrames": int(valid)}, f)


if __name__ == "__main__":
    main()
