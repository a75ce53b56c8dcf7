#!/usr/bin/python3
"""Writes the CAM++ speaker embedder's two models with chosen weights at the
real feature names, for tests:

    make_campplus_models.py <models directory>

makes, each a ".mlmodelc" folder with "model.onnx" and the "coremldata.bin"
marker:

    <models directory>/campplus/CamPlusPreprocessor.mlmodelc
        "waveform" [1, N] -> "features" [1, 3, T]
    <models directory>/campplus/CamPlusPlus.mlmodelc
        "feats" [1, 3, T] -> "embedding" [1, 192]

The front end measures the power of 300, 1000 and 3000 Hz tones in
400-sample frames every 160 samples (T = (N - 400) / 160 + 1, so fewer than
400 samples fail in the runtime); the network takes the frame mean times a
fixed 3 x 192 matrix with orthonormal rows. One tone thus gives one
direction: two clips of one tone lie at cosine about 1, two tones near 0.
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import RATE, SPEAKER_TONES, init, pair_sum, save, tone_filters, value  # noqa: E402

KERNEL, HOP, BANDS, EMBEDDING = 400, 160, len(SPEAKER_TONES), 192


def projection():
    """Three orthonormal rows of 192 values, fixed by the seed."""
    q, _ = np.linalg.qr(np.random.default_rng(192).standard_normal((EMBEDDING, BANDS)))
    return np.ascontiguousarray(q.T).astype(np.float32)


def preprocessor():
    nodes = [
        helper.make_node("Unsqueeze", ["waveform", "axis"], ["audio"]),
        helper.make_node("Conv", ["audio", "filters"], ["tones"], strides=[HOP]),
        helper.make_node("Mul", ["tones", "tones"], ["squares"]),
        helper.make_node("Conv", ["squares", "pairs"], ["features"]),
    ]
    inits = [init("axis", np.array([1], dtype=np.int64)), init("filters", tone_filters(SPEAKER_TONES, KERNEL)),
             init("pairs", pair_sum(BANDS))]
    return helper.make_graph(nodes, "campplus_preprocessor", [value("waveform", TensorProto.FLOAT, [1, "n"])],
                             [value("features", TensorProto.FLOAT, [1, BANDS, "t"])], inits)


def network():
    nodes = [
        helper.make_node("ReduceMean", ["feats"], ["mean"], axes=[2], keepdims=0),
        helper.make_node("MatMul", ["mean", "projection"], ["embedding"]),
    ]
    return helper.make_graph(nodes, "campplus", [value("feats", TensorProto.FLOAT, [1, BANDS, "t"])],
                             [value("embedding", TensorProto.FLOAT, [1, EMBEDDING])],
                             [init("projection", projection())])


def numpy_embedding(samples):
    """The two models in numpy: the unit-length embedding of 16 kHz samples."""
    filters = tone_filters(SPEAKER_TONES, KERNEL)[:, 0, :].astype(np.float64)
    scaled = np.asarray(samples, dtype=np.float64) * 32768.0
    frames = (len(scaled) - KERNEL) // HOP + 1
    windows = np.stack([scaled[i * HOP:i * HOP + KERNEL] for i in range(frames)])
    responses = windows @ filters.T
    power = (responses ** 2).reshape(frames, BANDS, 2).sum(axis=2)
    embedding = power.mean(axis=0) @ projection().astype(np.float64)
    return embedding / max(np.linalg.norm(embedding), 1e-9)


def check():
    t = np.arange(RATE) / RATE
    clips = {f: [0.5 * np.sin(2 * np.pi * f * t + phase) for phase in (0.0, 1.0)] for f in SPEAKER_TONES}
    embeddings = {f: [numpy_embedding(c) for c in pair] for f, pair in clips.items()}
    for f, (a, b) in embeddings.items():
        assert abs(np.linalg.norm(a) - 1) < 1e-6 and a.shape == (EMBEDDING,)
        assert a @ b >= 0.99, (f, a @ b)
    for f in SPEAKER_TONES:
        for g in SPEAKER_TONES:
            if f < g:
                cosine = embeddings[f][0] @ embeddings[g][0]
                assert cosine <= 0.05, (f, g, cosine)
    rows = projection()
    assert np.allclose(rows @ rows.T, np.eye(BANDS), atol=1e-6)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_campplus_models.py <models directory>")
    check()
    folder = os.path.join(sys.argv[1], "campplus")
    save(os.path.join(folder, "CamPlusPreprocessor.mlmodelc"), preprocessor())
    save(os.path.join(folder, "CamPlusPlus.mlmodelc"), network())


if __name__ == "__main__":
    main()
