#!/usr/bin/python3
"""Writes a stand-in of the LS-EEND model with chosen weights at the real
feature names and shapes, for tests:

    make_lseend_models.py <models directory>

makes a ".mlmodelc" folder with "model.onnx" and the "coremldata.bin"
marker, its configuration in the metadata entry "config":

    <models directory>/ls-eend/dih3/optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc
    <models directory>/counter/ls_eend_counter.mlmodelc

Inputs "features" [1, 105, 23], "enc_kv" [2, 1, 2, 8, 8], "enc_scale"
[2, 1], "enc_conv_cache" [2, 1, 3, 16], "cnn_window" [1, 16, 4], "dec_kv"
[2, 4, 2, 8, 8], "dec_scale" [2, 1] and "valid_mask" [10]; outputs "probs"
[1, 10, 4] and each state's "_new".

The tones model (at the hub's location of the dih3 bundle; its step is only
a name) hears tones of 300, 1000, 2000 and 3000 Hz as speakers 0 to 3:
output frame j of a chunk reads the normalized log10-mel frame in the middle
of its 100 ms (chunk-local frame 12 + 10 j) and gives each slot
sigmoid(GAIN x (band - THRESHOLD)) of its tone's band. Rows reach "probs"
two frames late, through the first two rows of "cnn_window", and are
multiplied by "valid_mask"; the other states gain 1. Measured: a tone's band
lies about 10.5 above the silent floor in log10 and a neighbour tone's
leakage about 2, so while silence has filled at least 40 % of the time so
far a threshold of 4 on the normalized value tells them apart.

In the counter model every state gains 1, except that the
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
import make_mel_reference as mel_reference  # noqa: E402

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


RATE, HOP, N_FFT, WIN, MELS = (CONFIG["sample_rate"], CONFIG["hop_length"], 256, CONFIG["win_length"],
                                CONFIG["n_mels"])
TONES = (300.0, 1000.0, 2000.0, 3000.0)
THRESHOLD, GAIN = 4.0, 6.0
LOG10_SCALE = np.float32(0.43429446)


def tone_bands():
    """The mel band each tone's FFT bin weighs most."""
    bank = mel_reference.filterbank(MELS, N_FFT, RATE)
    return [int(np.argmax(bank[:, int(round(f * N_FFT / RATE))])) for f in TONES]


def tones():
    bands = tone_bands()
    frames = [12 + 10 * j for j in range(CHUNK)]
    nodes = [
        helper.make_node("Gather", ["features", "frames"], ["middle"], axis=1),
        helper.make_node("Gather", ["middle", "bands"], ["levels"], axis=2),
        helper.make_node("Sub", ["levels", "threshold"], ["above"]),
        helper.make_node("Mul", ["above", "gain"], ["logits"]),
        helper.make_node("Sigmoid", ["logits"], ["scores"]),
        helper.make_node("Slice", ["cnn_window", "zero", "two", "axis1"], ["delayed"]),
        helper.make_node("Concat", ["delayed", "scores"], ["queue"], axis=1),
        helper.make_node("Slice", ["queue", "zero", "ten", "axis1"], ["rows"]),
        helper.make_node("Reshape", ["valid_mask", "mask_shape"], ["mask"]),
        helper.make_node("Mul", ["rows", "mask"], ["probs"]),
        helper.make_node("Slice", ["queue", "ten", "twelve", "axis1"], ["kept"]),
        helper.make_node("Slice", ["cnn_window", "two", "units", "axis1"], ["rest"]),
        helper.make_node("Add", ["rest", "one"], ["rest_new"]),
        helper.make_node("Concat", ["kept", "rest_new"], ["cnn_window_new"], axis=1),
    ]
    for name in STATES:
        if name != "cnn_window":
            nodes.append(helper.make_node("Add", [name, "one"], [name + "_new"]))
    inits = [
        init("frames", np.array(frames, dtype=np.int64)),
        init("bands", np.array(bands, dtype=np.int64)),
        init("threshold", np.array(THRESHOLD, dtype=np.float32)),
        init("gain", np.array(GAIN, dtype=np.float32)),
        init("zero", np.array([0], dtype=np.int64)),
        init("two", np.array([2], dtype=np.int64)),
        init("ten", np.array([10], dtype=np.int64)),
        init("twelve", np.array([12], dtype=np.int64)),
        init("units", np.array([CONFIG["n_units"]], dtype=np.int64)),
        init("axis1", np.array([1], dtype=np.int64)),
        init("mask_shape", np.array([1, CHUNK, 1], dtype=np.int64)),
        init("one", np.array(1.0, dtype=np.float32)),
    ]
    return helper.make_graph(nodes, "ls_eend_tones", inputs(), outputs(), inits)


def schedule_audio(schedule, seconds):
    """Tones at half amplitude over [a, b) seconds, silence elsewhere."""
    t = np.arange(int(seconds * RATE)) / RATE
    audio = np.zeros_like(t)
    for tone, (a, b) in schedule:
        inside = (t >= a) & (t < b)
        audio[inside] += 0.5 * np.sin(2 * np.pi * TONES[tone] * t[inside])
    return audio.astype(np.float32).astype(np.float64)


def tone_scores(audio):
    """The pipeline in numpy: per output frame, each slot's score (delay and warm-up left out)."""
    padded = np.concatenate([np.zeros(N_FFT // 2), audio, np.zeros(N_FFT // 2)])
    window = mel_reference.hann(WIN, True)
    bank = mel_reference.filterbank(MELS, N_FFT, RATE)
    offset = (N_FFT - WIN) // 2
    count = (len(padded) - N_FFT) // HOP + 1
    mean = np.zeros(MELS)
    normalized = np.zeros((count, MELS))
    for m in range(count):
        frame = np.zeros(N_FFT)
        frame[offset:offset + WIN] = padded[m * HOP + offset:m * HOP + offset + WIN] * window
        spectrum = np.fft.rfft(frame)
        energy = bank @ (spectrum.real ** 2 + spectrum.imag ** 2)
        x = np.log(np.maximum(energy, 1e-10)) * float(LOG10_SCALE)
        mean += (x - mean) / (m + 1)
        normalized[m] = x - mean
    bands = tone_bands()
    frames = (count - 5) // 10
    levels = np.array([[normalized[10 * f + 5, b] for b in bands] for f in range(frames)])
    return 1 / (1 + np.exp(-GAIN * (levels - THRESHOLD)))


def check_tones():
    """The tests' schedules: every frame clearly on or off, each slot following its tone."""
    schedules = [
        ([(0, (1.0, 1.6)), (2, (1.8, 2.4)), (3, (2.0, 2.3))], 3.0),
        ([(1, (1.0, 1.8)), (3, (2.0, 2.2))], 3.0),
    ]
    for schedule, seconds in schedules:
        scores = tone_scores(schedule_audio(schedule, seconds))
        for f, row in enumerate(scores):
            for slot in range(SPEAKERS):
                sounding = any(tone == slot and round(10 * a) <= f < round(10 * b) for tone, (a, b) in schedule)
                assert (row[slot] > 0.95) if sounding else (row[slot] < 0.05), (schedule, f, slot, row[slot])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_lseend_models.py <models directory>")
    root = sys.argv[1]
    check_tones()
    save(os.path.join(root, "ls-eend", "dih3", "optimized", "dih3", "100ms", "ls_eend_dih3_100ms.mlmodelc"), tones(),
         {"config": json.dumps(CONFIG)})
    save(os.path.join(root, "counter", "ls_eend_counter.mlmodelc"), counter(), {"config": json.dumps(CONFIG)})


if __name__ == "__main__":
    main()
