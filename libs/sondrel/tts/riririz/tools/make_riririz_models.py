#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the Riririz models, for tests:

    make_riririz_models.py <models directory>

Both variants, laid out as the cache: <dir>/riririz-v2-coreml/<variant>/
"encoder.mlmodelc" and "synthesizer_f<B>.mlmodelc" for the eight buckets,
each with "model.onnx" and the "coremldata.bin" marker. C is 192 (micro)
or 128 (nano); V = 178 symbol ids.

    encoder        "tokens" i32 [1, 512], "x_mask" f32 [1, 1, 512]
                   -> "m_p" f32 [1, C, 512]: a seeded row per token id in [-0.3, 0.3]
                      "logs_p" f16 [1, C, 512]: ln 0.05 everywhere
                      "logw" f64 [1, 1, 512]: ln(id mod 4 + 1.5), so a token lasts
                      2 to 5 frames at speed 1, never near an integer
    synthesizer_f<B>  "z_p" f32 [1, C, B], "y_mask" f32 [1, 1, B]
                   -> "audio" f32 [1, 256 B + 512]: 120 zeros, then "y_mask" and
                      "z_p" as received, then zeros

<dir>/riririz_tables.json holds, per variant, the channels and the "m_p"
rows by id, and the float16 value of "logs_p" and the "logw" table, so tests
read the inputs back from the samples."""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

F32, F16, F64, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.DOUBLE, TensorProto.INT32, TensorProto.INT64
TOKENS, SYMBOLS, HOP = 512, 178, 256
BUCKETS = (256, 384, 512, 640, 768, 896, 1024, 2048)
VARIANTS = {"micro": 192, "nano": 128}
LOGS = float(np.float16(np.log(0.05)))


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def encoder(means, logw):
    channels = means.shape[1]
    nodes = [node("Gather", ["means", "tokens"], ["rows"], axis=0),          # [1, 512, C]
             node("Transpose", ["rows"], ["m_p"], perm=[0, 2, 1]),            # [1, C, 512]
             node("Mul", ["m_p", "nought"], ["flat"]), node("Add", ["flat", "logs"], ["logs32"]),
             node("Cast", ["logs32"], ["logs_p"], to=F16),
             node("Gather", ["durations", "tokens"], ["w"], axis=0),          # [1, 512]
             node("Unsqueeze", ["w", "axis1"], ["logw"])]
    inits = [init("means", means), init("nought", np.array(0.0, np.float32)),
             init("logs", np.array(LOGS, np.float32)), init("durations", logw),
             init("axis1", np.array([1], np.int64))]
    graph = helper.make_graph(nodes, "encoder", [value("tokens", I32, [1, TOKENS]), value("x_mask", F32, [1, 1, TOKENS])],
                              [value("m_p", F32, [1, channels, TOKENS]), value("logs_p", F16, [1, channels, TOKENS]),
                               value("logw", F64, [1, 1, TOKENS])], inits)
    return graph


def synthesizer(channels, bucket):
    length = HOP * bucket + 512
    rest = length - 120 - bucket - channels * bucket
    nodes = [node("Reshape", ["y_mask", "row"], ["y"]), node("Reshape", ["z_p", "row"], ["z"]),
             node("Concat", ["y", "z"], ["yz"], axis=1),
             node("Pad", ["yz", "pads"], ["audio"], mode="constant")]
    inits = [init("row", np.array([1, -1], np.int64)), init("pads", np.array([0, 120, 0, rest], np.int64))]
    return helper.make_graph(nodes, f"synthesizer_f{bucket}",
                             [value("z_p", F32, [1, channels, bucket]), value("y_mask", F32, [1, 1, bucket])],
                             [value("audio", F32, [1, length])], inits)


def main():
    out = sys.argv[1]
    logw = np.log(np.arange(SYMBOLS) % 4 + 1.5).astype(np.float64)
    tables = {"logs_p": LOGS, "logw": logw.tolist()}
    for seed, (variant, channels) in enumerate(VARIANTS.items()):
        rng = np.random.default_rng(20261219 + seed)
        means = rng.uniform(-0.3, 0.3, size=(SYMBOLS, channels)).astype(np.float32)
        folder = os.path.join(out, "riririz-v2-coreml", variant)
        save(os.path.join(folder, "encoder.mlmodelc"), encoder(means, logw))
        for bucket in BUCKETS:
            save(os.path.join(folder, f"synthesizer_f{bucket}.mlmodelc"), synthesizer(channels, bucket))
        tables[variant] = {"channels": channels, "m_p": [[float(v) for v in row] for row in means]}
    with open(os.path.join(out, "riririz_tables.json"), "w") as f:
        json.dump(tables, f)


if __name__ == "__main__":
    main()
