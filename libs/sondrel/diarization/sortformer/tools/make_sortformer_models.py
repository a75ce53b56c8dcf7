#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the Sortformer models for tests:

    make_sortformer_models.py <models directory>

makes <models directory>/sortformer/v3/fp16/ with Sortformer_v2.1.mlmodelc
(the streaming model at the `default` geometry) and
SortformerOffline_v2.1.mlmodelc, each "model.onnx" and the "coremldata.bin"
marker.

The weights hear tones of 300, 1000, 2000 and 4000 Hz as speakers 0 to 3.
An embedding row is the mean of its 8 log-mel frames (128 values, then
zeros up to 512); a row's activity for tone k is a sigmoid of the row's
value in the tone's mel band. The streaming model maps the speaker-cache,
FIFO and chunk rows each on their own, so re-estimates repeat stored
values; the offline model numbers its slots in the order in which the tones
are first heard in the window, unheard tones last, in tone order.

    streaming  "chunk" [1, 112, 128], "chunk_lengths" [1], "spkcache" [1, 188, 512],
               "spkcache_lengths" [1], "fifo" [1, 40, 512], "fifo_lengths" [1]
               -> "speaker_preds_out" [1, S + F + 14, 4], "chunk_pre_encoder_lengths_out" [1],
                  "chunk_pre_encoder_embs_out" [1, 14, 512]
    offline    "mel" [1, 128, 3072], "mel_length" [1] -> "speaker_preds" [1, 384, 4]
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "..", "..", "..", "testdata", "tools")
sys.path.insert(0, TOOLS)
import make_mel_reference as mel_reference  # noqa: E402
import tone_model_helpers as helpers  # noqa: E402

TONES = [300.0, 1000.0, 2000.0, 4000.0]
AMPLITUDE = 0.5
RATE = 16000
BANDS = 128
DIMS = 512
CHUNK_ROWS = 14
CHUNK_MELS = 112
FIFO = 40
CACHE = 188
WINDOW_ROWS = 384
WINDOW_MELS = 3072


def log_mel(audio):
    """The diarizer's front end (center padding, pre-emphasis 0.97), frame-major."""
    out, _, _ = mel_reference.compute_flat(audio.astype(np.float64), 0.0, BANDS, 512, 160, 400, 0.97, 1,
                                           2.0 ** -24, "additive", False)
    return out.T


def tone_bands():
    bank = mel_reference.filterbank(BANDS, 512, RATE)
    bins = np.arange(257) * RATE / 512
    return [int(np.argmax(bank[:, int(np.argmin(np.abs(bins - f)))])) for f in TONES]


def rows_of(mel):
    count = len(mel) // 8
    return mel[:count * 8].reshape(count, 8, BANDS).mean(axis=1)


def tone_audio(pieces):
    """(tone index or None, seconds) pieces, one after the other."""
    out = []
    for tone, seconds in pieces:
        n = int(round(seconds * RATE))
        if tone is None:
            out.append(np.zeros(n))
        else:
            out.append(AMPLITUDE * np.sin(2 * np.pi * TONES[tone] * np.arange(n) / RATE))
    return np.concatenate(out).astype(np.float32)


def choose_activity(bands):
    """Offset and slope of the sigmoid, checked on tones with edges on 80 ms boundaries."""
    slope, offset = 1.5, -6.0
    for tone in range(len(TONES)):
        audio = tone_audio([(None, 0.48), (tone, 0.8), (None, 0.48)])
        rows = rows_of(log_mel(audio))
        act = 1 / (1 + np.exp(-slope * (rows[:, bands] - offset)))
        # Rows 0-5 silence, 6-15 the tone, 16 on silence (a row straddles no edge).
        assert act[:6].max() < 0.01, (tone, act[:6].max())
        assert act[6:16, tone].min() > 0.99, (tone, act[6:16, tone].min())
        others = [k for k in range(len(TONES)) if k != tone]
        assert act[6:16][:, others].max() < 0.01, (tone, act[6:16][:, others].max())
        assert act[17:].max() < 0.01, (tone, act[17:].max())
    return slope, offset


def init(name, array, dtype=np.float32):
    return helper.make_tensor(name, TensorProto.FLOAT if dtype == np.float32 else TensorProto.INT64,
                              list(np.shape(array)), np.asarray(array, dtype=dtype).ravel().tolist())


def activity_nodes(prefix, source, target):
    """[1, rows, 512 or 128] -> sigmoid(slope (x[band] - offset)) [1, rows, 4]."""
    return [
        helper.make_node("Gather", [source, "bands"], [prefix + "picked"], axis=2),
        helper.make_node("Sub", [prefix + "picked", "offset"], [prefix + "shifted"]),
        helper.make_node("Mul", [prefix + "shifted", "slope"], [prefix + "scaled"]),
        helper.make_node("Sigmoid", [prefix + "scaled"], [target]),
    ]


def length_slice(prefix, data, length, target):
    """The first `length` rows (axis 1) of data."""
    return [
        helper.make_node("Cast", [length], [prefix + "len64"], to=TensorProto.INT64),
        helper.make_node("Max", [prefix + "len64", "zero64"], [prefix + "lenpos"]),
        helper.make_node("Slice", [data, "zero64", prefix + "lenpos", "one64"], [target]),
    ]


def streaming_graph(bands, slope, offset):
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32
    inputs = [
        helper.make_tensor_value_info("chunk", f32, [1, CHUNK_MELS, BANDS]),
        helper.make_tensor_value_info("chunk_lengths", i32, [1]),
        helper.make_tensor_value_info("spkcache", f32, [1, CACHE, DIMS]),
        helper.make_tensor_value_info("spkcache_lengths", i32, [1]),
        helper.make_tensor_value_info("fifo", f32, [1, FIFO, DIMS]),
        helper.make_tensor_value_info("fifo_lengths", i32, [1]),
    ]
    outputs = [
        helper.make_tensor_value_info("speaker_preds_out", f32, [1, "rows", 4]),
        helper.make_tensor_value_info("chunk_pre_encoder_lengths_out", i32, [1]),
        helper.make_tensor_value_info("chunk_pre_encoder_embs_out", f32, [1, CHUNK_ROWS, DIMS]),
    ]
    nodes = [
        helper.make_node("Reshape", ["chunk", "rowshape"], ["grouped"]),
        helper.make_node("ReduceMean", ["grouped"], ["means"], axes=[2], keepdims=0),
        helper.make_node("Pad", ["means", "pads"], ["chunk_pre_encoder_embs_out"]),
        helper.make_node("Add", ["chunk_lengths", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["chunk_pre_encoder_lengths_out"]),
    ]
    nodes += activity_nodes("c_", "means", "chunk_act")
    nodes += activity_nodes("s_", "spkcache", "cache_act_all")
    nodes += activity_nodes("f_", "fifo", "fifo_act_all")
    nodes += length_slice("s_", "cache_act_all", "spkcache_lengths", "cache_act")
    nodes += length_slice("f_", "fifo_act_all", "fifo_lengths", "fifo_act")
    nodes.append(helper.make_node("Concat", ["cache_act", "fifo_act", "chunk_act"], ["speaker_preds_out"], axis=1))
    inits = [
        init("rowshape", [1, CHUNK_ROWS, 8, BANDS], np.int64),
        init("pads", [0, 0, 0, 0, 0, DIMS - BANDS], np.int64),
        helper.make_tensor("seven", TensorProto.INT32, [1], [7]),
        helper.make_tensor("eight", TensorProto.INT32, [1], [8]),
        init("bands", bands, np.int64),
        init("offset", np.float32(offset)),
        init("slope", np.float32(slope)),
        init("zero64", [0], np.int64),
        init("one64", [1], np.int64),
    ]
    return helper.make_graph(nodes, "sortformer_standin", inputs, outputs, inits)


def offline_graph(bands, slope, offset):
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32
    inputs = [
        helper.make_tensor_value_info("mel", f32, [1, BANDS, WINDOW_MELS]),
        helper.make_tensor_value_info("mel_length", i32, [1]),
    ]
    outputs = [helper.make_tensor_value_info("speaker_preds", f32, [1, WINDOW_ROWS, 4])]
    nodes = [
        helper.make_node("Reshape", ["mel", "bandshape"], ["grouped"]),
        helper.make_node("ReduceMean", ["grouped"], ["band_means"], axes=[3], keepdims=0),
        helper.make_node("Transpose", ["band_means"], ["means"], perm=[0, 2, 1]),
    ]
    nodes += activity_nodes("o_", "means", "raw_act")
    nodes += [
        # Rows at or past ceil(mel_length / 8) are silent.
        helper.make_node("Add", ["mel_length", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["valid32"]),
        helper.make_node("Cast", ["valid32"], ["valid"], to=TensorProto.INT64),
        helper.make_node("Less", ["row_numbers", "valid"], ["inside"]),
        helper.make_node("Cast", ["inside"], ["inside_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["inside_f", "maskshape"], ["mask"]),
        helper.make_node("Mul", ["raw_act", "mask"], ["act"]),
        # First frame heard per tone: argmax of (act > 0.5); unheard tones sort last.
        helper.make_node("Greater", ["act", "half"], ["heard"]),
        helper.make_node("Cast", ["heard"], ["heard_f"], to=TensorProto.FLOAT),
        helper.make_node("ArgMax", ["heard_f"], ["first"], axis=1, keepdims=0, select_last_index=0),
        helper.make_node("ReduceMax", ["heard_f"], ["any"], axes=[1], keepdims=0),
        helper.make_node("Cast", ["first"], ["first_f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one_f", "any"], ["never"]),
        helper.make_node("Mul", ["never", "late"], ["penalty"]),
        helper.make_node("Add", ["first_f", "penalty"], ["when"]),
        helper.make_node("Mul", ["when", "four_f"], ["when4"]),
        helper.make_node("Add", ["when4", "tone_numbers"], ["key"]),
        helper.make_node("TopK", ["key", "four64"], ["sorted_keys", "order"], axis=1, largest=0, sorted=1),
        helper.make_node("Reshape", ["order", "ordershape"], ["order_flat"]),
        helper.make_node("Gather", ["act", "order_flat"], ["speaker_preds"], axis=2),
    ]
    inits = [
        init("bandshape", [1, BANDS, WINDOW_ROWS, 8], np.int64),
        init("bands", bands, np.int64),
        init("offset", np.float32(offset)),
        init("slope", np.float32(slope)),
        helper.make_tensor("seven", TensorProto.INT32, [1], [7]),
        helper.make_tensor("eight", TensorProto.INT32, [1], [8]),
        init("row_numbers", np.arange(WINDOW_ROWS), np.int64),
        init("maskshape", [1, WINDOW_ROWS, 1], np.int64),
        init("half", np.float32(0.5)),
        init("one_f", np.float32(1.0)),
        init("late", np.float32(2 * WINDOW_ROWS)),
        init("four_f", np.float32(4.0)),
        init("tone_numbers", np.arange(4, dtype=np.float32).reshape(1, 4)),
        init("four64", [4], np.int64),
        init("ordershape", [4], np.int64),
    ]
    return helper.make_graph(nodes, "sortformer_offline_standin", inputs, outputs, inits)


def main():
    root = os.path.join(sys.argv[1], "sortformer", "v3", "fp16")
    bands = tone_bands()
    slope, offset = choose_activity(bands)
    metadata = {"chunk_len": "6", "chunk_left_context": "1", "chunk_right_context": "7", "fifo_len": "40",
                "spkcache_len": "188"}
    helpers.save(os.path.join(root, "Sortformer_v2.1.mlmodelc"), streaming_graph(bands, slope, offset), metadata)
    helpers.save(os.path.join(root, "SortformerOffline_v2.1.mlmodelc"), offline_graph(bands, slope, offset))
    print("tone bands", bands, "slope", slope, "offset", offset)


if __name__ == "__main__":
    main()
