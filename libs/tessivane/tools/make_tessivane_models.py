#!/usr/bin/python3
"""Writes the kestrane-style diarizer's model set with chosen weights at the
real feature names and shapes, for tests:

    make_tessivane_models.py <models directory>

makes <models directory>/kestrane/ laid out as an installed set:

    speaker_segmenter/kestrane-v3/W8A16/SpeakerSegmenter.mlmodelc
    speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc
    speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedder.mlmodelc
    speaker_clusterer/kestrane-v4/W32A32/PldaProjector.mlmodelc

and <models directory>/variants/ with models that break one rule each (see
`variants`). The weights are chosen, not trained: tones of 300, 1000 and
3000 Hz are the local speakers 0, 1 and 2.

    SpeakerSegmenter  "waveform" [480000] -> "sliding_window_waveform" [21, 1, 160000],
                      "speaker_ids" [21, 625, 3], "speaker_activity" [21, 3],
                      "overlapped_speaker_activity" [21, 625]
    SpeakerEmbedderPreprocessor "waveforms" [1, 480000] -> "preprocessor_output_1" [1, 3, 1875]
    SpeakerEmbedder   "speaker_masks" float16 [1, 63, 1875], "preprocessor_output_1"
                      -> "speaker_embeddings" [1, 63, 256]
    PldaProjector     "embeddings" [1, 63, 256] -> "plda_embeddings" [1, 63, 128], metadata "pldaPhi"

The segmenter measures each tone's power every 256 samples (62.5 frames a
second, 1875 per 30-s chunk) and marks a speaker active where it passes a
threshold; window w of the 21 (10 s, one a second) holds the frames from
62.5 w on, its activity is their sum and overlap is marked where two tones
sound; its windows' waveforms are zeros of their shape. The preprocessor marks the same frames; the embedder takes the
mask-weighted mean of those marks (1 for the masked speaker's own tone)
times three orthonormal rows, and the projector maps the rows onto points
14 apart in the PLDA space.
"""
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testdata", "tools"))
from tone_model_helpers import RATE, band_energies, init, save  # noqa: E402

CHUNK = 480000
WINDOWS, WINDOW = 21, 160000
HOP = 256
CHUNK_FRAMES = CHUNK // HOP               # 1875
WINDOW_FRAMES = WINDOW * CHUNK_FRAMES // CHUNK  # 625
SPEAKERS = 3
MASKS = WINDOWS * SPEAKERS                # 63
TONES = (300.0, 1000.0, 3000.0)
EMBEDDING, PLDA = 256, 128
# A tone of amplitude A has power A^2 / 4 in its filter pair; 0.01 passes
# tones from amplitude 0.2.
POWER_THRESHOLD = 0.01
# 10 apart, two voices of unequal share (37 and 59 trained windows) already
# merge into one speaker; 14 apart they stay two up to a share of 20 to 80.
SEPARATION = 14.0
MARKER = 0.125


def float_input(name, shape, kind=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, kind, shape)


def tone_marks(prefix, source, shape_name):
    """Nodes from `source` (reshaped to [1, 1, n] by `shape_name`) to the
    frames where each tone passes the threshold: prefix + "marks" [1, 3, frames]."""
    nodes = [helper.make_node("Reshape", [source, shape_name], ["audio"])]
    energy_nodes, inits = band_energies(prefix, TONES, HOP, HOP, 1e-9)
    nodes += energy_nodes
    nodes += [
        helper.make_node("Greater", [prefix + "bands", prefix + "threshold"], [prefix + "loud"]),
        helper.make_node("Cast", [prefix + "loud"], [prefix + "marks"], to=TensorProto.FLOAT),
    ]
    inits += [init(shape_name, np.array([1, 1, CHUNK], dtype=np.int64)),
              init(prefix + "threshold", np.array(np.log(POWER_THRESHOLD), dtype=np.float32))]
    return nodes, inits


def segmenter(windows=WINDOWS, marker=None):
    nodes, inits = tone_marks("seg_", "waveform", "seg_audio_shape")
    step = (CHUNK_FRAMES - WINDOW_FRAMES) / (windows - 1) if windows > 1 else 0
    frames = np.array([[int(np.floor(step * w)) + j for j in range(WINDOW_FRAMES)] for w in range(windows)],
                      dtype=np.int64)
    nodes += [
        helper.make_node("Reshape", ["seg_marks", "seg_marks_shape"], ["seg_by_tone"]),      # [3, 1875]
        helper.make_node("Transpose", ["seg_by_tone"], ["seg_frames"], perm=[1, 0]),          # [1875, 3]
        helper.make_node("Gather", ["seg_frames", "seg_window_frames"], ["speaker_ids"], axis=0),
        helper.make_node("ReduceSum", ["speaker_ids", "seg_frame_axis"], ["seg_activity"], keepdims=0),
        helper.make_node("ReduceSum", ["speaker_ids", "seg_speaker_axis"], ["seg_voices"], keepdims=0),
        helper.make_node("Greater", ["seg_voices", "seg_one_and_a_half"], ["seg_overlapped"]),
        helper.make_node("Cast", ["seg_overlapped"], ["overlapped_speaker_activity"], to=TensorProto.FLOAT),
        # Only the windows' shape is read: zeros, which cost no copy of the
        # chunk's samples.
        helper.make_node("Expand", ["seg_zero", "seg_sliding_shape"], ["sliding_window_waveform"]),
    ]
    inits += [
        init("seg_marks_shape", np.array([SPEAKERS, CHUNK_FRAMES], dtype=np.int64)),
        init("seg_window_frames", frames),
        init("seg_frame_axis", np.array([1], dtype=np.int64)),
        init("seg_speaker_axis", np.array([2], dtype=np.int64)),
        init("seg_one_and_a_half", np.array(1.5, dtype=np.float32)),
        init("seg_zero", np.zeros(1, dtype=np.float32)),
        init("seg_sliding_shape", np.array([windows, 1, WINDOW], dtype=np.int64)),
        init("seg_activity_shape", np.array([windows, SPEAKERS], dtype=np.int64)),
    ]
    shape = "seg_activity_shape"
    if marker is not None:
        # [windows, speakers + (first sample == marker)]: a shape the sums
        # cannot take, so the prediction fails on the marked chunk.
        nodes += [
            helper.make_node("Slice", ["waveform", "seg_first_start", "seg_first_end"], ["seg_first"]),
            helper.make_node("Equal", ["seg_first", "seg_marker"], ["seg_is_marker"]),
            helper.make_node("Cast", ["seg_is_marker"], ["seg_flag"], to=TensorProto.INT64),
            helper.make_node("Mul", ["seg_flag", "seg_widen"], ["seg_widening"]),
            helper.make_node("Add", ["seg_activity_shape", "seg_widening"], ["seg_checked_shape"]),
        ]
        inits += [init("seg_first_start", np.array([0], dtype=np.int64)),
                  init("seg_first_end", np.array([1], dtype=np.int64)),
                  init("seg_marker", np.array([marker], dtype=np.float32)),
                  init("seg_widen", np.array([0, 1], dtype=np.int64))]
        shape = "seg_checked_shape"
    nodes.append(helper.make_node("Reshape", ["seg_activity", shape], ["speaker_activity"]))
    return helper.make_graph(
        nodes, "speaker_segmenter", [float_input("waveform", [CHUNK])],
        [float_input("sliding_window_waveform", [windows, 1, WINDOW]),
         float_input("speaker_ids", [windows, WINDOW_FRAMES, SPEAKERS]),
         float_input("speaker_activity", [windows, SPEAKERS]),
         float_input("overlapped_speaker_activity", [windows, WINDOW_FRAMES])], inits)


def preprocessor():
    nodes, inits = tone_marks("pre_", "waveforms", "pre_audio_shape")
    nodes[-1].output[0] = "preprocessor_output_1"
    return helper.make_graph(nodes, "speaker_embedder_preprocessor", [float_input("waveforms", [1, CHUNK])],
                             [float_input("preprocessor_output_1", [1, SPEAKERS, CHUNK_FRAMES])], inits)


def speaker_rows():
    """Three orthonormal rows of 256 values."""
    q, _ = np.linalg.qr(np.random.default_rng(20251219).standard_normal((EMBEDDING, SPEAKERS)))
    return q.T.astype(np.float32)


def embedder(mask_rows=MASKS, output_rows=None):
    nodes = [
        helper.make_node("Cast", ["speaker_masks"], ["emb_masks"], to=TensorProto.FLOAT),
        helper.make_node("Transpose", ["preprocessor_output_1"], ["emb_marks"], perm=[0, 2, 1]),  # [1, 1875, 3]
        helper.make_node("MatMul", ["emb_masks", "emb_marks"], ["emb_pooled"]),                   # [1, rows, 3]
        helper.make_node("ReduceSum", ["emb_masks", "emb_frame_axis"], ["emb_mass"], keepdims=1),
        helper.make_node("Add", ["emb_mass", "emb_epsilon"], ["emb_mass_safe"]),
        helper.make_node("Div", ["emb_pooled", "emb_mass_safe"], ["emb_mean"]),
        helper.make_node("MatMul", ["emb_mean", "emb_rows"], ["emb_vectors"]),                    # [1, rows, 256]
    ]
    inits = [init("emb_frame_axis", np.array([2], dtype=np.int64)),
             init("emb_epsilon", np.array(1e-6, dtype=np.float32)),
             init("emb_rows", speaker_rows())]
    rows = mask_rows
    if output_rows is not None:
        nodes.append(helper.make_node("Slice", ["emb_vectors", "emb_cut_start", "emb_cut_end", "emb_cut_axis"],
                                      ["speaker_embeddings"]))
        inits += [init("emb_cut_start", np.array([0], dtype=np.int64)),
                  init("emb_cut_end", np.array([output_rows], dtype=np.int64)),
                  init("emb_cut_axis", np.array([1], dtype=np.int64))]
        rows = output_rows
    else:
        nodes[-1].output[0] = "speaker_embeddings"
    return helper.make_graph(
        nodes, "speaker_embedder",
        [float_input("speaker_masks", [1, mask_rows, CHUNK_FRAMES], TensorProto.FLOAT16),
         float_input("preprocessor_output_1", [1, SPEAKERS, CHUNK_FRAMES])],
        [float_input("speaker_embeddings", [1, rows, EMBEDDING])], inits)


def plda_projector():
    # Row s of the embedder lands on SEPARATION / sqrt(2) along axis s, so
    # two speakers lie SEPARATION apart.
    targets = np.zeros((SPEAKERS, PLDA), dtype=np.float32)
    for s in range(SPEAKERS):
        targets[s, s] = SEPARATION / np.sqrt(2.0)
    transform = (speaker_rows().T @ targets).astype(np.float32)  # [256, 128]
    nodes = [helper.make_node("MatMul", ["embeddings", "plda_transform"], ["plda_projected"]),
             helper.make_node("Add", ["plda_projected", "plda_bias"], ["plda_embeddings"])]
    return helper.make_graph(
        nodes, "plda_projector", [float_input("embeddings", [1, MASKS, EMBEDDING])],
        [float_input("plda_embeddings", [1, MASKS, PLDA])],
        [init("plda_transform", transform), init("plda_bias", np.zeros(PLDA, dtype=np.float32))])


def plda_phi():
    """Across-class variances falling from about 25.9 to 0.57."""
    d = np.arange(PLDA, dtype=np.float64)
    phi = 25.882383 * (0.569605 / 25.882383) ** (d / (PLDA - 1))
    return ",".join("%.6g" % value for value in phi)


def model_set(root):
    out = os.path.join(root, "kestrane")
    segmenter_folder = os.path.join(out, "speaker_segmenter", "kestrane-v3", "W8A16")
    embedder_folder = os.path.join(out, "speaker_embedder", "kestrane-v3", "W8A16")
    plda_folder = os.path.join(out, "speaker_clusterer", "kestrane-v4", "W32A32")
    save(os.path.join(segmenter_folder, "SpeakerSegmenter.mlmodelc"), segmenter())
    save(os.path.join(embedder_folder, "SpeakerEmbedderPreprocessor.mlmodelc"), preprocessor())
    save(os.path.join(embedder_folder, "SpeakerEmbedder.mlmodelc"), embedder())
    save(os.path.join(plda_folder, "PldaProjector.mlmodelc"), plda_projector(), {"pldaPhi": plda_phi()})


def variants(root):
    """One model each that a test puts in place of the set's own."""
    out = os.path.join(root, "variants")
    save(os.path.join(out, "SpeakerEmbedder-62-rows.mlmodelc"), embedder(mask_rows=MASKS - 1))
    save(os.path.join(out, "SpeakerEmbedder-short-output.mlmodelc"), embedder(output_rows=20))
    save(os.path.join(out, "PldaProjector-no-phi.mlmodelc"), plda_projector())
    save(os.path.join(out, "SpeakerSegmenter-marker.mlmodelc"), segmenter(marker=MARKER))
    save(os.path.join(out, "SpeakerSegmenter-one-window.mlmodelc"), segmenter(windows=1))
    # The package form: the model file inside the package, and its manifest.
    package = os.path.join(out, "SpeakerSegmenter.mlpackage")
    save(os.path.join(package, "Data", "com.apple.CoreML"), segmenter(), file_name="model.mlmodel", marker=False)
    with open(os.path.join(package, "Manifest.json"), "w") as f:
        f.write('{"fileFormatVersion": "1.0.0"}\n')


def main():
    root = sys.argv[1]
    for name in ("kestrane", "variants"):
        shutil.rmtree(os.path.join(root, name), ignore_errors=True)
    model_set(root)
    variants(root)


if __name__ == "__main__":
    main()
