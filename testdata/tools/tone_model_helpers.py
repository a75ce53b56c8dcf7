"""Helpers of the build-time stand-in model generators (Debian's python3 with
numpy and onnx): tone filters and band energies for models that hear tones
as speakers, initializers, writing a graph as a ".mlmodelc" folder with
"model.onnx" and the "coremldata.bin" marker, and the two speaker
segmentation graphs the diarizers share:

    "audio" [b, 1, 160000] -> "segments" [b, 589, 7] (powerset log-probabilities)"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RATE = 16000
OPSET = 17
WINDOW = 160000
SEG_KERNEL, SEG_HOP, SEG_FRAMES = 1240, 270, 589  # (160000 - 1240) / 270 + 1 = 589
SPEAKER_TONES = (300.0, 1000.0, 3000.0)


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


def value(name, kind, shape):
    return helper.make_tensor_value_info(name, kind, shape)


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


def band_energies(prefix, frequencies, kernel, hop, floor, source="audio"):
    """Nodes from `source` [b, 1, n] to log band powers <prefix>bands [b, F, frames]."""
    count = len(frequencies)
    nodes = [
        helper.make_node("Conv", [source, prefix + "filters"], [prefix + "tones"], strides=[hop]),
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


def interpolation(source, target):
    """[source, target]: linear interpolation of a mask onto another frame count."""
    m = np.zeros((source, target), dtype=np.float32)
    for i in range(target):
        pos = min(max((i + 0.5) * source / target - 0.5, 0.0), source - 1.0)
        lo = int(np.floor(pos))
        hi = min(source - 1, lo + 1)
        m[lo, i] += 1.0 - (pos - lo)
        m[hi, i] += pos - lo
    return m


def segmentation_graph(nodes, inits):
    return helper.make_graph(
        nodes, "segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["batch", 1, WINDOW])],
        [helper.make_tensor_value_info("segments", TensorProto.FLOAT, ["batch", SEG_FRAMES, 7])], inits)


def tone_segmentation():
    """Tones near 300, 1000 and 3000 Hz are local speakers 0, 1 and 2; two at
    once give their pair class, silence class 0."""
    # Logits from the three band log-powers L: silence is a constant
    # threshold, a single speaker its band, a pair the mean of its two bands
    # plus a margin (so a pair wins only when both bands are loud).
    nodes, inits = band_energies("seg_", SPEAKER_TONES, SEG_KERNEL, SEG_HOP, 1e-6)
    threshold, margin = np.log(1e-4), 1.0
    w = np.zeros((7, 3, 1), dtype=np.float32)
    b = np.zeros(7, dtype=np.float32)
    b[0] = threshold
    for k in range(3):
        w[1 + k, k, 0] = 1.0
    for c, (i, j) in zip((4, 5, 6), ((0, 1), (0, 2), (1, 2))):
        w[c, i, 0] = w[c, j, 0] = 0.5
        b[c] = margin
    nodes += [
        helper.make_node("Conv", ["seg_bands", "seg_logit_w", "seg_logit_b"], ["seg_logits"]),
        helper.make_node("Transpose", ["seg_logits"], ["seg_frames"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["seg_frames"], ["segments"], axis=2),
    ]
    inits += [init("seg_logit_w", w), init("seg_logit_b", b)]
    return segmentation_graph(nodes, inits)


def speech_segmentation(marker=None):
    """Loud frames are local speaker 0. With a `marker`, a window whose first
    sample equals it fails the prediction."""
    # Speech is energy: local speaker 0 is active where the mean power of a
    # frame's samples passes a threshold; no other speaker ever is.
    window = np.full((1, 1, SEG_KERNEL), 1.0 / SEG_KERNEL, dtype=np.float32)
    w = np.zeros((7, 1, 1), dtype=np.float32)
    b = np.full(7, -100.0, dtype=np.float32)
    b[0] = np.log(5e-4)
    w[1, 0, 0], b[1] = 1.0, 0.0
    scores = "segments" if marker is None else "sp_scores"
    nodes = [
        helper.make_node("Mul", ["audio", "audio"], ["sp_squares"]),
        helper.make_node("Conv", ["sp_squares", "sp_window"], ["sp_power"], strides=[SEG_HOP]),
        helper.make_node("Add", ["sp_power", "sp_floor"], ["sp_floored"]),
        helper.make_node("Log", ["sp_floored"], ["sp_level"]),
        helper.make_node("Conv", ["sp_level", "sp_logit_w", "sp_logit_b"], ["sp_logits"]),
        helper.make_node("Transpose", ["sp_logits"], ["sp_frames"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["sp_frames"], [scores], axis=2),
    ]
    inits = [init("sp_window", window), init("sp_floor", np.array(1e-8, dtype=np.float32)),
             init("sp_logit_w", w), init("sp_logit_b", b)]
    if marker is not None:
        # [b, 589, 7 + (first sample == marker)]: a shape the scores cannot
        # take, so only the marked window fails (batches of one window).
        nodes += [
            helper.make_node("Slice", ["audio", "sp_first_start", "sp_first_end", "sp_sample_axis"], ["sp_first"]),
            helper.make_node("Equal", ["sp_first", "sp_marker"], ["sp_is_marker"]),
            helper.make_node("Cast", ["sp_is_marker"], ["sp_flag3"], to=TensorProto.INT64),
            helper.make_node("Reshape", ["sp_flag3", "sp_one"], ["sp_flag"]),
            helper.make_node("Mul", ["sp_flag", "sp_widen"], ["sp_widening"]),
            helper.make_node("Add", ["sp_scores_shape", "sp_widening"], ["sp_checked_shape"]),
            helper.make_node("Reshape", [scores, "sp_checked_shape"], ["segments"]),
        ]
        inits += [init("sp_first_start", np.array([0], dtype=np.int64)),
                  init("sp_first_end", np.array([1], dtype=np.int64)),
                  init("sp_sample_axis", np.array([2], dtype=np.int64)),
                  init("sp_marker", np.array([marker], dtype=np.float32)),
                  init("sp_one", np.array([1], dtype=np.int64)),
                  init("sp_widen", np.array([0, 0, 1], dtype=np.int64)),
                  init("sp_scores_shape", np.array([0, SEG_FRAMES, 7], dtype=np.int64))]
    return segmentation_graph(nodes, inits)


# Tone-coded streaming audio: 16 tones, each at the centre of a mel bin eight
# bins from the next, so the library's 128-bin log-mel front end (Slaney
# scale, 512-point FFT) lights one bin per tone and leaves the others' bins
# far below it; a marker tone at a bin of its own makes chosen models fail.
MEL_BINS, MEL_FFT = 128, 512
TONE_BINS = tuple(2 + 8 * k for k in range(16))
MARKER_BIN = 126
TONE_AMPLITUDE = 0.3


def _hz_to_mel(f):
    return 15.000001 + np.log(f / 1000) / 0.068751775 if f >= 1000 else f / 66.666664


def _mel_to_hz(m):
    return 1000 * np.exp((m - 15.000001) * 0.068751775) if m >= 15.000001 else m * 66.666664


def mel_bin_centre(index):
    """Centre frequency in Hz of mel bin `index` of the library's front end."""
    low, high = _hz_to_mel(0.0), _hz_to_mel(RATE * 0.5)
    return float(_mel_to_hz(low + (high - low) * (index + 1) / (MEL_BINS + 1)))


def tone_table():
    return {"sample_rate": RATE, "amplitude": TONE_AMPLITUDE,
            "tones": [{"code": k, "mel_bin": b, "frequency": mel_bin_centre(b)} for k, b in enumerate(TONE_BINS)],
            "marker": {"mel_bin": MARKER_BIN, "frequency": mel_bin_centre(MARKER_BIN)}}


def write_tone_table(folder):
    """Writes the table as "tones.json" beside the models that hear it."""
    import json
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "tones.json"), "w") as f:
        json.dump(tone_table(), f, indent=2)
