#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the four Parakeet TDT model sets, for tests:

    make_parakeet_models.py <models directory>

makes one folder per set under its local folder name (parakeet-tdt-0.6b-v2,
parakeet-tdt-0.6b-v3, parakeet-tdt-ctc-110m, parakeet-ja), each compiled model
a "<name>.mlmodelc" folder with "model.onnx" and the "coremldata.bin" marker,
and the set's vocabulary.

The models decode token-coded audio, so every decode has a hand-checkable
answer. Samples 1280 t + 0 ... 11 of a 240000-sample window code frame t:
c0 the token (0: none), c1 the duration index, c2 the probability, c3 the
"once" flag, c4-c7 the top-K ids and c8-c11 the top-K logits; the other
samples are free.

    Preprocessor  "audio_signal" [1, 240000], "audio_length" i32 [1]
                  -> "mel" [1, 12, 188] (row j of frame t is sample 1280 t + j,
                     samples from audio_length on read 0), "mel_length" i32 [1]
    Encoder       "mel", "mel_length" -> "encoder" [1, 1024, 188] (ja: [1, 188, 1024]),
                  "encoder_length": rows 0-11 the codes, the rest a fixed random projection
    Preprocessor of tdt-ctc-110m: audio -> "encoder" [1, 512, 188], "encoder_length"
    Decoder       "targets" i32 [1, 1], "target_length" i32 [1], "h_in", "c_in" [L, 1, 640]
                  -> "decoder" [1, 640, 1] (Decoderv2: [1, 1, 640]), "h_out" = h_in + 1,
                     "c_out" = the fed token; decoder[0] is the fed token
    Joint         "encoder_step" [1, H, 1], "decoder_step" [1, 640, 1] -> "token_id" i32,
                  "token_prob", "duration" i32 [1, 1, 1] (v3 also "top_k_ids" i32 and
                  "top_k_logits" [1, 1, 4]): the blank with probability 1 when c0 <= 0
                  or when c3 > 0 and c0 equals decoder_step[0], else c0 with
                  probability c2; duration c1; top-K from c4-c11
    CtcHead       (tdt-ctc-110m) a small model that is loaded, never run

variants/ holds models whose interfaces deviate, for the error paths: joints
(width 1024, blank 1024) "JointIdsOnly" (top_k_ids without top_k_logits),
"JointIds5Logits4", "JointFloatIds" (float top_k_ids), "JointTwoTokens"
("token_id" [1, 1, N] giving two elements) and "JointNoDuration"; encoders
"EncoderAudioLength" ("mel" and "audio_length") and "EncoderSpeaker" ("mel"
and "speaker"); and "FusedNoLength", a fused preprocessor without
"encoder_length".
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

WINDOW = 240000
FRAME = 1280
FRAMES = 188  # ceil(240000 / 1280)
CODES = 12
DECODER = 640
TOP_K = 4
RNG = np.random.default_rng(20261219)

# local folder, blank, decoder layers, encoder width, encoder files, decoder, joint, vocabulary, vocabulary as object
SETS = [
    ("parakeet-tdt-0.6b-v2", 1024, 2, 1024, ["Encoder.mlmodelc"], "Decoder.mlmodelc", "JointDecision.mlmodelc",
     "parakeet_vocab.json", False),
    ("parakeet-tdt-0.6b-v3", 8192, 2, 1024, ["Encoder.mlmodelc", "EncoderInt4.mlmodelc"], "Decoder.mlmodelc",
     "JointDecisionv3.mlmodelc", "parakeet_vocab.json", True),
    ("parakeet-tdt-ctc-110m", 1024, 1, 512, [], "Decoder.mlmodelc", "JointDecision.mlmodelc",
     "parakeet_vocab.json", False),
    ("parakeet-ja", 3072, 2, 1024, ["Encoder.mlmodelc"], "Decoderv2.mlmodelc", "Jointerv2.mlmodelc",
     "vocab.json", True),
]

CYRILLIC = ["\u2581\u043c\u0438\u0440", "\u2581\u0434\u043e\u043c", "\u2581\u043b\u0435\u0441", "\u2581\u0441\u0430\u0434",
            "\u2581\u0434\u0435\u043d\u044c", "\u2581\u043d\u043e\u0447\u044c", "\u2581\u0447\u0430\u0441",
            "\u2581\u0433\u043e\u0434", "\u2581\u0432\u043e\u0434\u0430", "\u2581\u0441\u043d\u0435\u0433"]
GREEK = ["\u2581\u03ba\u03b1\u03bb\u03ae", "\u2581\u03bd\u03cd\u03c7\u03c4\u03b1", "\u2581\u03bc\u03ad\u03c1\u03b1",
         "\u2581\u03c3\u03c0\u03af\u03c4\u03b9", "\u2581\u03bd\u03b5\u03c1\u03cc", "\u2581\u03c6\u03c9\u03c2",
         "\u2581\u03b4\u03ad\u03bd\u03c4\u03c1\u03bf", "\u2581\u03bf\u03c5\u03c1\u03b1\u03bd\u03cc\u03c2",
         "\u2581\u03b8\u03ac\u03bb\u03b1\u03c3\u03c3\u03b1", "\u2581\u03ae\u03bb\u03b9\u03bf\u03c2"]


def frame_nodes(prefix):
    """Nodes from "audio_signal" and "audio_length" to codes [1, 12, 188] and the frame count."""
    nodes = [
        helper.make_node("Range", [prefix + "zero", prefix + "window", prefix + "one"], [prefix + "index"]),
        helper.make_node("Less", [prefix + "index", "audio_length"], [prefix + "kept"]),
        helper.make_node("Cast", [prefix + "kept"], [prefix + "keep"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["audio_signal", prefix + "keep"], [prefix + "masked"]),
        helper.make_node("Pad", [prefix + "masked", prefix + "pads"], [prefix + "padded"]),
        helper.make_node("Reshape", [prefix + "padded", prefix + "frames_shape"], [prefix + "frames"]),
        helper.make_node("Slice", [prefix + "frames", prefix + "starts", prefix + "ends", prefix + "axes"],
                         [prefix + "coded"]),
        helper.make_node("Transpose", [prefix + "coded"], [prefix + "codes"], perm=[0, 2, 1]),
        helper.make_node("Add", ["audio_length", prefix + "round"], [prefix + "rounded"]),
        helper.make_node("Div", [prefix + "rounded", prefix + "frame"], [prefix + "length"]),
    ]
    inits = [
        init(prefix + "zero", np.array(0, dtype=np.int32)),
        init(prefix + "window", np.array(WINDOW, dtype=np.int32)),
        init(prefix + "one", np.array(1, dtype=np.int32)),
        init(prefix + "pads", np.array([0, 0, 0, FRAMES * FRAME - WINDOW], dtype=np.int64)),
        init(prefix + "frames_shape", np.array([1, FRAMES, FRAME], dtype=np.int64)),
        init(prefix + "starts", np.array([0], dtype=np.int64)),
        init(prefix + "ends", np.array([CODES], dtype=np.int64)),
        init(prefix + "axes", np.array([2], dtype=np.int64)),
        init(prefix + "round", np.array([FRAME - 1], dtype=np.int32)),
        init(prefix + "frame", np.array([FRAME], dtype=np.int32)),
    ]
    return nodes, inits


def widen_nodes(prefix, codes, width, output, time_first):
    """Codes [1, 12, 188] to [1, width, 188] (or [1, 188, width]): the codes, then a fixed projection."""
    projection = RNG.standard_normal((width - CODES, CODES)).astype(np.float32) * 0.1
    nodes = [
        helper.make_node("MatMul", [prefix + "projection", codes], [prefix + "projected"]),
        helper.make_node("Concat", [codes, prefix + "projected"], [prefix + "wide" if time_first else output], axis=1),
    ]
    if time_first:
        nodes.append(helper.make_node("Transpose", [prefix + "wide"], [output], perm=[0, 2, 1]))
    return nodes, [init(prefix + "projection", projection)]


def audio_inputs():
    return [value("audio_signal", TensorProto.FLOAT, [1, WINDOW]), value("audio_length", TensorProto.INT32, [1])]


def preprocessor(folder):
    nodes, inits = frame_nodes("p_")
    nodes += [helper.make_node("Identity", ["p_codes"], ["mel"]),
              helper.make_node("Identity", ["p_length"], ["mel_length"])]
    save(folder, helper.make_graph(nodes, "preprocessor", audio_inputs(),
                                   [value("mel", TensorProto.FLOAT, [1, CODES, FRAMES]),
                                    value("mel_length", TensorProto.INT32, [1])], inits))


def encoder(folder, width, time_first):
    nodes, inits = widen_nodes("e_", "mel", width, "encoder", time_first)
    nodes.append(helper.make_node("Identity", ["mel_length"], ["encoder_length"]))
    shape = [1, FRAMES, width] if time_first else [1, width, FRAMES]
    save(folder, helper.make_graph(
        nodes, "encoder",
        [value("mel", TensorProto.FLOAT, [1, CODES, FRAMES]), value("mel_length", TensorProto.INT32, [1])],
        [value("encoder", TensorProto.FLOAT, shape), value("encoder_length", TensorProto.INT32, [1])], inits))


def fused_preprocessor(folder, width):
    nodes, inits = frame_nodes("p_")
    wide_nodes, wide_inits = widen_nodes("e_", "p_codes", width, "encoder", False)
    nodes += wide_nodes + [helper.make_node("Identity", ["p_length"], ["encoder_length"])]
    save(folder, helper.make_graph(nodes, "fused_preprocessor", audio_inputs(),
                                   [value("encoder", TensorProto.FLOAT, [1, width, FRAMES]),
                                    value("encoder_length", TensorProto.INT32, [1])], inits + wide_inits))


def decoder(folder, layers, width_last):
    projection = RNG.standard_normal((1, DECODER)).astype(np.float32)
    projection[0, 0] = 1.0
    out_shape = [1, 1, DECODER] if width_last else [1, DECODER, 1]
    nodes = [
        helper.make_node("Cast", ["targets"], ["d_token"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["d_token", "d_projection"], ["d_row"]),
        helper.make_node("Reshape", ["d_row", "d_out_shape"], ["decoder"]),
        helper.make_node("Add", ["h_in", "d_one"], ["h_out"]),
        helper.make_node("Reshape", ["d_token", "d_scalar_shape"], ["d_token3"]),
        helper.make_node("Expand", ["d_token3", "d_state_shape"], ["c_out"]),
    ]
    inits = [
        init("d_projection", projection),
        init("d_out_shape", np.array(out_shape, dtype=np.int64)),
        init("d_one", np.array(1.0, dtype=np.float32)),
        init("d_scalar_shape", np.array([1, 1, 1], dtype=np.int64)),
        init("d_state_shape", np.array([layers, 1, DECODER], dtype=np.int64)),
    ]
    state = [layers, 1, DECODER]
    save(folder, helper.make_graph(
        nodes, "decoder",
        [value("targets", TensorProto.INT32, [1, 1]), value("target_length", TensorProto.INT32, [1]),
         value("h_in", TensorProto.FLOAT, state), value("c_in", TensorProto.FLOAT, state)],
        [value("decoder", TensorProto.FLOAT, out_shape), value("h_out", TensorProto.FLOAT, state),
         value("c_out", TensorProto.FLOAT, state)], inits))


def joint(folder, width, blank, top_k, variant=None):
    def code(i):
        return helper.make_node("Gather", ["j_codes", "j_i%d" % i], ["j_c%d" % i], axis=0)

    nodes = [
        helper.make_node("Reshape", ["encoder_step", "j_flat"], ["j_frame"]),
        helper.make_node("Slice", ["j_frame", "j_start", "j_end", "j_axis"], ["j_codes"]),
        code(0), code(1), code(2), code(3),
        helper.make_node("Reshape", ["decoder_step", "j_flat"], ["j_dec"]),
        helper.make_node("Gather", ["j_dec", "j_i0"], ["j_fed"], axis=0),
        helper.make_node("LessOrEqual", ["j_c0", "j_zero"], ["j_none"]),
        helper.make_node("Greater", ["j_c3", "j_zero"], ["j_once"]),
        helper.make_node("Equal", ["j_c0", "j_fed"], ["j_same"]),
        helper.make_node("And", ["j_once", "j_same"], ["j_repeat"]),
        helper.make_node("Or", ["j_none", "j_repeat"], ["j_blank"]),
        helper.make_node("Where", ["j_blank", "j_blank_id", "j_c0"], ["j_token"]),
        helper.make_node("Where", ["j_blank", "j_one", "j_c2"], ["j_prob"]),
        helper.make_node("Cast", ["j_token"], ["j_token_i"], to=TensorProto.INT32),
        helper.make_node("Reshape", ["j_token_i", "j_cell"], ["token_id"]),
        helper.make_node("Reshape", ["j_prob", "j_cell"], ["token_prob"]),
        helper.make_node("Cast", ["j_c1"], ["j_duration"], to=TensorProto.INT32),
        helper.make_node("Reshape", ["j_duration", "j_cell"], ["duration"]),
    ]
    inits = [
        init("j_flat", np.array([-1], dtype=np.int64)),
        init("j_start", np.array([0], dtype=np.int64)),
        init("j_end", np.array([CODES], dtype=np.int64)),
        init("j_axis", np.array([0], dtype=np.int64)),
        init("j_zero", np.array(0.0, dtype=np.float32)),
        init("j_one", np.array(1.0, dtype=np.float32)),
        init("j_blank_id", np.array(float(blank), dtype=np.float32)),
        init("j_cell", np.array([1, 1, 1], dtype=np.int64)),
    ] + [init("j_i%d" % i, np.array(i, dtype=np.int64)) for i in range(4)]
    outputs = [value("token_id", TensorProto.INT32, [1, 1, 1]), value("token_prob", TensorProto.FLOAT, [1, 1, 1]),
               value("duration", TensorProto.INT32, [1, 1, 1])]
    if variant == "two_tokens":
        nodes = [n for n in nodes if list(n.output) != ["token_id"]]
        nodes.append(helper.make_node("Reshape", ["j_token_i", "j_cell"], ["j_token_cell"]))
        nodes.append(helper.make_node("Concat", ["j_token_cell", "j_token_cell"], ["token_id"], axis=2))
        outputs[0] = value("token_id", TensorProto.INT32, [1, 1, None])
    if variant == "no_duration":
        outputs.pop()
    if top_k and variant in ("ids_only", "ids5_logits4", "float_ids"):
        ids_start = 3 if variant == "ids5_logits4" else 4
        ids_count = 8 - ids_start
        nodes += [helper.make_node("Slice", ["j_codes", "j_ids_start", "j_ids_end", "j_axis"], ["j_ids"])]
        if variant == "float_ids":
            nodes.append(helper.make_node("Reshape", ["j_ids", "j_top_ids"], ["top_k_ids"]))
            outputs.append(value("top_k_ids", TensorProto.FLOAT, [1, 1, ids_count]))
        else:
            nodes += [helper.make_node("Cast", ["j_ids"], ["j_ids_i"], to=TensorProto.INT32),
                      helper.make_node("Reshape", ["j_ids_i", "j_top_ids"], ["top_k_ids"])]
            outputs.append(value("top_k_ids", TensorProto.INT32, [1, 1, ids_count]))
        inits += [init("j_ids_start", np.array([ids_start], dtype=np.int64)),
                  init("j_ids_end", np.array([8], dtype=np.int64)),
                  init("j_top_ids", np.array([1, 1, ids_count], dtype=np.int64))]
        if variant != "ids_only":
            nodes += [helper.make_node("Slice", ["j_codes", "j_ids_end", "j_end", "j_axis"], ["j_logits"]),
                      helper.make_node("Reshape", ["j_logits", "j_top"], ["top_k_logits"])]
            inits.append(init("j_top", np.array([1, 1, TOP_K], dtype=np.int64)))
            outputs.append(value("top_k_logits", TensorProto.FLOAT, [1, 1, TOP_K]))
    elif top_k:
        nodes += [
            helper.make_node("Slice", ["j_codes", "j_ids_start", "j_ids_end", "j_axis"], ["j_ids"]),
            helper.make_node("Cast", ["j_ids"], ["j_ids_i"], to=TensorProto.INT32),
            helper.make_node("Reshape", ["j_ids_i", "j_top"], ["top_k_ids"]),
            helper.make_node("Slice", ["j_codes", "j_ids_end", "j_end", "j_axis"], ["j_logits"]),
            helper.make_node("Reshape", ["j_logits", "j_top"], ["top_k_logits"]),
        ]
        inits += [init("j_ids_start", np.array([4], dtype=np.int64)), init("j_ids_end", np.array([8], dtype=np.int64)),
                  init("j_top", np.array([1, 1, TOP_K], dtype=np.int64))]
        outputs += [value("top_k_ids", TensorProto.INT32, [1, 1, TOP_K]),
                    value("top_k_logits", TensorProto.FLOAT, [1, 1, TOP_K])]
    save(folder, helper.make_graph(
        nodes, "joint",
        [value("encoder_step", TensorProto.FLOAT, [1, width, 1]),
         value("decoder_step", TensorProto.FLOAT, [1, DECODER, 1])], outputs, inits))


def ctc_head(folder):
    save(folder, helper.make_graph(
        [helper.make_node("Identity", ["encoder"], ["ctc_logits"])], "ctc_head",
        [value("encoder", TensorProto.FLOAT, [1, 512, FRAMES])],
        [value("ctc_logits", TensorProto.FLOAT, [1, 512, FRAMES])], []))


def vocabulary(blank, with_punctuation):
    pieces = ["\u2581w%d" % i if i % 2 == 0 else "x%d" % i for i in range(blank)]
    for i, word in enumerate(CYRILLIC):
        pieces[100 + i] = word
    for i, word in enumerate(GREEK):
        pieces[110 + i] = word
    if with_punctuation:
        pieces[7883], pieces[7948], pieces[7952] = ".", ",", "?"
    return pieces


def variant_encoder(folder, second_input):
    """An encoder over "mel" and "audio_length" (its frame count from the samples) or "mel" and "speaker"."""
    nodes, inits = widen_nodes("v_", "mel", 1024, "encoder", False)
    if second_input == "audio_length":
        nodes += [helper.make_node("Add", ["audio_length", "v_round"], ["v_rounded"]),
                  helper.make_node("Div", ["v_rounded", "v_frame"], ["encoder_length"])]
        inits += [init("v_round", np.array([FRAME - 1], dtype=np.int32)),
                  init("v_frame", np.array([FRAME], dtype=np.int32))]
        second = value("audio_length", TensorProto.INT32, [1])
    else:
        nodes.append(helper.make_node("Cast", ["speaker"], ["encoder_length"], to=TensorProto.INT32))
        second = value("speaker", TensorProto.FLOAT, [1])
    save(folder, helper.make_graph(
        nodes, "variant_encoder", [value("mel", TensorProto.FLOAT, [1, CODES, FRAMES]), second],
        [value("encoder", TensorProto.FLOAT, [1, 1024, FRAMES]), value("encoder_length", TensorProto.INT32, [1])],
        inits))


def fused_without_length(folder):
    nodes, inits = frame_nodes("p_")
    wide_nodes, wide_inits = widen_nodes("e_", "p_codes", 512, "encoder", False)
    save(folder, helper.make_graph(nodes + wide_nodes, "fused_without_length", audio_inputs(),
                                   [value("encoder", TensorProto.FLOAT, [1, 512, FRAMES])], inits + wide_inits))


def variants(root):
    folder = os.path.join(root, "variants")
    for name, kind in [("JointIdsOnly", "ids_only"), ("JointIds5Logits4", "ids5_logits4"),
                       ("JointFloatIds", "float_ids"), ("JointTwoTokens", "two_tokens"),
                       ("JointNoDuration", "no_duration")]:
        joint(os.path.join(folder, name + ".mlmodelc"), 1024, 1024, kind not in ("two_tokens", "no_duration"), kind)
    variant_encoder(os.path.join(folder, "EncoderAudioLength.mlmodelc"), "audio_length")
    variant_encoder(os.path.join(folder, "EncoderSpeaker.mlmodelc"), "speaker")
    fused_without_length(os.path.join(folder, "FusedNoLength.mlmodelc"))


def main(root):
    for name, blank, layers, width, encoders, decoder_file, joint_file, vocab_file, as_object in SETS:
        folder = os.path.join(root, name)
        if encoders:
            preprocessor(os.path.join(folder, "Preprocessor.mlmodelc"))
            for encoder_file in encoders:
                encoder(os.path.join(folder, encoder_file), width, name == "parakeet-ja")
        else:
            fused_preprocessor(os.path.join(folder, "Preprocessor.mlmodelc"), width)
            ctc_head(os.path.join(folder, "CtcHead.mlmodelc"))
        decoder(os.path.join(folder, decoder_file), layers, decoder_file == "Decoderv2.mlmodelc")
        joint(os.path.join(folder, joint_file), width, blank, joint_file == "JointDecisionv3.mlmodelc")
        pieces = vocabulary(blank, name == "parakeet-tdt-0.6b-v3")
        document = {str(i): p for i, p in enumerate(pieces)} if as_object else pieces
        with open(os.path.join(folder, vocab_file), "w", encoding="utf-8") as f:
            json.dump(document, f, ensure_ascii=False)
    variants(root)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_parakeet_models.py <models directory>")
    main(sys.argv[1])
