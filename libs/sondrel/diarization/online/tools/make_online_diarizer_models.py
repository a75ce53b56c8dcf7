#!/usr/bin/python3
"""Writes the chunked diarizer's two model sets with chosen weights at the
real feature names and shapes, for tests:

    make_online_diarizer_models.py <models directory>

makes, each model a ".mlmodelc" folder with "model.onnx" and the
"coremldata.bin" marker:

    <models directory>/tones/kestrane_segmentation.mlmodelc
    <models directory>/tones/wespeaker_v2.mlmodelc
    <models directory>/voices/kestrane_segmentation.mlmodelc
    <models directory>/voices/wespeaker_v2.mlmodelc
    <models directory>/variants/kestrane_segmentation_marker.mlmodelc

    kestrane_segmentation "audio" [b, 1, 160000] -> "segments" [b, 589, 7]
    wespeaker_v2          "waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256]

The weights are chosen, not trained. The tones set hears tones near 300,
1000 and 3000 Hz as local speakers 0, 1 and 2 (the offline diarizer's tone
segmentation); its embedding takes, per row, the three tone log-powers on
the segmentation's frames, their mask-weighted mean, centred, times three
orthonormal rows: two tones lie about 1.5 apart in cosine distance, one
tone in two chunks about 0.

The voices set marks loud frames as local speaker 0 (the offline
diarizer's speech segmentation); its embedding measures 40 log-spaced band
powers of the waveform every 10 ms and maps the masked low-band minus
middle-band level onto one of two orthogonal directions, so espeak-ng's
low voice and the same voice raised by sox's pitch shift lie far apart and
each voice's turns close together.

The variant is the voices segmentation failing every window whose first
sample is 0.125.
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import (SEG_FRAMES, SEG_HOP, SEG_KERNEL, SPEAKER_TONES, WINDOW,  # noqa: E402
                                band_energies, init, interpolation, save, speech_segmentation,
                                tone_segmentation)

ROWS, EMBEDDING = 3, 256
MARKER = 0.125
# The voice bands: the offline FBANK model's 40 bands, 400-sample filters every 10 ms.
BAND_COUNT, BAND_KERNEL, BAND_HOP = 40, 400, 160
BAND_FRAMES = (WINDOW - BAND_KERNEL) // BAND_HOP + 1  # 998
# Low band 100-460 Hz (bands 0-14) against middle band 510-1100 Hz (15-22).
LOW_BANDS, MIDDLE_BANDS = range(0, 15), range(15, 23)
# Where the switch turns, and how sharply (the offline embedding's values):
# espeak-ng's voice at pitch 20 measures 1.6 to 2.1, the same voice 700
# cents higher 0.4 to 0.5, so the switch stands above 0.98 or below 0.01.
VOICE_CENTRE, VOICE_GAIN = 1.2, 12.0


def embedding_graph(nodes, inits):
    return helper.make_graph(
        nodes, "embedding",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [ROWS, WINDOW]),
         helper.make_tensor_value_info("mask", TensorProto.FLOAT, [ROWS, SEG_FRAMES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [ROWS, EMBEDDING])], inits)


def masked_mean(prefix, bands, mask, count):
    """Nodes from bands [3, count, frames] and a mask [3, frames] to their
    mask-weighted mean <prefix>mean2 [3, count]."""
    nodes = [
        helper.make_node("Unsqueeze", [mask, prefix + "last_axis"], [prefix + "mask_col"]),     # [3, frames, 1]
        helper.make_node("MatMul", [bands, prefix + "mask_col"], [prefix + "pooled"]),          # [3, count, 1]
        helper.make_node("ReduceSum", [prefix + "mask_col", prefix + "frame_axis"], [prefix + "mass"],
                         keepdims=1),                                                            # [3, 1, 1]
        helper.make_node("Add", [prefix + "mass", prefix + "epsilon"], [prefix + "mass_safe"]),
        helper.make_node("Div", [prefix + "pooled", prefix + "mass_safe"], [prefix + "mean"]),
        helper.make_node("Reshape", [prefix + "mean", prefix + "rows_shape"], [prefix + "mean2"]),
    ]
    inits = [
        init(prefix + "last_axis", np.array([2], dtype=np.int64)),
        init(prefix + "frame_axis", np.array([1], dtype=np.int64)),
        init(prefix + "epsilon", np.array(1e-6, dtype=np.float32)),
        init(prefix + "rows_shape", np.array([ROWS, count], dtype=np.int64)),
    ]
    return nodes, inits


def waveform_rows(prefix):
    return ([helper.make_node("Reshape", ["waveform", prefix + "audio_shape"], [prefix + "audio"])],
            [init(prefix + "audio_shape", np.array([ROWS, 1, WINDOW], dtype=np.int64))])


def tone_embedding():
    rng = np.random.default_rng(20240610)
    q, _ = np.linalg.qr(rng.standard_normal((EMBEDDING, len(SPEAKER_TONES))))
    nodes, inits = waveform_rows("tw_")
    band_nodes, band_inits = band_energies("tw_", SPEAKER_TONES, SEG_KERNEL, SEG_HOP, 1e-6, source="tw_audio")
    mean_nodes, mean_inits = masked_mean("tw_", "tw_bands", "mask", len(SPEAKER_TONES))
    nodes += band_nodes + mean_nodes + [
        helper.make_node("ReduceMean", ["tw_mean2"], ["tw_level"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["tw_mean2", "tw_level"], ["tw_centred"]),
        helper.make_node("MatMul", ["tw_centred", "tw_projection"], ["embedding"]),
    ]
    inits += band_inits + mean_inits + [init("tw_projection", q.T.astype(np.float32))]
    return embedding_graph(nodes, inits)


def voice_embedding():
    ratio = np.zeros((BAND_COUNT, 1), dtype=np.float32)
    ratio[list(LOW_BANDS), 0] = 1.0 / len(LOW_BANDS)
    ratio[list(MIDDLE_BANDS), 0] = -1.0 / len(MIDDLE_BANDS)
    low, high = np.zeros(EMBEDDING, dtype=np.float32), np.zeros(EMBEDDING, dtype=np.float32)
    low[0], high[1] = 30.0, 30.0
    nodes, inits = waveform_rows("vw_")
    frequencies = np.geomspace(100.0, 7000.0, BAND_COUNT)
    band_nodes, band_inits = band_energies("vw_", frequencies, BAND_KERNEL, BAND_HOP, 1e-6, source="vw_audio")
    mean_nodes, mean_inits = masked_mean("vw_", "vw_bands", "vw_band_mask", BAND_COUNT)
    nodes += band_nodes + [helper.make_node("MatMul", ["mask", "vw_resample"], ["vw_band_mask"])] + mean_nodes + [
        helper.make_node("MatMul", ["vw_mean2", "vw_ratio"], ["vw_level"]),      # [3, 1]
        helper.make_node("Sub", ["vw_level", "vw_centre"], ["vw_offset"]),
        helper.make_node("Mul", ["vw_offset", "vw_gain"], ["vw_scaled"]),
        helper.make_node("Sigmoid", ["vw_scaled"], ["vw_switch"]),
        helper.make_node("Mul", ["vw_switch", "vw_direction"], ["vw_towards"]),  # [3, 256]
        helper.make_node("Add", ["vw_towards", "vw_base"], ["embedding"]),
    ]
    inits += band_inits + mean_inits + [
        init("vw_resample", interpolation(SEG_FRAMES, BAND_FRAMES)),
        init("vw_ratio", ratio),
        init("vw_centre", np.array(VOICE_CENTRE, dtype=np.float32)),
        init("vw_gain", np.array(VOICE_GAIN, dtype=np.float32)),
        init("vw_direction", low - high),
        init("vw_base", high),
    ]
    return embedding_graph(nodes, inits)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_online_diarizer_models.py <models directory>")
    root = sys.argv[1]
    save(os.path.join(root, "tones", "kestrane_segmentation.mlmodelc"), tone_segmentation())
    save(os.path.join(root, "tones", "wespeaker_v2.mlmodelc"), tone_embedding())
    save(os.path.join(root, "voices", "kestrane_segmentation.mlmodelc"), speech_segmentation())
    save(os.path.join(root, "voices", "wespeaker_v2.mlmodelc"), voice_embedding())
    save(os.path.join(root, "variants", "kestrane_segmentation_marker.mlmodelc"), speech_segmentation(MARKER))


if __name__ == "__main__":
    main()
