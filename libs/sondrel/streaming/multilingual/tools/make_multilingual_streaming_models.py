#!/usr/bin/python3
"""Makes the chosen-weight stand-ins of the multilingual streaming model set
(Debian's python3 with numpy and onnx):

    make_multilingual_streaming_models.py <out>

writes a pool of models as <out>/<entry>.mlmodelc with <out>/metadata.json
and <out>/scripts.json; tests compose model folders from pool entries.

Geometry: 128 mel features, chunks of 112 mel frames inside 121, 9 cache
frames, 14 encoder frames of width 16 per chunk, vocabulary 24 with blank
24, decoder 2 x 640, caches [1, 2, 4, 16] and [1, 2, 16, 4].

A frame holds n and up to 11 token ids in channels 0-11 of its 16; a
projected frame holds the same in the first 16 of its 640 values. Fed token
x, every decoding model emits the entry after x when x is listed (the blank
after the last) and otherwise the first entry (the blank for an empty list),
so every correct decoding path gives the same tokens. The decoder puts x in
"decoder_out" channel 0; "h_out" is "h_in" with 1 added to element 0 and x
in element 1, so the state counts emissions and shows the last token.

The encoder takes its frames from the script table (scripts.json) by
"prompt_id" and "cache_len" - 1 (the last step repeats), adds 1 to
"cache_len", and its caches are the means of mel frames 0-8 ("cache_channel")
and 9-120 ("cache_time"), so they show which mel went in. The stateful form
keeps the two caches as model state.
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

FLOAT, FLOAT16, INT32 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32
MELS, CHUNK, TOTAL, PRE_CACHE = 128, 112, 121, 9
FRAMES, DIM, PROJ = 14, 16, 640
VOCAB, BLANK, CLASSES = 24, 24, 25
LAYERS, HIDDEN = 2, 640
CHANNEL, TIME = [1, 2, 4, 16], [1, 2, 16, 4]
PROMPTS = {"auto": 0, "de": 1, "en": 2, "pt-BR": 3}
TAGS = {22: "<de>", 23: "<en>"}
LISTED = 11
K = 4

# Per prompt, per chunk step: the token lists of the chunk's frames (frames
# not named are empty). The last step of a prompt repeats.
SCRIPTS = {
    "0": [{"0": [22, 1, 2], "3": [3]}, {"1": [4, 5]}],
    "1": [{"0": [22, 6], "2": [7, 8, 9]}, {"5": [10]}],
    "2": [{"0": [23, 11], "4": [12]}, {}],
    "3": [{"0": [13, 14]}, {"2": [15]}],
}


def metadata():
    return {"sample_rate": 16000, "mel_features": MELS, "chunk_mel_frames": CHUNK, "chunk_ms": CHUNK * 10,
            "pre_encode_cache": PRE_CACHE, "total_mel_frames": TOTAL, "vocab_size": VOCAB, "blank_idx": BLANK,
            "encoder_dim": DIM, "decoder_hidden": HIDDEN, "decoder_layers": LAYERS,
            "cache_channel_shape": CHANNEL, "cache_time_shape": TIME, "num_prompts": len(PROMPTS),
            "default_prompt_id": 0, "prompt_dictionary": PROMPTS, "lang_tag_token_ids": sorted(TAGS)}


def script_table():
    steps = max(len(s) for s in SCRIPTS.values())
    table = np.zeros((len(PROMPTS), steps, DIM, FRAMES), dtype=np.float32)
    for prompt, chunks in SCRIPTS.items():
        for step in range(steps):
            chunk = chunks[min(step, len(chunks) - 1)]
            for frame, ids in chunk.items():
                table[int(prompt), step, 0, int(frame)] = len(ids)
                table[int(prompt), step, 1:1 + len(ids), int(frame)] = ids
    return table


def emission_nodes(frames, x, out, prefix):
    """`frames` [R, 16] and the fed token `x` [1] (floats) to the emitted
    token of each row, `out` [R, 1] (float)."""
    p = prefix + "em_"
    nodes = [
        helper.make_node("Slice", [frames, p + "z", p + "one", p + "ax1"], [p + "n"]),
        helper.make_node("Slice", [frames, p + "one", p + "ids_end", p + "ax1"], [p + "ids"]),
        helper.make_node("Less", [p + "positions", p + "n"], [p + "valid"]),
        helper.make_node("Where", [p + "valid", p + "ids", p + "minus_one"], [p + "matchable"]),
        helper.make_node("Equal", [p + "matchable", x], [p + "eq_bool"]),
        helper.make_node("Cast", [p + "eq_bool"], [p + "eq"], to=FLOAT),
        helper.make_node("ReduceMax", [p + "eq"], [p + "found"], axes=[1], keepdims=1),
        helper.make_node("ArgMax", [p + "eq"], [p + "pos"], axis=1, keepdims=1),
        helper.make_node("Cast", [p + "pos"], [p + "pos_f"], to=FLOAT),
        helper.make_node("Add", [p + "pos_f", p + "one_f"], [p + "after"]),
        helper.make_node("Mul", [p + "after", p + "found"], [p + "j_f"]),
        helper.make_node("Cast", [p + "j_f"], [p + "j"], to=TensorProto.INT64),
        helper.make_node("Where", [p + "valid", p + "ids", p + "blank"], [p + "listed"]),
        helper.make_node("Mul", [p + "n", p + "zero_f"], [p + "n_zero"]),
        helper.make_node("Add", [p + "n_zero", p + "blank"], [p + "tail"]),
        helper.make_node("Concat", [p + "listed", p + "tail"], [p + "entries"], axis=1),
        helper.make_node("GatherElements", [p + "entries", p + "j"], [out], axis=1),
    ]
    inits = [init(p + "z", np.array([0])), init(p + "one", np.array([1])), init(p + "ax1", np.array([1])),
             init(p + "ids_end", np.array([1 + LISTED])),
             init(p + "positions", np.arange(LISTED, dtype=np.float32)[None, :]),
             init(p + "minus_one", np.array(-1.0, dtype=np.float32)),
             init(p + "one_f", np.array(1.0, dtype=np.float32)),
             init(p + "zero_f", np.array(0.0, dtype=np.float32)),
             init(p + "blank", np.array(float(BLANK), dtype=np.float32))]
    return nodes, inits


def one_hot_nodes(token, out, shape, prefix, kind=FLOAT):
    """The emitted token [R, 1] as one-hot logits over the classes, reshaped."""
    p = prefix
    nodes = [helper.make_node("Equal", [p + "classes", token], [p + "hot"]),
             helper.make_node("Cast", [p + "hot"], [p + "hot_f"], to=kind),
             helper.make_node("Reshape", [p + "hot_f", p + "logits_shape"], [out])]
    inits = [init(p + "classes", np.arange(CLASSES, dtype=np.float32)[None, :]),
             init(p + "logits_shape", np.array(shape))]
    return nodes, inits


def token_nodes(token, out, prefix):
    """"token" [1, 1] Int32 to a float [1]."""
    return [helper.make_node("Cast", [token], [prefix + "tok_f"], to=FLOAT),
            helper.make_node("Reshape", [prefix + "tok_f", prefix + "flat1"], [out])], \
        [init(prefix + "flat1", np.array([1]))]


def state_nodes(x, prefix, with_h=True):
    """h_out = h_in with element 0 + 1 and x in element 1; c_out = c_in."""
    p = prefix
    size = LAYERS * HIDDEN
    keep = np.ones(size, dtype=np.float32)
    keep[1] = 0
    bump = np.zeros(size, dtype=np.float32)
    bump[0] = 1
    slot = np.zeros(size, dtype=np.float32)
    slot[1] = 1
    nodes = [helper.make_node("Identity", ["c_in"], ["c_out"])]
    if with_h:
        nodes += [helper.make_node("Reshape", ["h_in", p + "h_flat_shape"], [p + "h_flat"]),
                  helper.make_node("Mul", [p + "h_flat", p + "keep"], [p + "h_kept"]),
                  helper.make_node("Add", [p + "h_kept", p + "bump"], [p + "h_bumped"]),
                  helper.make_node("Mul", [p + "slot", x], [p + "h_token"]),
                  helper.make_node("Add", [p + "h_bumped", p + "h_token"], [p + "h_next"]),
                  helper.make_node("Reshape", [p + "h_next", p + "h_shape"], ["h_out"])]
    inits = [init(p + "h_flat_shape", np.array([size])), init(p + "keep", keep), init(p + "bump", bump),
             init(p + "slot", slot), init(p + "h_shape", np.array([LAYERS, 1, HIDDEN]))]
    state = [LAYERS, 1, HIDDEN]
    outputs = ([value("h_out", FLOAT, state)] if with_h else []) + [value("c_out", FLOAT, state)]
    return nodes, (inits if with_h else []), [value("h_in", FLOAT, state), value("c_in", FLOAT, state)], outputs


def decoder_inputs():
    return [value("token", INT32, [1, 1]), value("token_length", INT32, [1])]


def decoder(folder, with_h=True, only_state=False):
    nodes, inits = token_nodes("token", "x", "d_")
    more, more_inits, state_in, state_out = state_nodes("x", "d_", with_h)
    nodes, inits = nodes + more, inits + more_inits
    outputs = state_out
    if not only_state:
        nodes.append(helper.make_node("Mul", ["d_channel0", "x"], ["d_out_flat"]))
        nodes.append(helper.make_node("Reshape", ["d_out_flat", "d_out_shape"], ["decoder_out"]))
        channel0 = np.zeros(HIDDEN, dtype=np.float32)
        channel0[0] = 1
        inits += [init("d_channel0", channel0), init("d_out_shape", np.array([1, HIDDEN, 1]))]
        outputs = [value("decoder_out", FLOAT, [1, HIDDEN, 1])] + state_out
    save(folder, helper.make_graph(nodes, "decoder", decoder_inputs() + state_in, outputs, inits))


def frame_of_encoder(source, out, prefix):
    """"encoder" [1, 16, 1] to frames [1, 16]."""
    return [helper.make_node("Reshape", [source, prefix + "frame_shape"], [out])], \
        [init(prefix + "frame_shape", np.array([1, DIM]))]


def frames_of_projection(source, rows, out, prefix):
    """"encoder_proj" [1, rows, 640] (or flat) to frames [rows, 16]."""
    p = prefix
    return [helper.make_node("Reshape", [source, p + "proj_rows"], [p + "proj"]),
            helper.make_node("Slice", [p + "proj", p + "pz", p + "pw", p + "pax"], [out])], \
        [init(p + "proj_rows", np.array([rows, PROJ])), init(p + "pz", np.array([0])),
         init(p + "pw", np.array([DIM])), init(p + "pax", np.array([1]))]


def joint(folder):
    nodes, inits = frame_of_encoder("encoder", "j_frames", "j_")
    nodes += [helper.make_node("Slice", ["decoder", "j_z", "j_one", "j_ax1"], ["j_x3"]),
              helper.make_node("Reshape", ["j_x3", "j_flat1"], ["j_x"])]
    inits += [init("j_z", np.array([0])), init("j_one", np.array([1])), init("j_ax1", np.array([1])),
              init("j_flat1", np.array([1]))]
    more, more_inits = emission_nodes("j_frames", "j_x", "j_emit", "j_")
    hot, hot_inits = one_hot_nodes("j_emit", "logits", [1, 1, 1, CLASSES], "j_")
    save(folder, helper.make_graph(nodes + more + hot, "joint",
                                   [value("encoder", FLOAT, [1, DIM, 1]), value("decoder", FLOAT, [1, HIDDEN, 1])],
                                   [value("logits", FLOAT, [1, 1, 1, CLASSES])], inits + more_inits + hot_inits))


def fused(folder, kind):
    """"decoder_joint" (logits), "decoder_joint_argmax" (token_id) or
    "decoder_joint_noencproj" (logits over a projected frame)."""
    nodes, inits = token_nodes("token", "x", "f_")
    more, more_inits, state_in, state_out = state_nodes("x", "f_")
    nodes, inits = nodes + more, inits + more_inits
    if kind == "noencproj":
        frame_input = value("encoder_proj", FLOAT, [1, 1, PROJ])
        more, more_inits = frames_of_projection("encoder_proj", 1, "f_frames", "f_")
    else:
        frame_input = value("encoder", FLOAT, [1, DIM, 1])
        more, more_inits = frame_of_encoder("encoder", "f_frames", "f_")
    nodes, inits = nodes + more, inits + more_inits
    more, more_inits = emission_nodes("f_frames", "x", "f_emit", "f_")
    nodes, inits = nodes + more, inits + more_inits
    if kind == "argmax":
        nodes += [helper.make_node("Reshape", ["f_emit", "f_id_shape"], ["f_emit_flat"]),
                  helper.make_node("Cast", ["f_emit_flat"], ["token_id"], to=INT32)]
        inits.append(init("f_id_shape", np.array([1])))
        outputs = [value("token_id", INT32, [1])]
    else:
        more, more_inits = one_hot_nodes("f_emit", "logits", [1, 1, 1, CLASSES], "f_")
        nodes, inits = nodes + more, inits + more_inits
        outputs = [value("logits", FLOAT, [1, 1, 1, CLASSES])]
    save(folder, helper.make_graph(nodes, "decoder_joint", decoder_inputs() + state_in + [frame_input],
                                   outputs + state_out, inits))


def batched_joint(folder, proj_shape, rows=K, logits_kind=FLOAT):
    nodes, inits = frames_of_projection("encoder_proj", rows, "b_frames", "b_")
    nodes += [helper.make_node("Slice", ["decoder", "b_z", "b_one", "b_ax1"], ["b_x3"]),
              helper.make_node("Reshape", ["b_x3", "b_flat1"], ["b_x"])]
    inits += [init("b_z", np.array([0])), init("b_one", np.array([1])), init("b_ax1", np.array([1])),
              init("b_flat1", np.array([1]))]
    more, more_inits = emission_nodes("b_frames", "b_x", "b_emit", "b_")
    hot, hot_inits = one_hot_nodes("b_emit", "logits", [1, rows, 1, CLASSES], "b_", logits_kind)
    save(folder, helper.make_graph(nodes + more + hot, "joint_noencproj_batched",
                                   [value("encoder_proj", FLOAT, proj_shape), value("decoder", FLOAT, [1, HIDDEN, 1])],
                                   [value("logits", logits_kind, [1, rows, 1, CLASSES])], inits + more_inits + hot_inits))


def encoder(folder, stateful=False, open_time=False):
    steps = script_table().shape[1]
    nodes = [
        # The script's frames of this prompt and step.
        helper.make_node("Cast", ["prompt_id"], ["e_prompt"], to=TensorProto.INT64),
        helper.make_node("Cast", ["cache_len"], ["e_len"], to=TensorProto.INT64),
        helper.make_node("Sub", ["e_len", "e_one"], ["e_step_raw"]),
        helper.make_node("Clip", ["e_step_raw", "e_zero", "e_last_step"], ["e_step"]),
        helper.make_node("Gather", ["e_scripts", "e_prompt"], ["e_of_prompt"], axis=0),
        helper.make_node("Gather", ["e_of_prompt", "e_step"], ["encoded"], axis=1),
        helper.make_node("Transpose", ["encoded"], ["e_frames_t"], perm=[0, 2, 1]),
        helper.make_node("Pad", ["e_frames_t", "e_pads"], ["encoder_proj"]),
        helper.make_node("Add", ["cache_len", "e_one32"], ["cache_len_out"]),
        # The caches: means of the pre-cache and of the rest of the mel.
        helper.make_node("Slice", ["mel", "e_s0", "e_s9", "e_ax2"], ["e_head"]),
        helper.make_node("Slice", ["mel", "e_s9", "e_s121", "e_ax2"], ["e_rest"]),
        helper.make_node("ReduceMean", ["e_head"], ["e_head_mean"], axes=[0, 1, 2], keepdims=0),
        helper.make_node("ReduceMean", ["e_rest"], ["e_rest_mean"], axes=[0, 1, 2], keepdims=0),
        helper.make_node("Mul", ["cache_channel", "e_zero_f"], ["e_channel_zero"]),
        helper.make_node("Add", ["e_channel_zero", "e_head_mean"], ["cache_channel_out"]),
        helper.make_node("Mul", ["cache_time", "e_zero_f"], ["e_time_zero"]),
        helper.make_node("Add", ["e_time_zero", "e_rest_mean"], ["cache_time_out"]),
    ]
    inits = [init("e_scripts", script_table()), init("e_one", np.array([1])), init("e_zero", np.array(0)),
             init("e_last_step", np.array(steps - 1)), init("e_one32", np.array([1], dtype=np.int32)),
             init("e_pads", np.array([0, 0, 0, 0, 0, PROJ - DIM])), init("e_s0", np.array([0])),
             init("e_s9", np.array([PRE_CACHE])), init("e_s121", np.array([TOTAL])), init("e_ax2", np.array([2])),
             init("e_zero_f", np.array(0.0, dtype=np.float32))]
    # Gathering by a [1] index keeps a dimension: [1, 1, 16, 14] -> [1, 16, 14].
    nodes[5] = helper.make_node("Gather", ["e_of_prompt", "e_step"], ["e_encoded4"], axis=1)
    nodes.insert(6, helper.make_node("Reshape", ["e_encoded4", "e_encoded_shape"], ["e_encoded_fixed"]))
    inits.append(init("e_encoded_shape", np.array([1, DIM, FRAMES])))
    if open_time:
        # As many frames as the mel holds whole eighths, so no shape is known before a run.
        nodes.insert(7, helper.make_node("Shape", ["mel"], ["e_mel_shape"]))
        nodes.insert(8, helper.make_node("Gather", ["e_mel_shape", "e_ax2"], ["e_mel_frames"], axis=0))
        nodes.insert(9, helper.make_node("Div", ["e_mel_frames", "e_eight"], ["e_frames"]))
        nodes.insert(10, helper.make_node("Slice", ["e_encoded_fixed", "e_s0", "e_frames", "e_ax2"], ["encoded"]))
        inits.append(init("e_eight", np.array([8])))
    else:
        nodes.insert(7, helper.make_node("Identity", ["e_encoded_fixed"], ["encoded"]))
    frames = "T" if open_time else FRAMES
    mel = [1, MELS, "M"] if open_time else [1, MELS, TOTAL]
    inputs = [value("mel", FLOAT, mel), value("mel_length", INT32, [1]),
              value("cache_channel", FLOAT, CHANNEL), value("cache_time", FLOAT, TIME),
              value("cache_len", INT32, [1]), value("prompt_id", INT32, [1])]
    outputs = [value("encoded", FLOAT, [1, DIM, frames]), value("encoder_proj", FLOAT, [1, frames, PROJ]),
               value("cache_channel_out", FLOAT, CHANNEL), value("cache_time_out", FLOAT, TIME),
               value("cache_len_out", INT32, [1])]
    save(folder, helper.make_graph(nodes, "encoder", inputs, outputs, inits),
         metadata={"states": "cache_channel,cache_time"} if stateful else None)


def write_json(path, content):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(content, out, indent=2, sort_keys=True)
        out.write("\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_json(os.path.join(out, "metadata.json"), metadata())
    write_json(os.path.join(out, "scripts.json"), SCRIPTS)
    pool = lambda name: os.path.join(out, name + ".mlmodelc")  # noqa: E731
    encoder(pool("encoder"))
    encoder(pool("encoder_stateful"), stateful=True)
    encoder(pool("encoder_open_time"), open_time=True)
    decoder(pool("decoder"))
    decoder(pool("decoder_without_h_out"), with_h=False)
    decoder(pool("decoder_only_state"), only_state=True)
    joint(pool("joint"))
    fused(pool("decoder_joint"), "merged")
    fused(pool("decoder_joint_argmax"), "argmax")
    fused(pool("decoder_joint_noencproj"), "noencproj")
    batched_joint(pool("joint_noencproj_batched"), [1, K, PROJ])
    batched_joint(pool("joint_noencproj_batched_float16"), [1, K, PROJ], logits_kind=FLOAT16)
    batched_joint(pool("joint_noencproj_batched_flat"), [K * PROJ])
    batched_joint(pool("joint_noencproj_batched_open"), [1, "K", PROJ])
    # A folder that is no model at all: loading it fails, so a folder that
    # holds it proves it is never opened.
    not_onnx = pool("not_onnx")
    os.makedirs(not_onnx, exist_ok=True)
    with open(os.path.join(not_onnx, "model.onnx"), "wb") as garbage:
        garbage.write(b"this is not a model")
    with open(os.path.join(not_onnx, "coremldata.bin"), "wb") as marker:
        marker.write(b"")


if __name__ == "__main__":
    main()
