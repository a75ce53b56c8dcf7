#!/usr/bin/python3
"""Writes a log-mel spectrogram model with the feature extractor's interface
for the audio benchmark, and its mel filter bank for the comparison run.

  make_log_mel_model.py <folder>
    <folder>/MelSpectrogram.mlmodelc/model.onnx
        "audio" float32 [480000] -> "melspectrogram_features" float16 [1, 80, 1, 3000]
    <folder>/mel_filters.f32
        80 x 201 float32, row per mel band

The graph frames the window with one Gather (400 samples every 160, the
start reflected, zeros after the end), applies a periodic Hann window and
the real DFT as one MatMul, sums the powers straight into the mel bands as a
second MatMul, and takes log10 clamped to 8 below the maximum, scaled as
(x + 4) / 4: the usual Whisper front end.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_MELS = 80
SAMPLES = 480000
FRAMES = 3000
BINS = N_FFT // 2 + 1


def hz_to_mel(hz):
    # The Slaney scale: linear below 1 kHz, logarithmic above.
    hz = np.asarray(hz, dtype=np.float64)
    f_sp = 200.0 / 3
    mel = hz / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(hz >= min_log_hz, min_log_mel + np.log(np.maximum(hz, 1e-10) / min_log_hz) / logstep, mel)


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    f_sp = 200.0 / 3
    hz = f_sp * mel
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(mel >= min_log_mel, min_log_hz * np.exp(logstep * (mel - min_log_mel)), hz)


def mel_filters():
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, BINS)
    mel_points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    widths = np.diff(mel_points)
    ramps = mel_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((N_MELS, BINS))
    for m in range(N_MELS):
        lower = -ramps[m] / widths[m]
        upper = ramps[m + 2] / widths[m + 1]
        weights[m] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_points[2:N_MELS + 2] - mel_points[:N_MELS]))[:, None]
    return weights.astype(np.float32)


def frame_indices():
    # Frame i is centred on sample i * HOP; index SAMPLES points at the zero tail.
    n = np.arange(FRAMES)[:, None] * HOP + np.arange(N_FFT)[None, :] - N_FFT // 2
    n = np.where(n < 0, -n, n)
    n = np.where(n >= SAMPLES, SAMPLES, n)
    return n.astype(np.int64)


def dft_matrix():
    k = np.arange(BINS)
    n = np.arange(N_FFT)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / N_FFT)
    angle = 2 * np.pi * np.outer(n, k) / N_FFT
    return np.concatenate([window[:, None] * np.cos(angle), -window[:, None] * np.sin(angle)], axis=1).astype(np.float32)


def main():
    folder = sys.argv[1]
    filters = mel_filters()
    os.makedirs(os.path.join(folder, "MelSpectrogram.mlmodelc"), exist_ok=True)
    filters.tofile(os.path.join(folder, "mel_filters.f32"))

    constants = [
        numpy_helper.from_array(np.zeros(N_FFT // 2, dtype=np.float32), "tail"),
        numpy_helper.from_array(frame_indices(), "indices"),
        numpy_helper.from_array(dft_matrix(), "dft"),
        numpy_helper.from_array(np.concatenate([filters.T, filters.T], axis=0), "mel"),
        numpy_helper.from_array(np.array(1e-10, dtype=np.float32), "floor"),
        numpy_helper.from_array(np.array(1 / np.log(10), dtype=np.float32), "toLog10"),
        numpy_helper.from_array(np.array(8, dtype=np.float32), "range"),
        numpy_helper.from_array(np.array(4, dtype=np.float32), "four"),
        numpy_helper.from_array(np.array(0.25, dtype=np.float32), "quarter"),
        numpy_helper.from_array(np.array([1, N_MELS, 1, FRAMES], dtype=np.int64), "shape"),
    ]
    nodes = [
        helper.make_node("Concat", ["audio", "tail"], ["padded"], axis=0),
        helper.make_node("Gather", ["padded", "indices"], ["frames"], axis=0),
        helper.make_node("MatMul", ["frames", "dft"], ["spectrum"]),
        helper.make_node("Mul", ["spectrum", "spectrum"], ["power"]),
        helper.make_node("MatMul", ["power", "mel"], ["bands"]),
        helper.make_node("Max", ["bands", "floor"], ["floored"]),
        helper.make_node("Log", ["floored"], ["ln"]),
        helper.make_node("Mul", ["ln", "toLog10"], ["log10"]),
        helper.make_node("ReduceMax", ["log10"], ["peak"], keepdims=0),
        helper.make_node("Sub", ["peak", "range"], ["lowest"]),
        helper.make_node("Max", ["log10", "lowest"], ["clamped"]),
        helper.make_node("Add", ["clamped", "four"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "quarter"], ["scaled"]),
        helper.make_node("Transpose", ["scaled"], ["byBand"], perm=[1, 0]),
        helper.make_node("Reshape", ["byBand", "shape"], ["features"]),
        helper.make_node("Cast", ["features"], ["melspectrogram_features"], to=TensorProto.FLOAT16),
    ]
    graph = helper.make_graph(
        nodes, "log_mel",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [SAMPLES])],
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT16, [1, N_MELS, 1, FRAMES])],
        constants)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="korvello-bench")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, "MelSpectrogram.mlmodelc", "model.onnx"))


if __name__ == "__main__":
    main()
