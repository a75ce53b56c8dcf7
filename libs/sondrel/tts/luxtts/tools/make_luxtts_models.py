#!/usr/bin/python3
"""Writes random-weight stand-ins of the LuxTTS models, for tests:

    make_luxtts_models.py <models directory>

Laid out as the cache: <dir>/luxtts/ with "gpu/" and "ane/" (the same
seeded weights), each holding "TextEncoder.mlmodelc" and "FmDecoder.mlmodelc",
then "vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc",
"tokens.txt" and "config.json" ("{}"). Each ".mlmodelc" holds "model.onnx"
and the "coremldata.bin" marker.

    TextEncoder   "tokens" i32 [1, 256], "padding_mask" f32 [1, 256]
                  -> "token_embeds" f32 [1, 256, 100]: a seeded [V, 100] row
                     per id (clipped into the table), zero where padded
    FmDecoder     "t" f32 [1], "x", "text_condition", "speech_condition"
                  f32 [1, 1024, 100], "guidance_scale" f32 [1],
                  "padding_mask" f32 [1, 1024]
                  -> "v" f32 [1, 1024, 100]: tanh of a per-frame mix of the
                     three, zero where padded
    Vocoder<B>    "mel" f32 [1, 100, B] -> "audio" f32 [1, 512 B]: each mel
                  column mapped to 512 samples in (-0.5, 0.5)

"tokens.txt" gives each distinct scalar of the shared phoneme symbol table
(read from the StyleTTS2 front end's header) its last position there, so
"_" is 0 and the apostrophe 176."""
import os
import re
import sys

import numpy as np
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
TOKENS, FRAMES, DIM, HOP = 256, 1024, 100, 512
BUCKETS = (282, 555)
VARIANTS = ("gpu", "ane")


def symbol_positions():
    """"_" and the punctuation, letters and IPA letters of the StyleTTS2 text
    cleaner, one scalar each, in order."""
    header = open(os.path.join(ROOT, "libs", "sondrel", "tts", "styletts2", "styletts2_phonemizer.h"),
                  encoding="utf-8").read()
    positions = ["_"]
    for name in ("punctuation", "letters", "ipaLetters"):
        body = re.search(r"\b" + name + r"\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", header).group(1)
        for literal in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", body):
            text = re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), literal)
            positions.extend(text.replace('\\"', '"'))
    return positions


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def text_encoder(table):
    top = table.shape[0] - 1
    nodes = [node("Clip", ["tokens", "lowest", "highest"], ["ids"]),
             node("Gather", ["table", "ids"], ["rows"], axis=0),                 # [1, 256, 100]
             node("Sub", ["one", "padding_mask"], ["real"]),
             node("Unsqueeze", ["real", "last"], ["real3"]),
             node("Mul", ["rows", "real3"], ["token_embeds"])]
    inits = [init("table", table), init("lowest", np.array(0, np.int32)), init("highest", np.array(top, np.int32)),
             init("one", np.array(1.0, np.float32)), init("last", np.array([2], np.int64))]
    return helper.make_graph(nodes, "TextEncoder",
                             [value("tokens", I32, [1, TOKENS]), value("padding_mask", F32, [1, TOKENS])],
                             [value("token_embeds", F32, [1, TOKENS, DIM])], inits)


def fm_decoder(mix_x, mix_text, mix_speech, bias):
    nodes = [node("MatMul", ["x", "mix_x"], ["ax"]), node("MatMul", ["text_condition", "mix_text"], ["at"]),
             node("MatMul", ["speech_condition", "mix_speech"], ["as"]),
             node("Add", ["ax", "at"], ["s1"]), node("Add", ["s1", "as"], ["s2"]),
             node("Mul", ["t", "guidance_scale"], ["tg"]), node("Mul", ["bias", "tg"], ["tb"]),
             node("Add", ["s2", "tb"], ["s3"]), node("Tanh", ["s3"], ["mixed"]),
             node("Sub", ["one", "padding_mask"], ["real"]), node("Unsqueeze", ["real", "last"], ["real3"]),
             node("Mul", ["mixed", "real3"], ["v"])]
    inits = [init("mix_x", mix_x), init("mix_text", mix_text), init("mix_speech", mix_speech), init("bias", bias),
             init("one", np.array(1.0, np.float32)), init("last", np.array([2], np.int64))]
    frames = [value(name, F32, [1, FRAMES, DIM]) for name in ("x", "text_condition", "speech_condition")]
    inputs = [value("t", F32, [1])] + frames + [value("guidance_scale", F32, [1]),
                                               value("padding_mask", F32, [1, FRAMES])]
    return helper.make_graph(nodes, "FmDecoder", inputs, [value("v", F32, [1, FRAMES, DIM])], inits)


def vocoder(weights, bucket):
    nodes = [node("Transpose", ["mel"], ["columns"], perm=[0, 2, 1]),           # [1, B, 100]
             node("MatMul", ["columns", "weights"], ["frames"]),                # [1, B, 512]
             node("Tanh", ["frames"], ["bounded"]), node("Mul", ["bounded", "half"], ["scaled"]),
             node("Reshape", ["scaled", "row"], ["audio"])]
    inits = [init("weights", weights), init("half", np.array(0.49, np.float32)),
             init("row", np.array([1, -1], np.int64))]
    return helper.make_graph(nodes, f"Vocoder{bucket}", [value("mel", F32, [1, DIM, bucket])],
                             [value("audio", F32, [1, HOP * bucket])], inits)


def main():
    out = os.path.join(sys.argv[1], "luxtts")
    positions = symbol_positions()
    ids = {}
    for index, symbol in enumerate(positions):
        ids[symbol] = index
    rng = np.random.default_rng(20261219)
    table = rng.uniform(-1.0, 1.0, size=(len(positions), DIM)).astype(np.float32)
    mixes = [rng.uniform(-0.1, 0.1, size=(DIM, DIM)).astype(np.float32) for _ in range(3)]
    bias = rng.uniform(-0.1, 0.1, size=(DIM,)).astype(np.float32)
    weights = rng.uniform(-0.002, 0.002, size=(DIM, HOP)).astype(np.float32)
    for variant in VARIANTS:
        save(os.path.join(out, variant, "TextEncoder.mlmodelc"), text_encoder(table))
        save(os.path.join(out, variant, "FmDecoder.mlmodelc"), fm_decoder(*mixes, bias))
    for bucket in BUCKETS:
        save(os.path.join(out, "vocoder", f"Vocoder{bucket}.mlmodelc"), vocoder(weights, bucket))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        for symbol in sorted(ids, key=ids.get):
            f.write(f"{symbol}\t{ids[symbol]}\n")
    with open(os.path.join(out, "config.json"), "w", encoding="utf-8") as f:
        f.write("{}")


if __name__ == "__main__":
    main()
