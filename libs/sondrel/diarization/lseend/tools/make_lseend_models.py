#!/usr/bin/python3
"""Writes a stand-in of the LS-EEND model with chosen weights at the real
feature names and shapes, for tests:

    make_lseend_models.py <models directory>

makes a ".mlmodelc" folder with "model.onnx" and the "coremldata.bin"
marker, its configuration in the metadata entry "config":

    <models directory>/counter/ls_eend_counter.mlmodelc

Inputs "features" [1, 105, 23], "enc_kv" [2, 1, 2, 8, 8], "enc_scale"
[2, 1], "enc_conv_cache" [2, 1, 3, 16], "cnn_window" [1, 16, 4], "dec_kv"
[2, 4, 2, 8, 8], "dec_scale" [2, 1] and "valid_mask" [10]; outputs "probs"
[1, 10, 4] and each state's "_new". Every state gains 1, except that the
two scales swap on the way (enc_scale_new = dec_scale + 1, dec_scale_new =
enc_scale + 1), so a state written before it is read shows; probs[r][s] =
valid_mask[r] x (1000 x old enc_kv[0] + 10 r + s + 1).
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

CONFIG = {
    "sample_rate": 8000, "hop_length": 80, "win_length": 200, "n_mels": 23, "chunk_size": 10, "subsampling": 10,
    "context_size": 7, "conv_delay": 2, "max_speakers": 4, "max_nspks": 4, "frame_duration_seconds": 0.1,
    "n_units": 16, "n_heads": 2, "enc_n_layers": 2, "dec_n_layers": 2, "conv_kernel_size": 3,
}
CHUNK, SPEAKERS = CONFIG["chunk_size"], CONFIG["max_speakers"]
MEL_FRAMES = (CHUNK - 1) * CONFIG["subsampling"] + 2 * CONFIG["context_size"] + 1  # 105
HEAD = CONFIG["n_units"] // CONFIG["n_heads"]
STATES = {
    "enc_kv": [CONFIG["enc_n_layers"], 1, CONFIG["n_heads"], HEAD, HEAD],
    "enc_scale": [CONFIG["enc_n_layers"], 1],
    "enc_conv_cache": [CONFIG["enc_n_layers"], 1, CONFIG["conv_kernel_size"], CONFIG["n_units"]],
    "cnn_window": [1, CONFIG["n_units"], 2 * CONFIG["conv_delay"]],
    "dec_kv": [CONFIG["dec_n_layers"], CONFIG["max_nspks"], CONFIG["n_heads"], HEAD, HEAD],
    "dec_scale": [CONFIG["dec_n_layers"], 1],
}


def inputs():
    return ([value("features", TensorProto.FLOAT, [1, MEL_FRAMES, CONFIG["n_mels"]])] +
            [value(name, TensorProto.FLOAT, shape) for name, shape in STATES.items()] +
            [value("valid_mask", TensorProto.FLOAT, [CHUNK])])


def outputs():
    return ([value("probs", TensorProto.FLOAT, [1, CHUNK, SPEAKERS])] +
            [value(name + "_new", TensorProto.FLOAT, shape) for name, shape in STATES.items()])


def counter():
    rows = np.arange(CHUNK, dtype=np.float32)[:, None]
    slots = np.arange(SPEAKERS, dtype=np.float32)[None, :]
    nodes = [
        helper.make_node("Reshape", ["enc_kv", "flat_shape"], ["enc_kv_flat"]),
        helper.make_node("Gather", ["enc_kv_flat", "first"], ["enc_kv_first"]),
        helper.make_node("Mul", ["enc_kv_first", "thousand"], ["scaled"]),
        helper.make_node("Add", ["scaled", "row_slot"], ["unmasked"]),
        helper.make_node("Reshape", ["valid_mask", "mask_shape"], ["mask"]),
        helper.make_node("Mul", ["unmasked", "mask"], ["probs"]),
    ]
    swapped = {"enc_scale": "dec_scale", "dec_scale": "enc_scale"}
    for name in STATES:
        nodes.append(helper.make_node("Add", [swapped.get(name, name), "one"], [name + "_new"]))
    inits = [
        init("flat_shape", np.array([-1], dtype=np.int64)),
        init("first", np.array(0, dtype=np.int64)),
        init("thousand", np.array(1000.0, dtype=np.float32)),
        init("row_slot", (10 * rows + slots + 1)[None, :, :].astype(np.float32)),
        init("mask_shape", np.array([1, CHUNK, 1], dtype=np.int64)),
        init("one", np.array(1.0, dtype=np.float32)),
    ]
    return helper.make_graph(nodes, "ls_eend_counter", inputs(), outputs(), inits)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_lseend_models.py <models directory>")
    root = sys.argv[1]
    save(os.path.join(root, "counter", "ls_eend_counter.mlmodelc"), counter(), {"config": json.dumps(CONFIG)})


if __name__ == "__main__":
    main()
