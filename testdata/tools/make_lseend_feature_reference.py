#!/usr/bin/python3
"""Makes the LS-EEND feature fixture, once, with Debian's python3 and numpy:

    make_lseend_feature_reference.py <testdata/sondrel/lseend_features>

The LS-EEND feature pipeline recomputed in double precision: 8 kHz audio
framed as a centred transform (hop 80, FFT 256, periodic Hann window of 200
samples), 23 log-mel bands (the mel reference's filter bank) floored at
1e-10, times the float nearest below 1/ln 10, normalized by the running
mean of every band, and cut into model inputs of 105 frames (7 of left
context, 100 advanced per input). The input is drained as the pipeline does:
2,288 zeros, then zeros up to a whole second. README.md gives the layout.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_mel_reference as mel_reference  # noqa: E402

RATE, HOP, N_FFT, WIN, MELS = 8000, 80, 256, 200, 23
CONTEXT, CHUNK_FRAMES, INPUT_FRAMES, INPUTS = 7, 100, 105, 3
SAMPLES = 3 * RATE
SILENCE = (12000, 16000)
LOG10_SCALE = float(np.float32(0.43429446))


def make_input():
    rng = np.random.default_rng(20251219)
    t = np.arange(SAMPLES) / RATE
    # 100 Hz rising to 3.5 kHz over the 3 s.
    phase = 2 * np.pi * (100 * t + 0.5 * (3400 / 3.0) * t * t)
    audio = 0.5 * np.sin(phase) + 0.02 * rng.standard_normal(SAMPLES)
    audio[SILENCE[0]:SILENCE[1]] = 0.0
    return audio.astype(np.float32)


def drained(audio):
    """The audio as the pipeline holds it after draining, its left context first."""
    stream = np.concatenate([np.zeros(N_FFT // 2), audio.astype(np.float64), np.zeros(HOP * (CONTEXT + 2 * 10) + N_FFT // 2)])
    chunk = CHUNK_FRAMES * HOP
    pending = len(stream) - (N_FFT - HOP)
    return np.concatenate([stream, np.zeros((chunk - pending % chunk) % chunk)])


def model_inputs(audio):
    stream = drained(audio)
    frames = (len(stream) - N_FFT) // HOP + 1
    window = mel_reference.hann(WIN, True)
    bank = mel_reference.filterbank(MELS, N_FFT, RATE)
    offset = (N_FFT - WIN) // 2
    mean = np.zeros(MELS)
    normalized = [np.zeros(MELS)] * CONTEXT
    for m in range(frames):
        frame = np.zeros(N_FFT)
        frame[offset:offset + WIN] = stream[m * HOP + offset:m * HOP + offset + WIN] * window
        spectrum = np.fft.rfft(frame)
        energy = bank @ (spectrum.real ** 2 + spectrum.imag ** 2)
        x = np.log(np.maximum(energy, 1e-10)) * LOG10_SCALE
        mean = mean + (x - mean) / (m + 1)
        normalized.append(x - mean)
    normalized = np.array(normalized)
    return np.stack([normalized[CHUNK_FRAMES * k:CHUNK_FRAMES * k + INPUT_FRAMES] for k in range(INPUTS)])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    audio = make_input()
    audio.astype("<f4").tofile(os.path.join(out, "input.f32"))
    np.ascontiguousarray(model_inputs(audio), dtype="<f8").tofile(os.path.join(out, "inputs.f64"))


if __name__ == "__main__":
    main()
