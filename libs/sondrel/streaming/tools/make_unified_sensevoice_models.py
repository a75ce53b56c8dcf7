#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the unified recognizer's decoder and
joint-decision models, for tests:

    make_unified_sensevoice_models.py <models directory>

Each bundle is a folder with "model.onnx" and the "coremldata.bin" marker.
The encoder output they read has 17 values per frame: the strength of each
of 16 tones and of a marker tone.

    parakeet_unified_decoder.mlmodelc
        "targets" i32 [1, 1], "target_length" i32 [1], "h_in"/"c_in" [2, 1, 640]
        -> "decoder" [1, 2, 1] = (token, h_in[0, 0, 0]); "h_out" = h_in + 1,
           so h counts emissions; "c_out" = c_in
    parakeet_unified_joint_decision_single_step.mlmodelc
        "encoder_step" [1, 17, 1], "decoder_step" [1, 2, 1]
        -> "token_id" i32 [1]: 1 + the strongest tone's index when it is above
           0 and not the decoder's token, else the blank 1024;
           "token_prob" [1] = 1 / (1 + count); a frame holding the marker
           fails (a reshape to an impossible shape)

variants/ holds "JointNeverBlank" (token 1 + count mod 16), "JointNoProb",
"JointNoTokenId" and "DecoderNoHOut".
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

STATE = [2, 1, 640]
BLANK = 1024


def decoder(folder, h_out=True):
    nodes = [
        helper.make_node("Cast", ["targets"], ["d_token"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["d_token", "d_cell"], ["d_token_cell"]),
        helper.make_node("Slice", ["h_in", "d_zero3", "d_one3"], ["d_count"]),
        helper.make_node("Concat", ["d_token_cell", "d_count"], ["decoder"], axis=1),
        helper.make_node("Identity", ["c_in"], ["c_out"]),
    ]
    outputs = [value("decoder", TensorProto.FLOAT, [1, 2, 1]), value("c_out", TensorProto.FLOAT, STATE)]
    if h_out:
        nodes.append(helper.make_node("Add", ["h_in", "d_one"], ["h_out"]))
        outputs.append(value("h_out", TensorProto.FLOAT, STATE))
    inits = [init("d_cell", np.array([1, 1, 1], dtype=np.int64)),
             init("d_zero3", np.array([0, 0, 0], dtype=np.int64)),
             init("d_one3", np.array([1, 1, 1], dtype=np.int64)),
             init("d_one", np.array(1.0, dtype=np.float32))]
    save(folder, helper.make_graph(
        nodes, "unified_decoder",
        [value("targets", TensorProto.INT32, [1, 1]), value("target_length", TensorProto.INT32, [1]),
         value("h_in", TensorProto.FLOAT, STATE), value("c_in", TensorProto.FLOAT, STATE)],
        outputs, inits))


def joint(folder, mode="regular", token_id=True, token_prob=True):
    nodes = [
        helper.make_node("Reshape", ["encoder_step", "j_flat"], ["j_values"]),
        helper.make_node("Slice", ["j_values", "j_zero", "j_sixteen"], ["j_tones"]),
        helper.make_node("Slice", ["j_values", "j_sixteen", "j_seventeen"], ["j_marker"]),
        helper.make_node("Reshape", ["decoder_step", "j_pair"], ["j_decoder"]),
        helper.make_node("Slice", ["j_decoder", "j_zero", "j_one"], ["j_previous"]),
        helper.make_node("Slice", ["j_decoder", "j_one", "j_two"], ["j_count"]),
    ]
    inits = [init("j_flat", np.array([17], dtype=np.int64)), init("j_pair", np.array([2], dtype=np.int64)),
             init("j_zero", np.array([0], dtype=np.int64)), init("j_one", np.array([1], dtype=np.int64)),
             init("j_two", np.array([2], dtype=np.int64)), init("j_sixteen", np.array([16], dtype=np.int64)),
             init("j_seventeen", np.array([17], dtype=np.int64)),
             init("j_fzero", np.array([0.0], dtype=np.float32)), init("j_fone", np.array([1.0], dtype=np.float32)),
             init("j_blank", np.array([BLANK], dtype=np.int64)), init("j_ione", np.array([1], dtype=np.int64)),
             init("j_mod", np.array([16], dtype=np.int64)),
             init("j_good_shape", np.array([1], dtype=np.int64)),
             init("j_bad_shape", np.array([7, 7, 7], dtype=np.int64))]
    if mode == "never_blank":
        nodes += [helper.make_node("Cast", ["j_count"], ["j_icount"], to=TensorProto.INT64),
                  helper.make_node("Mod", ["j_icount", "j_mod"], ["j_cycle"]),
                  helper.make_node("Add", ["j_cycle", "j_ione"], ["j_token64"])]
    else:
        nodes += [helper.make_node("ArgMax", ["j_tones"], ["j_best"], axis=0, keepdims=1),
                  helper.make_node("ReduceMax", ["j_tones"], ["j_peak"], keepdims=1),
                  helper.make_node("Add", ["j_best", "j_ione"], ["j_candidate"]),
                  helper.make_node("Cast", ["j_candidate"], ["j_fcandidate"], to=TensorProto.FLOAT),
                  helper.make_node("Greater", ["j_peak", "j_fzero"], ["j_loud"]),
                  helper.make_node("Equal", ["j_fcandidate", "j_previous"], ["j_repeat"]),
                  helper.make_node("Not", ["j_repeat"], ["j_new"]),
                  helper.make_node("And", ["j_loud", "j_new"], ["j_emit"]),
                  helper.make_node("Where", ["j_emit", "j_candidate", "j_blank"], ["j_token64"])]
    # The marker makes the reshape impossible, so that the prediction fails.
    nodes += [helper.make_node("Greater", ["j_marker", "j_fzero"], ["j_marked"]),
              helper.make_node("Where", ["j_marked", "j_bad_shape", "j_good_shape"], ["j_shape"]),
              helper.make_node("Cast", ["j_token64"], ["j_token32"], to=TensorProto.INT32),
              helper.make_node("Reshape", ["j_token32", "j_shape"], ["j_token"])]
    outputs = []
    if token_id:
        nodes.append(helper.make_node("Identity", ["j_token"], ["token_id"]))
        outputs.append(value("token_id", TensorProto.INT32, [1]))
    else:
        nodes.append(helper.make_node("Identity", ["j_token"], ["token_other"]))
        outputs.append(value("token_other", TensorProto.INT32, [1]))
    if token_prob:
        nodes += [helper.make_node("Add", ["j_count", "j_fone"], ["j_denominator"]),
                  helper.make_node("Div", ["j_fone", "j_denominator"], ["token_prob"])]
        outputs.append(value("token_prob", TensorProto.FLOAT, [1]))
    used = {name for node in nodes for name in node.input}
    inits = [tensor for tensor in inits if tensor.name in used]
    save(folder, helper.make_graph(
        nodes, "unified_joint",
        [value("encoder_step", TensorProto.FLOAT, [1, 17, 1]), value("decoder_step", TensorProto.FLOAT, [1, 2, 1])],
        outputs, inits))


def main():
    root = sys.argv[1]
    unified = os.path.join(root, "parakeet-unified")
    decoder(os.path.join(unified, "parakeet_unified_decoder.mlmodelc"))
    joint(os.path.join(unified, "parakeet_unified_joint_decision_single_step.mlmodelc"))
    variants = os.path.join(root, "variants")
    joint(os.path.join(variants, "JointNeverBlank.mlmodelc"), mode="never_blank")
    joint(os.path.join(variants, "JointNoProb.mlmodelc"), token_prob=False)
    joint(os.path.join(variants, "JointNoTokenId.mlmodelc"), token_id=False)
    decoder(os.path.join(variants, "DecoderNoHOut.mlmodelc"), h_out=False)


if __name__ == "__main__":
    main()
