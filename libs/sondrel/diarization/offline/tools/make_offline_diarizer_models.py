#!/usr/bin/python3
"""Writes a complete offline-diarizer model set with fixed weights at the real
input and output shapes, for tests and benchmarks:

    make_offline_diarizer_models.py <models directory>

makes <models directory>/speaker-diarization/ with Segmentation.mlmodelc,
FBank.mlmodelc, Embedding.mlmodelc and PldaRho.mlmodelc (each "model.onnx" and
the "coremldata.bin" marker), plda-parameters.json and the published set's
plda/plda.npz and plda/xvec_transform.npz (valid, unused: the set's own
PldaRho and psi take their place).

The weights are chosen, not trained, so that the set behaves like a
diarizer on tone signals: the segmentation hears three "speakers" as tones
near 300, 1000 and 3000 Hz (local speakers 0, 1, 2; two at once give their
pair class, silence class 0); the FBANK model measures the energy of 40
log-spaced bands per 10 ms frame; the embedding pools those bands over the
masked frames and projects them to 256 values, so tones of different
frequencies give far-apart embeddings; PldaRho projects to 128 values with
orthonormal columns, so cosine structure survives.

A second set for spoken recordings goes to <models directory>/speech/
speaker-diarization: its segmentation marks loud frames as local speaker 0,
its embedding maps the masked ratio of low-band to middle-band power to one
of two directions (a low voice or a raised one), and its PldaRho is affine.

    make_offline_diarizer_models.py --bench <models directory>

writes a set with random weights at a realistic compute size for the
benchmark: a convolutional and recurrent segmentation (about 1.5 M weights),
80 log band powers every 10 ms, a residual 2-D convolutional embedding with
mask-weighted statistics pooling, and an affine PldaRho.

    segmentation  "audio" [b, 1, 160000]                      -> "segments" [b, 589, 7]
    FBank         "audio" [b, 1, 160000]                      -> "fbank_features" [b, 998, 80]
    embedding     "fbank_features" [1, 998, 80], "weights" [1, 589] -> "embedding" [1, 256]
    PldaRho       "embeddings" [b, 256]                        -> "rho" [b, 128]
"""
import base64
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import (SEG_FRAMES, SEG_HOP, SEG_KERNEL, WINDOW, band_energies, init,  # noqa: E402
                               interpolation, save, speech_segmentation, tone_segmentation)

FB_KERNEL, FB_HOP, FB_FRAMES = 400, 160, 998      # (160000 - 400) / 160 + 1 = 998
FB_BANDS, FB_FEATURES = 40, 80
EMBEDDING, RHO = 256, 128


def fbank():
    frequencies = np.geomspace(100.0, 7000.0, FB_BANDS)
    nodes, inits = band_energies("fb_", frequencies, FB_KERNEL, FB_HOP, 1e-6)
    # 80 features: the 40 band log powers, twice (the feature count of the
    # real front end at half its cost).
    expand = np.zeros((FB_FEATURES, FB_BANDS, 1), dtype=np.float32)
    for i in range(FB_BANDS):
        expand[i, i, 0] = expand[FB_BANDS + i, i, 0] = 1.0
    nodes += [
        helper.make_node("Conv", ["fb_bands", "fb_expand"], ["fb_features"]),
        helper.make_node("Transpose", ["fb_features"], ["fbank_features"], perm=[0, 2, 1]),
    ]
    inits.append(init("fb_expand", expand))
    return helper.make_graph(
        nodes, "fbank",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["batch", 1, WINDOW])],
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, ["batch", FB_FRAMES, FB_FEATURES])],
        inits)


def embedding(rng):
    projection = rng.standard_normal((FB_FEATURES, EMBEDDING)).astype(np.float32) / np.sqrt(FB_FEATURES)
    nodes = [
        helper.make_node("MatMul", ["weights", "emb_resample"], ["emb_mask"]),            # [1, 998]
        helper.make_node("Reshape", ["emb_mask", "emb_row_shape"], ["emb_mask_row"]),     # [1, 1, 998]
        helper.make_node("MatMul", ["emb_mask_row", "fbank_features"], ["emb_pooled"]),   # [1, 1, 80]
        helper.make_node("ReduceSum", ["emb_mask"], ["emb_mass"], keepdims=0),
        helper.make_node("Add", ["emb_mass", "emb_epsilon"], ["emb_mass_safe"]),
        helper.make_node("Div", ["emb_pooled", "emb_mass_safe"], ["emb_mean"]),
        helper.make_node("ReduceMean", ["emb_mean"], ["emb_level"], axes=[2], keepdims=1),
        helper.make_node("Sub", ["emb_mean", "emb_level"], ["emb_centred"]),
        helper.make_node("MatMul", ["emb_centred", "emb_projection"], ["emb_projected"]),  # [1, 1, 256]
        helper.make_node("Reshape", ["emb_projected", "emb_out_shape"], ["embedding"]),
    ]
    inits = [
        init("emb_resample", interpolation(SEG_FRAMES, FB_FRAMES)),
        init("emb_row_shape", np.array([1, 1, FB_FRAMES], dtype=np.int64)),
        init("emb_epsilon", np.array(1e-6, dtype=np.float32)),
        init("emb_projection", projection),
        init("emb_out_shape", np.array([1, EMBEDDING], dtype=np.int64)),
    ]
    return helper.make_graph(
        nodes, "embedding",
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, [1, FB_FRAMES, FB_FEATURES]),
         helper.make_tensor_value_info("weights", TensorProto.FLOAT, [1, SEG_FRAMES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, EMBEDDING])], inits)


def plda(rng):
    q, _ = np.linalg.qr(rng.standard_normal((EMBEDDING, RHO)))
    nodes = [helper.make_node("MatMul", ["embeddings", "plda_transform"], ["rho"])]
    return helper.make_graph(
        nodes, "plda_rho",
        [helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, ["batch", EMBEDDING])],
        [helper.make_tensor_value_info("rho", TensorProto.FLOAT, ["batch", RHO])],
        [init("plda_transform", q.astype(np.float32))])


def speech_embedding():
    # The masked mean band powers, then the low-band (100-460 Hz) level minus
    # the middle-band (510-1100 Hz) level: a low voice lies far above a raised
    # one. A sigmoid switch maps it onto one of two orthogonal directions.
    ratio = np.zeros((FB_FEATURES, 1), dtype=np.float32)
    ratio[0:15, 0] = 1.0 / 15
    ratio[15:23, 0] = -1.0 / 8
    low, high = np.zeros(EMBEDDING, dtype=np.float32), np.zeros(EMBEDDING, dtype=np.float32)
    low[0], high[1] = 30.0, 30.0  # far enough apart for VBx to keep two speakers
    nodes = [
        helper.make_node("MatMul", ["weights", "emb_resample"], ["emb_mask"]),
        helper.make_node("Reshape", ["emb_mask", "emb_row_shape"], ["emb_mask_row"]),
        helper.make_node("MatMul", ["emb_mask_row", "fbank_features"], ["emb_pooled"]),
        helper.make_node("ReduceSum", ["emb_mask"], ["emb_mass"], keepdims=0),
        helper.make_node("Add", ["emb_mass", "emb_epsilon"], ["emb_mass_safe"]),
        helper.make_node("Div", ["emb_pooled", "emb_mass_safe"], ["emb_mean"]),
        helper.make_node("MatMul", ["emb_mean", "emb_ratio"], ["emb_level"]),      # [1, 1, 1]
        helper.make_node("Sub", ["emb_level", "emb_centre"], ["emb_offset"]),
        helper.make_node("Mul", ["emb_offset", "emb_gain"], ["emb_scaled"]),
        helper.make_node("Sigmoid", ["emb_scaled"], ["emb_switch"]),
        helper.make_node("Mul", ["emb_switch", "emb_direction"], ["emb_towards"]),  # [1, 1, 256]
        helper.make_node("Add", ["emb_towards", "emb_base"], ["emb_vector"]),
        helper.make_node("Reshape", ["emb_vector", "emb_out_shape"], ["embedding"]),
    ]
    inits = [
        init("emb_resample", interpolation(SEG_FRAMES, FB_FRAMES)),
        init("emb_row_shape", np.array([1, 1, FB_FRAMES], dtype=np.int64)),
        init("emb_epsilon", np.array(1e-6, dtype=np.float32)),
        init("emb_ratio", ratio),
        init("emb_centre", np.array(1.2, dtype=np.float32)),
        init("emb_gain", np.array(12.0, dtype=np.float32)),
        init("emb_direction", low - high),
        init("emb_base", high),
        init("emb_out_shape", np.array([1, EMBEDDING], dtype=np.int64)),
    ]
    return helper.make_graph(
        nodes, "embedding",
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, [1, FB_FRAMES, FB_FEATURES]),
         helper.make_tensor_value_info("weights", TensorProto.FLOAT, [1, SEG_FRAMES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, EMBEDDING])], inits)


def affine_plda(rng):
    q, _ = np.linalg.qr(rng.standard_normal((EMBEDDING, RHO)))
    bias = (0.01 * rng.standard_normal(RHO)).astype(np.float32)
    nodes = [helper.make_node("MatMul", ["embeddings", "plda_transform"], ["plda_projected"]),
             helper.make_node("Add", ["plda_projected", "plda_bias"], ["rho"])]
    return helper.make_graph(
        nodes, "plda_rho",
        [helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, ["batch", EMBEDDING])],
        [helper.make_tensor_value_info("rho", TensorProto.FLOAT, ["batch", RHO])],
        [init("plda_transform", q.astype(np.float32)), init("plda_bias", bias)])


def write_parameters(out):
    psi = np.linspace(4.0, 0.05, RHO).astype("<f4")
    document = {"tensors": {"psi": {"dtype": "float32", "shape": [RHO],
                                    "data_base64": base64.b64encode(psi.tobytes()).decode("ascii")}}}
    with open(os.path.join(out, "plda-parameters.json"), "w") as f:
        json.dump(document, f)
    # The published set's parameter files, which every set must hold; these
    # sets bring their own PldaRho, so the values only need to be valid.
    rng = np.random.default_rng(20240525)
    os.makedirs(os.path.join(out, "plda"), exist_ok=True)
    np.savez(os.path.join(out, "plda", "plda.npz"), mu=rng.normal(size=RHO),
             tr=rng.normal(size=(RHO, RHO)) + 4 * np.eye(RHO), psi=rng.uniform(0.5, 2.0, size=RHO))
    np.savez(os.path.join(out, "plda", "xvec_transform.npz"), mean1=rng.normal(size=EMBEDDING),
             mean2=rng.normal(size=RHO), lda=rng.normal(size=(EMBEDDING, RHO)))


def speech_set(root):
    """The set for spoken recordings: <root>/speech/speaker-diarization."""
    out = os.path.join(root, "speech", "speaker-diarization")
    rng = np.random.default_rng(20240523)
    save(os.path.join(out, "Segmentation.mlmodelc"), speech_segmentation())
    save(os.path.join(out, "FBank.mlmodelc"), fbank())
    save(os.path.join(out, "Embedding.mlmodelc"), speech_embedding())
    save(os.path.join(out, "PldaRho.mlmodelc"), affine_plda(rng))
    write_parameters(out)


def bench_segmentation(rng):
    # A convolutional front end on the waveform, then two bidirectional LSTM
    # layers and a linear layer to the powerset classes: about 1.5 M weights.
    hidden, width = 192, 128

    def weights(*shape):
        fan_in = int(np.prod(shape[1:])) if len(shape) > 1 else shape[0]
        return (rng.standard_normal(shape) / np.sqrt(fan_in)).astype(np.float32)

    nodes = [
        helper.make_node("Conv", ["audio", "bs_front_w", "bs_front_b"], ["bs_front"], strides=[SEG_HOP]),
        helper.make_node("Relu", ["bs_front"], ["bs_front_r"]),
        helper.make_node("Conv", ["bs_front_r", "bs_mix_w", "bs_mix_b"], ["bs_mix"], pads=[1, 1]),
        helper.make_node("Relu", ["bs_mix"], ["bs_mix_r"]),                                  # [b, 128, 589]
        helper.make_node("Transpose", ["bs_mix_r"], ["bs_seq"], perm=[2, 0, 1]),             # [589, b, 128]
    ]
    inits = [init("bs_front_w", weights(64, 1, SEG_KERNEL)), init("bs_front_b", np.zeros(64, np.float32)),
             init("bs_mix_w", weights(width, 64, 3)), init("bs_mix_b", np.zeros(width, np.float32)),
             init("bs_flat", np.array([0, 0, -1], dtype=np.int64))]
    source, size = "bs_seq", width
    for layer in range(2):
        name = "bs_lstm%d" % layer
        nodes += [
            helper.make_node("LSTM", [source, name + "_w", name + "_r", name + "_b"], [name + "_y"],
                             hidden_size=hidden, direction="bidirectional"),              # [589, 2, b, H]
            helper.make_node("Transpose", [name + "_y"], [name + "_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", [name + "_t", "bs_flat"], [name + "_out"]),          # [589, b, 2H]
        ]
        inits += [init(name + "_w", weights(2, 4 * hidden, size)), init(name + "_r", weights(2, 4 * hidden, hidden)),
                  init(name + "_b", np.zeros((2, 8 * hidden), np.float32))]
        source, size = name + "_out", 2 * hidden
    nodes += [
        helper.make_node("Transpose", [source], ["bs_frames"], perm=[1, 0, 2]),              # [b, 589, 2H]
        helper.make_node("MatMul", ["bs_frames", "bs_out_w"], ["bs_logits0"]),
        helper.make_node("Add", ["bs_logits0", "bs_out_b"], ["bs_logits"]),
        helper.make_node("LogSoftmax", ["bs_logits"], ["segments"], axis=2),
    ]
    inits += [init("bs_out_w", weights(size, 7)), init("bs_out_b", np.zeros(7, np.float32))]
    return helper.make_graph(
        nodes, "segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["batch", 1, WINDOW])],
        [helper.make_tensor_value_info("segments", TensorProto.FLOAT, ["batch", SEG_FRAMES, 7])], inits)


def bench_fbank():
    # 80 log band powers every 10 ms on a mel-like spacing.
    mel = np.linspace(2595 * np.log10(1 + 60 / 700), 2595 * np.log10(1 + 7600 / 700), FB_FEATURES)
    frequencies = 700 * (10 ** (mel / 2595) - 1)
    nodes, inits = band_energies("bf_", frequencies, FB_KERNEL, FB_HOP, 1e-6)
    nodes.append(helper.make_node("Transpose", ["bf_bands"], ["fbank_features"], perm=[0, 2, 1]))
    return helper.make_graph(
        nodes, "fbank",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["batch", 1, WINDOW])],
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, ["batch", FB_FRAMES, FB_FEATURES])],
        inits)


def bench_embedding(rng):
    # A residual 2-D convolutional network over the features, mask-weighted
    # mean and standard deviation over time, and a projection to 256 values.
    nodes, inits = [], []
    counter = [0]

    def conv(source, cin, cout, stride):
        counter[0] += 1
        name = "be_c%d" % counter[0]
        w = (rng.standard_normal((cout, cin, 3, 3)) * np.sqrt(2.0 / (cin * 9)) * 0.5).astype(np.float32)
        nodes.append(helper.make_node("Conv", [source, name + "_w", name + "_b"], [name],
                                      pads=[1, 1, 1, 1], strides=[stride, stride]))
        inits.extend([init(name + "_w", w), init(name + "_b", np.zeros(cout, np.float32))])
        return name

    def relu(source):
        nodes.append(helper.make_node("Relu", [source], [source + "_r"]))
        return source + "_r"

    nodes.append(helper.make_node("Reshape", ["fbank_features", "be_image_shape"], ["be_image"]))  # [1, 1, 998, 80]
    inits.append(init("be_image_shape", np.array([1, 1, FB_FRAMES, FB_FEATURES], dtype=np.int64)))
    x = relu(conv("be_image", 1, 32, 2))                                                        # [1, 32, 499, 40]
    channels = 32
    for width, blocks, stride in ((32, 2, 1), (64, 2, 2), (128, 3, 2), (256, 4, 2)):
        for block in range(blocks):
            s = stride if block == 0 else 1
            y = relu(conv(x, channels, width, s))
            y = conv(y, width, width, 1)
            if s != 1 or channels != width:
                shortcut = conv(x, channels, width, s)
            else:
                shortcut = x
            nodes.append(helper.make_node("Add", [y, shortcut], [y + "_sum"]))
            x, channels = relu(y + "_sum"), width
    # x: [1, 256, 63, 5] -> [1, 1280, 63] over time.
    time_frames = (((FB_FRAMES + 1) // 2 + 1) // 2 + 1) // 2
    time_frames = (time_frames + 1) // 2
    features = channels * 5
    nodes += [
        helper.make_node("Transpose", [x], ["be_tf"], perm=[0, 1, 3, 2]),                     # [1, 256, 5, T]
        helper.make_node("Reshape", ["be_tf", "be_seq_shape"], ["be_seq"]),                   # [1, 1280, T]
        helper.make_node("MatMul", ["weights", "be_resample"], ["be_mask"]),                  # [1, T]
        helper.make_node("ReduceSum", ["be_mask"], ["be_mass"], keepdims=1),
        helper.make_node("Add", ["be_mass", "be_epsilon"], ["be_mass_safe"]),
        helper.make_node("Div", ["be_mask", "be_mass_safe"], ["be_share"]),                   # [1, T]
        helper.make_node("Unsqueeze", ["be_share", "be_axis"], ["be_share_col"]),             # [1, T, 1]
        helper.make_node("MatMul", ["be_seq", "be_share_col"], ["be_mean3"]),                 # [1, 1280, 1]
        helper.make_node("Mul", ["be_seq", "be_seq"], ["be_square"]),
        helper.make_node("MatMul", ["be_square", "be_share_col"], ["be_power3"]),
        helper.make_node("Mul", ["be_mean3", "be_mean3"], ["be_mean_sq"]),
        helper.make_node("Sub", ["be_power3", "be_mean_sq"], ["be_var"]),
        helper.make_node("Relu", ["be_var"], ["be_var_pos"]),
        helper.make_node("Add", ["be_var_pos", "be_epsilon"], ["be_var_safe"]),
        helper.make_node("Sqrt", ["be_var_safe"], ["be_std3"]),
        helper.make_node("Concat", ["be_mean3", "be_std3"], ["be_stats3"], axis=1),          # [1, 2560, 1]
        helper.make_node("Reshape", ["be_stats3", "be_stats_shape"], ["be_stats"]),           # [1, 2560]
        helper.make_node("MatMul", ["be_stats", "be_proj_w"], ["be_proj"]),
        helper.make_node("Add", ["be_proj", "be_proj_b"], ["embedding"]),
    ]
    inits += [
        init("be_seq_shape", np.array([1, features, time_frames], dtype=np.int64)),
        init("be_resample", interpolation(SEG_FRAMES, time_frames)),
        init("be_epsilon", np.array(1e-6, dtype=np.float32)),
        init("be_axis", np.array([2], dtype=np.int64)),
        init("be_stats_shape", np.array([1, 2 * features], dtype=np.int64)),
        init("be_proj_w", (rng.standard_normal((2 * features, EMBEDDING)) / np.sqrt(2 * features)).astype(np.float32)),
        init("be_proj_b", np.zeros(EMBEDDING, np.float32)),
    ]
    return helper.make_graph(
        nodes, "embedding",
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, [1, FB_FRAMES, FB_FEATURES]),
         helper.make_tensor_value_info("weights", TensorProto.FLOAT, [1, SEG_FRAMES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, EMBEDDING])], inits)


def bench_set(root):
    """Random weights at a realistic compute size: <root>/speaker-diarization."""
    out = os.path.join(root, "speaker-diarization")
    rng = np.random.default_rng(20240524)
    graphs = {"Segmentation.mlmodelc": bench_segmentation(rng), "FBank.mlmodelc": bench_fbank(),
              "Embedding.mlmodelc": bench_embedding(rng), "PldaRho.mlmodelc": affine_plda(rng)}
    for name, graph in graphs.items():
        count = sum(int(np.prod(t.dims)) for t in graph.initializer if t.data_type == TensorProto.FLOAT)
        print("%s: %d weights" % (name, count))
        save(os.path.join(out, name), graph)
    write_parameters(out)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        bench_set(sys.argv[2])
        return
    speech_set(sys.argv[1])
    out = os.path.join(sys.argv[1], "speaker-diarization")
    rng = np.random.default_rng(20240522)
    save(os.path.join(out, "Segmentation.mlmodelc"), tone_segmentation())
    save(os.path.join(out, "FBank.mlmodelc"), fbank())
    save(os.path.join(out, "Embedding.mlmodelc"), embedding(rng))
    save(os.path.join(out, "PldaRho.mlmodelc"), plda(rng))
    write_parameters(out)


if __name__ == "__main__":
    main()
