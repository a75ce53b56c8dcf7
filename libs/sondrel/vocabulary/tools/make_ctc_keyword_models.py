#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the CTC keyword model sets, for tests:

    make_ctc_keyword_models.py <models directory> <tokenizer fixture directory>

makes one folder per variant (parakeet-ctc-110m-coreml, parakeet-ctc-0.6b-coreml),
each with "MelSpectrogram.mlmodelc" and "AudioEncoder.mlmodelc" (a folder
with "model.onnx" and the "coremldata.bin" marker) and copies of the
fixture's "tokenizer.json" and "vocab.json". The fixture's vocabulary count
is the blank; V = count + 1 classes.

The models turn token-coded audio into CTC scores with a hand-checkable
answer: a frame of 1277 samples at amplitude 0.01 (v + 1) reads as token v,
silence as the blank.

    MelSpectrogram  "audio" [1, 240000], "audio_length" i32 [1]
                    -> "melspectrogram_features" [1, 1, 188]: the mean of each
                       frame of the audio padded to 188 x 1277 samples,
                       "mel_length" i32 [1] = ceil(audio_length / 1277)
    AudioEncoder    "melspectrogram_features" [1, 1, 188], "mel_length" i32 [1],
                    "input_1" f16 [1, 1, 1, 1] (the last two unused)
                    -> "ctc_head_raw_output" [1, 188, V] = -2e5 (x - c_v)^2
                       with c_blank = 0 and c_v = 0.01 (v + 1)

A frame at c_v scores near 0 for token v and near -20 for its neighbours
after the log-softmax.

variants/ holds bundles whose interfaces deviate, each pairing with the
regular other model: front ends "MelAudioFloat16" ("audio" float16),
"MelAudioRank1" ("audio" [240000]), "MelFeaturesRank4" (features
[1, 1, 188, 1], with "EncoderFeaturesRank4" to read them), "MelNoFeatures"
(features under another name), "MelNoLength" (no "mel_length") and
"MelSilentZeroLength" ("mel_length" 0 on a silent window); encoders
"EncoderRank4" ([1, V, 1, 188]), "EncoderRank2" ([1, 2]),
"EncoderHeadOutputOnly" ("ctc_head_output"), "EncoderNoCtcOutput",
"EncoderFloat16" and "EncoderInt32" (the scores in those types).
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

WINDOW = 240000
HOP = 1277
FRAMES = 188  # ceil(240000 / 1277)
VARIANT_FOLDERS = ["parakeet-ctc-110m-coreml", "parakeet-ctc-0.6b-coreml"]


def mel(folder, audio_type=TensorProto.FLOAT, audio_shape=(1, WINDOW), features_rank=3,
        features_name="melspectrogram_features", length="ceil"):
    """length: "ceil" (ceil(audio_length / 1277)), "none" or "silent_zero"."""
    nodes = []
    audio = "audio"
    if audio_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", ["audio"], ["m_audio"], to=TensorProto.FLOAT))
        audio = "m_audio"
    features_shape = [1, 1, FRAMES] if features_rank == 3 else [1, 1, FRAMES, 1]
    nodes += [
        helper.make_node("Reshape", [audio, "m_flat_shape"], ["m_flat"]),
        helper.make_node("Pad", ["m_flat", "m_pads"], ["m_padded"]),
        helper.make_node("Reshape", ["m_padded", "m_frames_shape"], ["m_frames"]),
        helper.make_node("ReduceMean", ["m_frames"], ["m_means"], axes=[3], keepdims=0),
        helper.make_node("Reshape", ["m_means", "m_features_shape"], [features_name]),
    ]
    inits = [
        init("m_flat_shape", np.array([-1], dtype=np.int64)),
        init("m_pads", np.array([0, FRAMES * HOP - WINDOW], dtype=np.int64)),
        init("m_frames_shape", np.array([1, 1, FRAMES, HOP], dtype=np.int64)),
        init("m_features_shape", np.array(features_shape, dtype=np.int64)),
    ]
    outputs = [value(features_name, TensorProto.FLOAT, features_shape)]
    if length != "none":
        ceil_output = "mel_length" if length == "ceil" else "m_length"
        nodes += [helper.make_node("Add", ["audio_length", "m_round"], ["m_rounded"]),
                  helper.make_node("Div", ["m_rounded", "m_hop"], [ceil_output])]
        inits += [init("m_round", np.array([HOP - 1], dtype=np.int32)),
                  init("m_hop", np.array([HOP], dtype=np.int32))]
        if length == "silent_zero":
            nodes += [helper.make_node("Abs", ["m_flat"], ["m_magnitude"]),
                      helper.make_node("ReduceMax", ["m_magnitude"], ["m_peak"], keepdims=0),
                      helper.make_node("Greater", ["m_peak", "m_zero"], ["m_sounds"]),
                      helper.make_node("Cast", ["m_sounds"], ["m_gate"], to=TensorProto.INT32),
                      helper.make_node("Mul", ["m_length", "m_gate"], ["mel_length"])]
            inits.append(init("m_zero", np.array(0.0, dtype=np.float32)))
        outputs.append(value("mel_length", TensorProto.INT32, [1]))
    save(folder, helper.make_graph(
        nodes, "mel_spectrogram",
        [value("audio", audio_type, list(audio_shape)), value("audio_length", TensorProto.INT32, [1])],
        outputs, inits))


def encoder(folder, classes, layout="rank3", output="ctc_head_raw_output", output_type=TensorProto.FLOAT,
            features_rank=3):
    centres = np.array([0.01 * (v + 1) for v in range(classes - 1)] + [0.0], dtype=np.float32)
    nodes = [
        helper.make_node("Reshape", ["melspectrogram_features", "e_column_shape"], ["e_x"]),
        helper.make_node("Sub", ["e_x", "e_centres"], ["e_distance"]),
        helper.make_node("Mul", ["e_distance", "e_distance"], ["e_square"]),
        helper.make_node("Mul", ["e_square", "e_scale"], ["e_scores"]),
    ]
    inits = [
        init("e_column_shape", np.array([1, FRAMES, 1], dtype=np.int64)),
        init("e_centres", centres),
        init("e_scale", np.array(-2e5, dtype=np.float32)),
    ]
    scores, shape = "e_scores", [1, FRAMES, classes]
    if layout == "rank4":
        nodes += [helper.make_node("Transpose", ["e_scores"], ["e_by_class"], perm=[0, 2, 1]),
                  helper.make_node("Reshape", ["e_by_class", "e_rank4_shape"], ["e_rank4"])]
        inits.append(init("e_rank4_shape", np.array([1, classes, 1, FRAMES], dtype=np.int64)))
        scores, shape = "e_rank4", [1, classes, 1, FRAMES]
    elif layout == "rank2":
        nodes.append(helper.make_node("Slice", ["e_scores", "e_starts", "e_ends", "e_axes"], ["e_corner"]))
        nodes.append(helper.make_node("Reshape", ["e_corner", "e_rank2_shape"], ["e_rank2"]))
        inits += [init("e_starts", np.array([0, 0], dtype=np.int64)), init("e_ends", np.array([1, 2], dtype=np.int64)),
                  init("e_axes", np.array([1, 2], dtype=np.int64)),
                  init("e_rank2_shape", np.array([1, 2], dtype=np.int64))]
        scores, shape = "e_rank2", [1, 2]
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [scores], [output], to=output_type))
    else:
        nodes.append(helper.make_node("Identity", [scores], [output]))
    features_shape = [1, 1, FRAMES] if features_rank == 3 else [1, 1, FRAMES, 1]
    save(folder, helper.make_graph(
        nodes, "audio_encoder",
        [value("melspectrogram_features", TensorProto.FLOAT, features_shape),
         value("mel_length", TensorProto.INT32, [1]), value("input_1", TensorProto.FLOAT16, [1, 1, 1, 1])],
        [value(output, output_type, shape)], inits))


def main(root, fixture):
    with open(os.path.join(fixture, "vocab.json"), encoding="utf-8") as f:
        classes = len(json.load(f)) + 1
    for name in VARIANT_FOLDERS:
        folder = os.path.join(root, name)
        mel(os.path.join(folder, "MelSpectrogram.mlmodelc"))
        encoder(os.path.join(folder, "AudioEncoder.mlmodelc"), classes)
        for file in ("tokenizer.json", "vocab.json"):
            shutil.copyfile(os.path.join(fixture, file), os.path.join(folder, file))
    variants = os.path.join(root, "variants")

    def bundle(name):
        return os.path.join(variants, name + ".mlmodelc")

    mel(bundle("MelAudioFloat16"), audio_type=TensorProto.FLOAT16)
    mel(bundle("MelAudioRank1"), audio_shape=(WINDOW,))
    mel(bundle("MelFeaturesRank4"), features_rank=4)
    mel(bundle("MelNoFeatures"), features_name="mel_features")
    mel(bundle("MelNoLength"), length="none")
    mel(bundle("MelSilentZeroLength"), length="silent_zero")
    encoder(bundle("EncoderFeaturesRank4"), classes, features_rank=4)
    encoder(bundle("EncoderRank4"), classes, layout="rank4")
    encoder(bundle("EncoderRank2"), classes, layout="rank2")
    encoder(bundle("EncoderHeadOutputOnly"), classes, output="ctc_head_output")
    encoder(bundle("EncoderNoCtcOutput"), classes, output="encoder_output")
    encoder(bundle("EncoderFloat16"), classes, output_type=TensorProto.FLOAT16)
    encoder(bundle("EncoderInt32"), classes, output_type=TensorProto.INT32)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_ctc_keyword_models.py <models directory> <tokenizer fixture directory>")
    main(sys.argv[1], sys.argv[2])
