"""Helpers of the build-time stand-in model generators (Debian's python3 with
numpy and onnx): tone filters and band energies for models that hear tones
as speakers, initializers, and writing a graph as a ".mlmodelc" folder with
"model.onnx" and the "coremldata.bin" marker."""
import os

import numpy as np
import onnx
from onnx import helper, numpy_helper

RATE = 16000
OPSET = 17


def tone_filters(frequencies, kernel):
    """Hann-windowed cosine and sine filters, two per frequency, [2F, 1, kernel]."""
    t = np.arange(kernel) / RATE
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(kernel) / (kernel - 1))
    rows = []
    for f in frequencies:
        rows.append(hann * np.cos(2 * np.pi * f * t))
        rows.append(hann * np.sin(2 * np.pi * f * t))
    filters = np.stack(rows)[:, None, :] / (kernel / 2)
    return filters.astype(np.float32)


def pair_sum(count):
    """A 1x1 convolution adding filter pairs: [count, 2 count, 1]."""
    w = np.zeros((count, 2 * count, 1), dtype=np.float32)
    for i in range(count):
        w[i, 2 * i, 0] = w[i, 2 * i + 1, 0] = 1.0
    return w


def init(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(folder, graph, metadata=None, file_name="model.onnx", marker=True):
    """Writes the graph into <folder>/<file_name>, with the compiled model's
    marker unless told otherwise; `metadata` become the file's metadata
    properties."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="korvello-tests")
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(model)
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, file_name))
    if marker:
        with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
            f.write(b"compiled")


def band_energies(prefix, frequencies, kernel, hop, floor):
    """Nodes from "audio" [b, 1, n] to log band powers [b, F, frames]."""
    count = len(frequencies)
    nodes = [
        helper.make_node("Conv", ["audio", prefix + "filters"], [prefix + "tones"], strides=[hop]),
        helper.make_node("Mul", [prefix + "tones", prefix + "tones"], [prefix + "squares"]),
        helper.make_node("Conv", [prefix + "squares", prefix + "pairs"], [prefix + "power"]),
        helper.make_node("Add", [prefix + "power", prefix + "floor"], [prefix + "floored"]),
        helper.make_node("Log", [prefix + "floored"], [prefix + "bands"]),
    ]
    inits = [
        init(prefix + "filters", tone_filters(frequencies, kernel)),
        init(prefix + "pairs", pair_sum(count)),
        init(prefix + "floor", np.array(floor, dtype=np.float32)),
    ]
    return nodes, inits
