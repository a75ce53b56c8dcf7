#!/usr/bin/python3
"""Writes chosen-logit stand-ins of the NeuTTS models, for tests:

    make_neutts_models.py <tokenizer.json> <models directory>

Laid out as the cache: <dir>/neutts-2e/ with the three ".mlmodelc" folders
(each "model.onnx" and the "coremldata.bin" marker), a copy of the tokenizer
and "samples/<speaker>.json" (20 codes and a short text each). S is the id
of "<|speech_0|>", V = S + 65536 (the speech tokens come last) and E the id
of "<|SPEECH_GENERATION_END|>".

    prefill   "input_ids" i32 [1, 768], "input_len" i32 [1]
              -> "logits_last" f16 [1, V]: 60 at S (code 0), 0 elsewhere;
                 "kv_k", "kv_v" f32 [28, 1, 4, 2048, 128]: a layer term plus
                 a head, position and dimension term, made by broadcasting
                 (never stored); element 0 of "kv_k" is "input_len"
    decode    "input_ids" i32 [1, 1], "cur_len" i32 [1], states "kv_k_<i>",
              "kv_v_<i>" f16 [1, 4, 2048, 128] (i = 0..27), passed through
              -> "logits" f32 [1, V]: with L = kv_k_0 element 0 and
                 k = cur_len - L, 60 at S + k + 1 while k < 74, else at E.
                 So a prompt of length L yields codes 0..74 and then the end:
                 75 codes, 76 tokens, and only when the hand-off put L there.
    codec     "codes" i32 [1, n] -> "audio" f16 [1, 1, 480 n]: each code's
              480 samples are row (code mod 256) of a seeded table in (-0.5, 0.5)

Beside the set, <dir>/decode-variants/ holds other decode models under the
same file name: "eager/" puts E first (+60) and that code second (+30);
"short-state/" declares "kv_v_5" with 2047 positions. And
<dir>/prefill-variants/one-layer/ is a prefill whose caches hold one layer."""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

F16, F32, I32, I64 = TensorProto.FLOAT16, TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
LAYERS, HEADS, POSITIONS, DIM = 28, 4, 2048, 128
PREFILL, HOP, TABLE_ROWS = 768, 480, 256
CODES_BEFORE_END = 74
PREFILL_FILE = "LM-Prefill-T768-M2048-fp16.mlmodelc"
DECODE_FILE = "LM-Decode-M2048-fp16-stateful.mlmodelc"
CODEC_FILE = "NeuCodec-Decoder-fp16.mlmodelc"
SAMPLES = {"emily": "Hello there, this is Emily.", "paul": "Good morning, I am Paul.",
           "sophie": "Sophie speaking, nice to meet you.", "steven": "Steven here, how are you?"}


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def tokenizer_ids(path):
    content = json.load(open(path, encoding="utf-8"))
    ids = dict(content["model"]["vocab"])
    for entry in content.get("added_tokens", []):
        ids[entry["content"]] = entry["id"]
    speech0 = ids["<|speech_0|>"]
    return speech0 + 65536, speech0, ids["<|SPEECH_GENERATION_END|>"]


def one_hot_nodes(prefix, target, vocab, out):
    """`out` f32 [1, V]: 1 at the int32 id `target` ([1]), 0 elsewhere."""
    p = prefix
    return [node("Range", [p + "zero", p + "vocab", p + "step"], [p + "ids"]),
            node("Equal", [p + "ids", target], [p + "hit"]),
            node("Cast", [p + "hit"], [p + "hit_f"], to=F32),
            node("Unsqueeze", [p + "hit_f", p + "axis0"], [out])], \
        [init(p + "zero", np.array(0, np.int32)), init(p + "vocab", np.array(vocab, np.int32)),
         init(p + "step", np.array(1, np.int32)), init(p + "axis0", np.array([0], np.int64))]


def prefill(vocab, speech0, layers=LAYERS):
    # The head/position/dimension plane (1,048,576 values) comes from three
    # small ramps; the layers are a broadcast on top of it.
    head = (np.arange(HEADS, dtype=np.float32) * 0.25).reshape(1, 1, HEADS, 1, 1)
    position = (np.arange(POSITIONS, dtype=np.float32) / 256.0).reshape(1, 1, 1, POSITIONS, 1)
    dim = (np.arange(DIM, dtype=np.float32) / 512.0).reshape(1, 1, 1, 1, DIM)
    layer_k = (np.arange(layers, dtype=np.float32) * 0.5).reshape(layers, 1, 1, 1, 1)
    layer_v = (-1.0 - np.arange(layers, dtype=np.float32) * 0.375).reshape(layers, 1, 1, 1, 1)
    nodes = [node("Add", ["head", "position"], ["hp"]), node("Add", ["hp", "dim"], ["plane"]),
             node("Cast", ["input_len"], ["len_f"], to=F32),
             node("ScatterND", ["plane", "origin", "len_f"], ["plane_k"]),
             node("Add", ["layer_k", "plane_k"], ["kv_k"]),
             node("Sub", ["layer_v", "plane"], ["kv_v"])]
    more, more_inits = one_hot_nodes("p_", "speech0", vocab, "hot")
    nodes += more + [node("Mul", ["hot", "margin"], ["scaled"]), node("Cast", ["scaled"], ["logits_last"], to=F16)]
    inits = [init("head", head), init("position", position), init("dim", dim), init("layer_k", layer_k),
             init("layer_v", layer_v), init("origin", np.zeros((1, 5), np.int64)),
             init("speech0", np.array([speech0], np.int32)), init("margin", np.array(60.0, np.float32))] + more_inits
    cache = [layers, 1, HEADS, POSITIONS, DIM]
    return helper.make_graph(nodes, "prefill",
                             [value("input_ids", I32, [1, PREFILL]), value("input_len", I32, [1])],
                             [value("logits_last", F16, [1, vocab]), value("kv_k", F32, cache),
                              value("kv_v", F32, cache)], inits)


def state_names():
    return [f"kv_{kind}_{i}" for i in range(LAYERS) for kind in ("k", "v")]


def decode(vocab, speech0, end, eager=False, short_state=None):
    nodes = [node("Slice", ["kv_k_0", "first", "second", "axes4"], ["l_half"]),
             node("Reshape", ["l_half", "flat1"], ["l_half1"]),
             node("Cast", ["l_half1"], ["l_float"], to=F32), node("Round", ["l_float"], ["l_round"]),
             node("Cast", ["l_round"], ["prompt_len"], to=I32),
             node("Sub", ["cur_len", "prompt_len"], ["k"]),
             node("Add", ["k", "one"], ["k1"]), node("Add", ["k1", "speech0"], ["code_id"]),
             node("Less", ["k", "limit"], ["early"])]
    inits = [init("first", np.zeros(4, np.int64)), init("second", np.ones(4, np.int64)),
             init("axes4", np.arange(4, dtype=np.int64)), init("flat1", np.array([1], np.int64)),
             init("one", np.array([1], np.int32)), init("speech0", np.array([speech0], np.int32)),
             init("limit", np.array([CODES_BEFORE_END], np.int32)), init("end", np.array([end], np.int32))]
    code_nodes, code_inits = one_hot_nodes("c_", "code_id", vocab, "code_hot")
    end_nodes, end_inits = one_hot_nodes("e_", "end", vocab, "end_hot")
    nodes += code_nodes + end_nodes
    inits += code_inits + end_inits
    if eager:
        nodes += [node("Mul", ["end_hot", "sixty"], ["end_w"]), node("Mul", ["code_hot", "thirty"], ["code_w"]),
                  node("Add", ["end_w", "code_w"], ["logits"])]
        inits += [init("sixty", np.array(60.0, np.float32)), init("thirty", np.array(30.0, np.float32))]
    else:
        nodes += [node("Where", ["early", "code_hot", "end_hot"], ["chosen"]),
                  node("Mul", ["chosen", "sixty"], ["logits"])]
        inits += [init("sixty", np.array(60.0, np.float32))]
    states, outputs = [], [value("logits", F32, [1, vocab])]
    for name in state_names():
        shape = [1, HEADS, POSITIONS - 1 if name == short_state else POSITIONS, DIM]
        states.append(value(name, F16, shape))
        outputs.append(value(name + "_out", F16, shape))
        nodes.append(node("Identity", [name], [name + "_out"]))
    inputs = [value("input_ids", I32, [1, 1]), value("cur_len", I32, [1])] + states
    return helper.make_graph(nodes, "decode", inputs, outputs, inits)


def codec(table):
    nodes = [node("Cast", ["codes"], ["codes64"], to=I64), node("Mod", ["codes64", "rows"], ["row"]),
             node("Gather", ["table", "row"], ["frames"], axis=0),             # [1, n, 480]
             node("Reshape", ["frames", "shape"], ["audio"])]
    inits = [init("table", table), init("rows", np.array(TABLE_ROWS, np.int64)),
             init("shape", np.array([1, 1, -1], np.int64))]
    return helper.make_graph(nodes, "codec", [value("codes", I32, [1, "n"])],
                             [value("audio", F16, [1, 1, "samples"])], inits)


def main():
    tokenizer, out = sys.argv[1], sys.argv[2]
    vocab, speech0, end = tokenizer_ids(tokenizer)
    folder = os.path.join(out, "neutts-2e")
    states = {"states": ",".join(state_names())}
    save(os.path.join(folder, PREFILL_FILE), prefill(vocab, speech0))
    save(os.path.join(folder, DECODE_FILE), decode(vocab, speech0, end), metadata=states)
    rng = np.random.default_rng(20261220)
    table = rng.uniform(-0.49, 0.49, size=(TABLE_ROWS, HOP)).astype(np.float16)
    save(os.path.join(folder, CODEC_FILE), codec(table))
    shutil.copyfile(tokenizer, os.path.join(folder, "tokenizer.json"))
    os.makedirs(os.path.join(folder, "samples"), exist_ok=True)
    for speaker, text in SAMPLES.items():
        codes = [int(c) for c in rng.integers(0, 65536, size=20)]
        with open(os.path.join(folder, "samples", speaker + ".json"), "w", encoding="utf-8") as f:
            json.dump({"codes": codes, "text": text}, f)
    variants = os.path.join(out, "decode-variants")
    save(os.path.join(variants, "eager", DECODE_FILE), decode(vocab, speech0, end, eager=True), metadata=states)
    save(os.path.join(variants, "short-state", DECODE_FILE), decode(vocab, speech0, end, short_state="kv_v_5"),
         metadata=states)
    save(os.path.join(out, "prefill-variants", "one-layer", PREFILL_FILE), prefill(vocab, speech0, layers=1))


if __name__ == "__main__":
    main()
