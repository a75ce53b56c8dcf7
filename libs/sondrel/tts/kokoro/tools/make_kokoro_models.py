#!/usr/bin/python3
"""Writes random-weight stand-ins of the seven Kokoro stage models, for tests:

    make_kokoro_models.py <models directory>

Each stage is a "<bundle>.mlmodelc" folder with "model.onnx" and the
"coremldata.bin" marker, declaring exactly the inputs the synthesizer feeds
(names, element types, the fixed [1, 128] and [1]), so the runtime's input
check refuses any other. Outputs mix float32 and float16, so every
conversion of the pipeline runs. N is the token count, T the frame count.

    KokoroAlbert      "input_ids", "attention_mask" i32 [1, N] -> "bert_dur" f16 [1, N, 8]
    KokoroPostAlbert  "bert_dur" f16 [1, N, 8], "input_ids", "style_s" f16 [1, 128],
                      "speed" f16 [1], "attention_mask"
                      -> "duration" f32 [1, N] = (1 + id mod 5) / speed,
                         "d" f32 [1, N, 16], "t_en" f16 [1, 8, N]
    KokoroAlignment   "pred_dur" i32 [1, D], "d" f16, "t_en" f16
                      -> "en" f32 [1, 16, T], "asr" f16 [1, T, 8]: token j repeated pred_dur[j] times
    KokoroProsody     "en" f16, "style_s" f16 -> "F0" f32 [1, T], "N" f16 [1, T]
    KokoroNoise_v2    "F0_curve" f32 [1, T], "style_timbre" f32 [1, 128]
                      -> "x_source_0" f32 [1, 4, T], "x_source_1" f16 [1, 4, T]
    KokoroVocoder     "asr" f16, "F0_curve" f16, "N_pred" f16, "x_source_0" f16,
                      "x_source_1" f16, "style_timbre" f16 [1, 128] -> "x_pre" f16 [1, 8, T]
    KokoroTail        "x_pre" f32 [1, 8, T] -> "audio" f32 [1, 600 T], finite, in (-1, 1)

variants/KokoroTail.mlmodelc is a slow tail: the same audio after 400 chained
1024 x 1024 products (seconds of work), for cancellation."""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
SAMPLES_PER_FRAME = 600
rng = np.random.default_rng(20260114)


def weight(name, *shape):
    return init(name, (rng.standard_normal(shape) * 0.1).astype(np.float32))


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def cast(source, target, to):
    return node("Cast", [source], [target], to=to)


def graph(name, nodes, inputs, outputs, inits):
    return helper.make_graph(nodes, name, inputs, outputs, inits)


def albert():
    nodes = [cast("input_ids", "ids_f", F32), cast("attention_mask", "mask_f", F32),
             node("Mul", ["ids_f", "mask_f"], ["masked"]),
             node("Unsqueeze", ["masked", "axis2"], ["col"]),
             node("Mul", ["col", "w"], ["h"]), node("Tanh", ["h"], ["ht"]),
             cast("ht", "bert_dur", F16)]
    return graph("albert", nodes, [value("input_ids", I32, [1, "N"]), value("attention_mask", I32, [1, "N"])],
                 [value("bert_dur", F16, [1, "N", 8])],
                 [weight("w", 8), init("axis2", np.array([2], np.int64))])


def post_albert():
    nodes = [node("Mod", ["input_ids", "five"], ["m"]), cast("m", "mf", F32),
             node("Add", ["mf", "one"], ["m1"]), cast("speed", "speed_f", F32),
             node("Div", ["m1", "speed_f"], ["duration"]),
             cast("bert_dur", "bd", F32), cast("style_s", "ss", F32), cast("attention_mask", "mask_f", F32),
             node("MatMul", ["bd", "w"], ["dm"]),
             node("ReduceMean", ["ss"], ["sm"], keepdims=1),
             node("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
             node("Mul", ["dm", "mask3"], ["dmm"]), node("Add", ["dmm", "sm"], ["d0"]),
             node("Tanh", ["d0"], ["d"]),
             node("Transpose", ["bd"], ["bdt"], perm=[0, 2, 1]), node("Tanh", ["bdt"], ["te"]),
             cast("te", "t_en", F16)]
    return graph("postAlbert", nodes,
                 [value("bert_dur", F16, [1, "N", 8]), value("input_ids", I32, [1, "N"]),
                  value("style_s", F16, [1, 128]), value("speed", F16, [1]),
                  value("attention_mask", I32, [1, "N"])],
                 [value("duration", F32, [1, "N"]), value("d", F32, [1, "N", 16]),
                  value("t_en", F16, [1, 8, "N"])],
                 [init("five", np.array([5], np.int32)), init("one", np.array([1.0], np.float32)),
                  weight("w", 8, 16), init("axis2", np.array([2], np.int64))])


def alignment():
    # frame f belongs to token j when ends[j - 1] <= f < ends[j], so its index
    # is the number of ends not above f.
    nodes = [cast("pred_dur", "pd", I64), node("Squeeze", ["pd", "axis0"], ["dur"]),
             node("CumSum", ["dur", "zero"], ["ends"]),
             node("ReduceSum", ["dur"], ["total"], keepdims=0),
             node("Range", ["zero", "total", "step"], ["frames"]),
             node("Unsqueeze", ["frames", "axis1"], ["frames_col"]),
             node("LessOrEqual", ["ends", "frames_col"], ["passed"]),
             cast("passed", "passed_i", I64),
             node("ReduceSum", ["passed_i", "axis1"], ["token"], keepdims=0),
             cast("d", "df", F32), node("Squeeze", ["df", "axis0"], ["d2"]),
             node("Gather", ["d2", "token"], ["rows"], axis=0),
             node("Unsqueeze", ["rows", "axis0"], ["rows3"]),
             node("Transpose", ["rows3"], ["en"], perm=[0, 2, 1]),
             cast("t_en", "tf", F32), node("Squeeze", ["tf", "axis0"], ["t2"]),
             node("Gather", ["t2", "token"], ["tcols"], axis=1),
             node("Unsqueeze", ["tcols", "axis0"], ["tcols3"]),
             node("Transpose", ["tcols3"], ["asr_f"], perm=[0, 2, 1]),
             cast("asr_f", "asr", F16)]
    return graph("alignment", nodes,
                 [value("pred_dur", I32, [1, "D"]), value("d", F16, [1, "N", 16]), value("t_en", F16, [1, 8, "N"])],
                 [value("en", F32, [1, 16, "T"]), value("asr", F16, [1, "T", 8])],
                 [init("axis0", np.array([0], np.int64)), init("axis1", np.array([1], np.int64)),
                  init("zero", np.array(0, np.int64)), init("step", np.array(1, np.int64))])


def prosody():
    nodes = [cast("en", "ef", F32), cast("style_s", "ss", F32),
             node("ReduceMean", ["ss"], ["sm"], keepdims=1),
             node("Transpose", ["ef"], ["et"], perm=[0, 2, 1]),
             node("MatMul", ["et", "w"], ["p"]), node("Add", ["p", "sm"], ["ps"]),
             node("Tanh", ["ps"], ["pt"]),
             node("Squeeze", ["pt", "axis2"], ["F0"]),
             node("Mul", ["F0", "half"], ["nf"]), cast("nf", "N", F16)]
    return graph("prosody", nodes, [value("en", F16, [1, 16, "T"]), value("style_s", F16, [1, 128])],
                 [value("F0", F32, [1, "T"]), value("N", F16, [1, "T"])],
                 [weight("w", 16, 1), init("axis2", np.array([2], np.int64)),
                  init("half", np.array([0.5], np.float32))])


def noise():
    nodes = [node("ReduceMean", ["style_timbre"], ["tm"], keepdims=1),
             node("Unsqueeze", ["F0_curve", "axis1"], ["f3"]),
             node("Mul", ["f3", "w"], ["s"]), node("Add", ["s", "tm"], ["s1"]),
             node("Sin", ["s1"], ["x_source_0"]), node("Cos", ["s1"], ["c"]),
             cast("c", "x_source_1", F16)]
    return graph("noise", nodes, [value("F0_curve", F32, [1, "T"]), value("style_timbre", F32, [1, 128])],
                 [value("x_source_0", F32, [1, 4, "T"]), value("x_source_1", F16, [1, 4, "T"])],
                 [init("w", (rng.standard_normal((1, 4, 1)) * 0.1).astype(np.float32)),
                  init("axis1", np.array([1], np.int64))])


def vocoder():
    nodes = [cast("asr", "af", F32), node("Transpose", ["af"], ["at"], perm=[0, 2, 1]),
             cast("F0_curve", "ff", F32), cast("N_pred", "nf", F32),
             cast("x_source_0", "x0", F32), cast("x_source_1", "x1", F32), cast("style_timbre", "st", F32),
             node("Add", ["ff", "nf"], ["fn"]), node("Unsqueeze", ["fn", "axis1"], ["fn3"]),
             node("Add", ["x0", "x1"], ["xs"]), node("ReduceMean", ["xs"], ["xm"], axes=[1], keepdims=1),
             node("ReduceMean", ["st"], ["sm"], keepdims=1),
             node("Add", ["at", "fn3"], ["a1"]), node("Add", ["a1", "xm"], ["a2"]),
             node("Add", ["a2", "sm"], ["a3"]), node("Tanh", ["a3"], ["a4"]),
             cast("a4", "x_pre", F16)]
    return graph("vocoder", nodes,
                 [value("asr", F16, [1, "T", 8]), value("F0_curve", F16, [1, "T"]), value("N_pred", F16, [1, "T"]),
                  value("x_source_0", F16, [1, 4, "T"]), value("x_source_1", F16, [1, 4, "T"]),
                  value("style_timbre", F16, [1, 128])],
                 [value("x_pre", F16, [1, 8, "T"])], [init("axis1", np.array([1], np.int64))])


def tail(slow=False):
    # Samples are tanh of a projection of each frame, scaled inside (-1, 1).
    nodes = [node("Transpose", ["x_pre"], ["xt"], perm=[0, 2, 1]),
             node("MatMul", ["xt", "w"], ["frames"]), node("Tanh", ["frames"], ["ft"]),
             node("Mul", ["ft", "scale"], ["fs"]),
             node("Reshape", ["fs", "flat"], ["wave"])]
    inits = [weight("w", 8, SAMPLES_PER_FRAME), init("scale", np.array([0.9], np.float32)),
             init("flat", np.array([1, -1], np.int64))]
    if slow:
        # A zero matrix the runtime cannot fold, multiplied 400 times; its sum
        # (zero) joins the audio so the chain must run.
        nodes += [node("ReduceMin", ["x_pre"], ["lo"], keepdims=0), node("Mul", ["lo", "nought"], ["z"]),
                  node("Expand", ["z", "square"], ["m0"])]
        inits += [init("nought", np.array(0.0, np.float32)), init("square", np.array([1024, 1024], np.int64)),
                  init("big", (rng.standard_normal((1024, 1024)) * 0.03).astype(np.float32))]
        previous = "m0"
        for i in range(400):
            nodes.append(node("MatMul", [previous, "big"], [f"m{i + 1}"]))
            previous = f"m{i + 1}"
        nodes += [node("ReduceSum", [previous], ["chain"], keepdims=0), node("Add", ["wave", "chain"], ["audio"])]
    else:
        nodes[-1] = node("Reshape", ["fs", "flat"], ["audio"])
    return graph("tail", nodes, [value("x_pre", F32, [1, 8, "T"])], [value("audio", F32, [1, "S"])], inits)


def main():
    out = sys.argv[1]
    for bundle, g in [("KokoroAlbert", albert()), ("KokoroPostAlbert", post_albert()),
                      ("KokoroAlignment", alignment()), ("KokoroProsody", prosody()),
                      ("KokoroNoise_v2", noise()), ("KokoroVocoder", vocoder()), ("KokoroTail", tail())]:
        save(os.path.join(out, bundle + ".mlmodelc"), g)
    save(os.path.join(out, "variants", "KokoroTail.mlmodelc"), tail(slow=True))


if __name__ == "__main__":
    main()
