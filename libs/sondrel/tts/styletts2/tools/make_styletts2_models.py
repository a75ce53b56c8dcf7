#!/usr/bin/python3
"""Writes seeded random-weight stand-ins of the StyleTTS2 models, for tests:

    make_styletts2_models.py <models directory>

Laid out as the cache: <dir>/styletts2/ with the eight default models and
the BERT and sampler of each bucket (64, 128, 256), each ".mlmodelc" holding
"model.onnx" and the "coremldata.bin" marker. Sizes: text channels Ct 16,
BERT hidden H 32, projection C 16, duration features Cd 24, logit bins K 3;
N tokens, T the model's token length (57 for the defaults), F frames, L an
open curve length.

    text_encoder_fp16      "tokens" i32 [1, N], "input_lengths" i32 [1],
                           "text_mask" f32 [1, N] -> "t_en" f32 [1, Ct, N]
    bert_fp16[_t<T>]       "tokens", "attention_mask" i32 [1, T]
                           -> "bert_out" f32 [1, T, H], "d_en" f32 [1, C, T]
    ref_encoder_fp16       "mel" f32 [1, 1, 80, frames] -> "ref_s" f32 [1, 256]
    fused_diffusion_sampler_fp16[_t<T>]
                           "noise_init" f32 [1, 1, 256], "noises_aux"
                           f32 [4, 1, 1, 256], "embedding" f32 [1, T, H],
                           "features" f32 [1, 256] -> "s_pred" f32 [1, 256]
    duration_predictor_fp16
                           "d_en" f32 [1, C, N], "s" f32 [1, 128],
                           "text_mask" f32 [1, N] -> "d_features"
                           f32 [1, N, Cd], "duration_logits" f32 [1, N, K]
                           (every logit +20: each token lasts 3 frames)
    fused_f0n_har_source   "en" f32 [1, Cd, F], "s" f32 [1, 128]
                           -> "F0_pred", "N_pred" f32 [1, 2F],
                              "har_source" f32 [1, 1, 300F]
    decoder_pre_fp16       "asr" f32 [1, Ct, F], "f0_pred", "n_pred"
                           f32 [1, L] (L = 2F), "ref" f32 [1, 128]
                           -> "x_pre" f32 [1, 512, 2F]
    decoder_upsample_fp16  "x_pre" f32 [1, 512, 2F], "ref" f32 [1, 128],
                           "har_source" f32 [1, 1, L] (L = 300F)
                           -> "audio" f32 [1, 300F], in (-0.5, 0.5)

Output names sort into the order the synthesizer reads them by position
(capitals first), so N token ids give 900N samples before the 50-sample
trim."""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

F32, I32 = TensorProto.FLOAT, TensorProto.INT32
VOCAB, CT, H, C, CD, K = 256, 16, 32, 16, 24, 3
STYLE, HALF, MELS, PRE, HOP = 256, 128, 80, 512, 300
DEFAULT_TOKENS, BUCKETS = 57, (64, 128, 256)
DURATION_LOGIT = 20.0


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def ints(*values):
    return np.array(values, np.int64)


def scalar(number):
    return np.array(number, np.float32)


def text_encoder(table):
    nodes = [node("Clip", ["tokens", "lowest", "highest"], ["ids"]),
             node("Gather", ["table", "ids"], ["rows"], axis=0),                  # [1, N, Ct]
             node("Sub", ["one", "text_mask"], ["keep"]),
             node("Unsqueeze", ["keep", "last"], ["keep3"]),
             node("Mul", ["rows", "keep3"], ["kept"]),
             node("Tanh", ["kept"], ["bounded"]),
             node("Transpose", ["bounded"], ["t_en"], perm=[0, 2, 1])]
    inits = [init("table", table), init("lowest", np.array(0, np.int32)),
             init("highest", np.array(VOCAB - 1, np.int32)), init("one", scalar(1.0)), init("last", ints(2))]
    inputs = [value("tokens", I32, [1, "N"]), value("input_lengths", I32, [1]), value("text_mask", F32, [1, "N"])]
    return helper.make_graph(nodes, "text_encoder", inputs, [value("t_en", F32, [1, CT, "N"])], inits)


def bert(table, projection, tokens):
    nodes = [node("Clip", ["tokens", "lowest", "highest"], ["ids"]),
             node("Gather", ["table", "ids"], ["rows"], axis=0),                  # [1, T, H]
             node("Cast", ["attention_mask"], ["mask"], to=F32),
             node("Unsqueeze", ["mask", "last"], ["mask3"]),
             node("Mul", ["rows", "mask3"], ["masked"]),
             node("Tanh", ["masked"], ["bert_out"]),
             node("MatMul", ["bert_out", "projection"], ["projected"]),           # [1, T, C]
             node("Transpose", ["projected"], ["d_en"], perm=[0, 2, 1])]
    inits = [init("table", table), init("projection", projection), init("lowest", np.array(0, np.int32)),
             init("highest", np.array(VOCAB - 1, np.int32)), init("last", ints(2))]
    inputs = [value("tokens", I32, [1, tokens]), value("attention_mask", I32, [1, tokens])]
    outputs = [value("bert_out", F32, [1, tokens, H]), value("d_en", F32, [1, C, tokens])]
    return helper.make_graph(nodes, f"bert_{tokens}", inputs, outputs, inits)


def ref_encoder(weights):
    nodes = [node("ReduceMean", ["mel"], ["mean"], axes=[3], keepdims=0),      # [1, 1, 80]
             node("MatMul", ["mean", "weights"], ["mixed"]),                      # [1, 1, 256]
             node("Reshape", ["mixed", "row"], ["flat"]),
             node("Tanh", ["flat"], ["ref_s"])]
    inits = [init("weights", weights), init("row", ints(1, STYLE))]
    return helper.make_graph(nodes, "ref_encoder", [value("mel", F32, [1, 1, MELS, "frames"])],
                             [value("ref_s", F32, [1, STYLE])], inits)


def sampler(weights, tokens):
    nodes = [node("ReduceMean", ["embedding"], ["pooled"], axes=[1], keepdims=0),  # [1, H]
             node("MatMul", ["pooled", "weights"], ["from_text"]),                  # [1, 256]
             node("Reshape", ["noise_init", "row"], ["noise"]),
             node("ReduceSum", ["noises_aux", "first"], ["aux_sum"], keepdims=0),  # [1, 1, 256]
             node("Reshape", ["aux_sum", "row"], ["aux"]),
             node("Mul", ["noise", "noise_weight"], ["noise_part"]),
             node("Mul", ["aux", "aux_weight"], ["aux_part"]),
             node("Mul", ["features", "feature_weight"], ["feature_part"]),
             node("Add", ["from_text", "noise_part"], ["sum1"]),
             node("Add", ["sum1", "aux_part"], ["sum2"]),
             node("Add", ["sum2", "feature_part"], ["sum3"]),
             node("Tanh", ["sum3"], ["s_pred"])]
    inits = [init("weights", weights), init("row", ints(1, STYLE)), init("first", ints(0)),
             init("noise_weight", scalar(0.3)), init("aux_weight", scalar(0.1)), init("feature_weight", scalar(0.5))]
    inputs = [value("noise_init", F32, [1, 1, STYLE]), value("noises_aux", F32, [4, 1, 1, STYLE]),
              value("embedding", F32, [1, tokens, H]), value("features", F32, [1, STYLE])]
    return helper.make_graph(nodes, f"sampler_{tokens}", inputs, [value("s_pred", F32, [1, STYLE])], inits)


def duration_predictor(weights, style_weights):
    nodes = [node("Transpose", ["d_en"], ["tokens_first"], perm=[0, 2, 1]),      # [1, N, C]
             node("MatMul", ["tokens_first", "weights"], ["from_text"]),          # [1, N, Cd]
             node("MatMul", ["s", "style_weights"], ["from_style"]),              # [1, Cd]
             node("Unsqueeze", ["from_style", "middle"], ["from_style3"]),
             node("Add", ["from_text", "from_style3"], ["sum"]),
             node("Sub", ["one", "text_mask"], ["keep"]),
             node("Unsqueeze", ["keep", "last"], ["keep3"]),
             node("Mul", ["sum", "keep3"], ["kept"]),
             node("Tanh", ["kept"], ["d_features"]),
             # Zero weights keep the logits' [1, N, K] shape and their value.
             node("MatMul", ["d_features", "zeros"], ["nothing"]),
             node("Add", ["nothing", "logit"], ["duration_logits"])]
    inits = [init("weights", weights), init("style_weights", style_weights), init("middle", ints(1)),
             init("last", ints(2)), init("one", scalar(1.0)), init("zeros", np.zeros((CD, K), np.float32)),
             init("logit", scalar(DURATION_LOGIT))]
    inputs = [value("d_en", F32, [1, C, "N"]), value("s", F32, [1, HALF]), value("text_mask", F32, [1, "N"])]
    outputs = [value("d_features", F32, [1, "N", CD]), value("duration_logits", F32, [1, "N", K])]
    return helper.make_graph(nodes, "duration_predictor", inputs, outputs, inits)


def f0n_har_source(f0_weights, n_weights, har_weights, style_weights):
    nodes = [node("Transpose", ["en"], ["frames_first"], perm=[0, 2, 1]),       # [1, F, Cd]
             node("MatMul", ["s", "style_weights"], ["from_style"]),             # [1, 2]
             node("Unsqueeze", ["from_style", "middle"], ["from_style3"]),
             node("MatMul", ["frames_first", "f0_weights"], ["f0_pairs"]),       # [1, F, 2]
             node("Add", ["f0_pairs", "from_style3"], ["f0_styled"]),
             node("Tanh", ["f0_styled"], ["f0_bounded"]),
             node("Reshape", ["f0_bounded", "row"], ["F0_pred"]),
             node("MatMul", ["frames_first", "n_weights"], ["n_pairs"]),
             node("Tanh", ["n_pairs"], ["n_bounded"]),
             node("Reshape", ["n_bounded", "row"], ["N_pred"]),
             node("MatMul", ["frames_first", "har_weights"], ["har_frames"]),    # [1, F, 300]
             node("Tanh", ["har_frames"], ["har_bounded"]),
             node("Reshape", ["har_bounded", "signal"], ["har_source"])]
    inits = [init("f0_weights", f0_weights), init("n_weights", n_weights), init("har_weights", har_weights),
             init("style_weights", style_weights), init("middle", ints(1)), init("row", ints(1, -1)),
             init("signal", ints(1, 1, -1))]
    inputs = [value("en", F32, [1, CD, "F"]), value("s", F32, [1, HALF])]
    outputs = [value("F0_pred", F32, [1, "F2"]), value("N_pred", F32, [1, "F2"]),
               value("har_source", F32, [1, 1, "S"])]
    return helper.make_graph(nodes, "fused_f0n_har_source", inputs, outputs, inits)


def decoder_pre(weights, f0_weights, n_weights, style_weights):
    nodes = [node("Transpose", ["asr"], ["frames_first"], perm=[0, 2, 1]),      # [1, F, Ct]
             node("MatMul", ["frames_first", "weights"], ["wide"]),              # [1, F, 2 * 512]
             node("Reshape", ["wide", "halves"], ["half_frames"]),               # [1, 2F, 512]
             node("Unsqueeze", ["f0_pred", "last"], ["f0_column"]),              # [1, 2F, 1]
             node("Mul", ["f0_column", "f0_weights"], ["from_f0"]),
             node("Unsqueeze", ["n_pred", "last"], ["n_column"]),
             node("Mul", ["n_column", "n_weights"], ["from_n"]),
             node("MatMul", ["ref", "style_weights"], ["from_style"]),           # [1, 512]
             node("Unsqueeze", ["from_style", "middle"], ["from_style3"]),
             node("Add", ["half_frames", "from_f0"], ["sum1"]),
             node("Add", ["sum1", "from_n"], ["sum2"]),
             node("Add", ["sum2", "from_style3"], ["sum3"]),
             node("Tanh", ["sum3"], ["bounded"]),
             node("Transpose", ["bounded"], ["x_pre"], perm=[0, 2, 1])]
    inits = [init("weights", weights), init("f0_weights", f0_weights), init("n_weights", n_weights),
             init("style_weights", style_weights), init("halves", ints(1, -1, PRE)), init("last", ints(2)),
             init("middle", ints(1))]
    inputs = [value("asr", F32, [1, CT, "F"]), value("f0_pred", F32, [1, "L"]), value("n_pred", F32, [1, "L"]),
              value("ref", F32, [1, HALF])]
    return helper.make_graph(nodes, "decoder_pre", inputs, [value("x_pre", F32, [1, PRE, "F2"])], inits)


def decoder_upsample(weights, style_weights):
    nodes = [node("Transpose", ["x_pre"], ["frames_first"], perm=[0, 2, 1]),    # [1, 2F, 512]
             node("MatMul", ["frames_first", "weights"], ["samples"]),           # [1, 2F, 150]
             node("Reshape", ["samples", "row"], ["flat"]),                      # [1, 300F]
             node("Reshape", ["har_source", "row"], ["har"]),
             node("Mul", ["har", "har_weight"], ["har_part"]),
             node("MatMul", ["ref", "style_weights"], ["from_style"]),           # [1, 1]
             node("Add", ["flat", "har_part"], ["sum1"]),
             node("Add", ["sum1", "from_style"], ["sum2"]),
             node("Tanh", ["sum2"], ["bounded"]),
             node("Mul", ["bounded", "half"], ["audio"])]
    inits = [init("weights", weights), init("style_weights", style_weights), init("row", ints(1, -1)),
             init("har_weight", scalar(0.3)), init("half", scalar(0.49))]
    inputs = [value("x_pre", F32, [1, PRE, "F2"]), value("ref", F32, [1, HALF]),
              value("har_source", F32, [1, 1, "L"])]
    return helper.make_graph(nodes, "decoder_upsample", inputs, [value("audio", F32, [1, "S"])], inits)


def main():
    out = os.path.join(sys.argv[1], "styletts2")
    rng = np.random.default_rng(20261220)

    def uniform(scale, *shape):
        return rng.uniform(-scale, scale, size=shape).astype(np.float32)

    text_table = uniform(1.0, VOCAB, CT)
    bert_table, projection = uniform(1.0, VOCAB, H), uniform(0.3, H, C)
    ref_weights = uniform(0.2, MELS, STYLE)
    sampler_weights = uniform(0.3, H, STYLE)
    duration_weights, duration_style = uniform(0.3, C, CD), uniform(0.1, HALF, CD)
    f0_weights, n_weights = uniform(0.3, CD, 2), uniform(0.3, CD, 2)
    har_weights, f0n_style = uniform(0.3, CD, HOP), uniform(0.1, HALF, 2)
    pre_weights, pre_f0, pre_n = uniform(0.3, CT, 2 * PRE), uniform(0.3, PRE), uniform(0.3, PRE)
    pre_style = uniform(0.1, HALF, PRE)
    up_weights, up_style = uniform(0.05, PRE, HOP // 2), uniform(0.05, HALF, 1)

    save(os.path.join(out, "text_encoder_fp16.mlmodelc"), text_encoder(text_table))
    save(os.path.join(out, "ref_encoder_fp16.mlmodelc"), ref_encoder(ref_weights))
    save(os.path.join(out, "duration_predictor_fp16.mlmodelc"), duration_predictor(duration_weights, duration_style))
    save(os.path.join(out, "fused_f0n_har_source.mlmodelc"),
         f0n_har_source(f0_weights, n_weights, har_weights, f0n_style))
    save(os.path.join(out, "decoder_pre_fp16.mlmodelc"), decoder_pre(pre_weights, pre_f0, pre_n, pre_style))
    save(os.path.join(out, "decoder_upsample_fp16.mlmodelc"), decoder_upsample(up_weights, up_style))
    for tokens, suffix in [(DEFAULT_TOKENS, "")] + [(t, f"_t{t}") for t in BUCKETS]:
        save(os.path.join(out, f"bert_fp16{suffix}.mlmodelc"), bert(bert_table, projection, tokens))
        save(os.path.join(out, f"fused_diffusion_sampler_fp16{suffix}.mlmodelc"), sampler(sampler_weights, tokens))


if __name__ == "__main__":
    main()
