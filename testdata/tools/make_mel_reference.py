#!/usr/bin/python3
"""Makes the log-mel fixture, once, with Debian's python3 and numpy:

    make_mel_reference.py <testdata/sondrel/mel_reference>

The library's log-mel front end (Hann window, Slaney mel filter bank with area
normalization, natural logarithm with a floor) recomputed in double precision
with numpy.fft.rfft, on a seeded 0.2 s input: a chirp with noise and a silent
stretch. Every file is little-endian float64; README.md gives the layout.
"""
import os
import sys

import numpy as np

RATE = 16000
SAMPLES = 3200  # 0.2 s
SILENCE = (1600, 2400)


def make_input():
    rng = np.random.default_rng(20250114)
    t = np.arange(SAMPLES) / RATE
    # 200 Hz rising to 4 kHz over the 0.2 s.
    phase = 2 * np.pi * (200 * t + 0.5 * (3800 / 0.2) * t * t)
    audio = 0.5 * np.sin(phase) + 0.02 * rng.standard_normal(SAMPLES)
    audio[SILENCE[0]:SILENCE[1]] = 0.0
    # The C++ pipeline reads float32 samples: the reference starts from the same values.
    return audio.astype(np.float32).astype(np.float64)


def hann(length, periodic):
    if length == 0:
        return np.zeros(0)
    if length == 1 and not periodic:
        return np.ones(1)
    n = length if periodic else length - 1
    return (1 - np.cos(np.arange(length) * 6.283185 / n)) * 0.5


def hz_to_mel(f):
    return 15.000001 + np.log(f / 1000) / 0.068751775 if f >= 1000 else f / 66.666664


def mel_to_hz(m):
    return 1000 * np.exp((m - 15.000001) * 0.068751775) if m >= 15.000001 else m * 66.666664


def filterbank(n_mels, n_fft, rate):
    bins = n_fft // 2 + 1
    low, high = hz_to_mel(0.0), hz_to_mel(rate * 0.5)
    hz = [mel_to_hz(low + (high - low) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    freqs = rate * np.arange(bins) / n_fft
    bank = np.zeros((n_mels, bins))
    for i in range(n_mels):
        lower, centre, upper = hz[i], hz[i + 1], hz[i + 2]
        norm = 2 / (upper - lower)
        for k, f in enumerate(freqs):
            if lower <= f < centre:
                bank[i, k] = norm * (f - lower) / (centre - lower)
            elif centre <= f <= upper:
                bank[i, k] = norm * (upper - f) / (upper - centre)
    return bank


def log_floor(energy, floor, mode):
    return np.log(energy + floor) if mode == "additive" else np.log(np.where(energy <= floor, floor, energy))


def compute_flat(audio, last, n_mels, n_fft, hop, win, preemph, pad_to, floor, mode, periodic):
    """Center padding, mel-major [n_mels, numFrames]; frames beyond melLength are 0."""
    half = n_fft // 2
    padded_length = len(audio) + 2 * half
    frames = int((padded_length - win) / hop) + 1
    num_frames = ((frames - 1) // pad_to + 1) * pad_to
    padded = np.zeros(padded_length)
    emphasized = audio.copy()
    emphasized[0] = audio[0] - preemph * last
    emphasized[1:] = audio[1:] - preemph * audio[:-1]
    padded[half:half + len(audio)] = emphasized
    window = hann(win, periodic)
    bank = filterbank(n_mels, n_fft, RATE)
    offset = (n_fft - win) // 2
    out = np.zeros((n_mels, num_frames))
    for f in range(frames):
        frame = np.zeros(n_fft)
        start = f * hop + offset
        n = min(padded_length - start, win)
        if n > 0:
            frame[offset:offset + n] = padded[start:start + n] * window[:n]
        spectrum = np.fft.rfft(frame)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        out[:, f] = log_floor(bank @ power, floor, mode)
    return out, frames, num_frames


def compute_plain(audio, n_mels, n_fft, hop, win, floor, mode, periodic):
    """No pre-emphasis or padding, the window at the start of the frame: [n_mels, frames]."""
    frames = int((len(audio) - win) / hop) + 1
    window = hann(win, periodic)
    bank = filterbank(n_mels, n_fft, RATE)
    out = np.zeros((n_mels, frames))
    for f in range(frames):
        frame = np.zeros(n_fft)
        piece = audio[f * hop:f * hop + win]
        frame[:len(piece)] = piece * window[:len(piece)]
        spectrum = np.fft.rfft(frame)
        out[:, f] = log_floor(bank @ (spectrum.real ** 2 + spectrum.imag ** 2), floor, mode)
    return out, frames


def write(out, name, values):
    np.ascontiguousarray(values, dtype="<f8").tofile(os.path.join(out, name))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    audio = make_input()
    write(out, "input.f64", audio)
    # The streaming diarizer's front end, after a previous sample of 0.25.
    sortformer, frames1, _ = compute_flat(audio, 0.25, 128, 512, 160, 400, 0.97, 1, 2.0 ** -24, "additive", False)
    write(out, "sortformer_flat.f64", sortformer)
    eighty, frames2, padded2 = compute_flat(audio, 0.0, 80, 400, 160, 400, 0.0, 8, 1e-10, "clamped", True)
    write(out, "eighty_mels_flat.f64", eighty)
    plain, frames3 = compute_plain(audio, 128, 512, 160, 400, 2.0 ** -24, "additive", False)
    write(out, "sortformer_compute.f64", plain)
    print(frames1, frames2, padded2, frames3)


if __name__ == "__main__":
    main()
