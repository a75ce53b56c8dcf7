#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the offline engines' models, for tests:

    make_engine_models.py <models directory>

Each bundle is a folder with "model.onnx" and the "coremldata.bin" marker
(packages: "model.onnx" alone).

Canary hears DC-coded audio: an 80 ms frame (1280 samples) holding the value
code / 256 is read as token `code`.

    canary/Preprocessor   "audio_signal" [1, 240000], "audio_length" i32 [1]
        -> "processed" [1, 128, 1501]: row 0, frame m < 1500 the mean of
           samples 160m ... 160m + 159; "processed_length" = audio_length div 160
    canary/Encoder*       "features" [1, 128, 1501], "features_length" i32 [1]
        -> "encoder" [1, 1024, 188]: channel 0, frame t the mean of row 0
           over 8t ... 8t + 7; "encoder_length" = ceil(features_length / 8)
    canary/Decoder*       "input_ids" i32 [1, 128], "decoder_mask" [1, 128],
                          "encoder_embeddings" [1, 188, 1024], "encoder_mask" [1, 188]
        -> "decoder" [1, L, 1024], every value the k-th nonzero code
           round(256 * channel 0 * mask), k = sum(decoder_mask) - 10; 3 when
           none is left
    canary/Projection     "hidden" [1, 1024] -> "logits" [1, 16384] = -(i - hidden[0])^2

canary-variants/ holds PreprocessorNoLength, EncoderNoLength, EncoderHalf
(float16 "encoder"), Decoder16 (input_ids [1, 16]) and DecoderOpen (an open
length); canary-packages/ the seven models as ".mlpackage".

Paraformer hears 960-sample frames: the first half holds code / 256, the
second weight / 4 (the preprocessor sees them times 32768).

    paraformer/ParaformerPreprocessor  "waveform" [1, N] -> "features" [1, N div 960, 560]:
        value 0 the first half's mean / 128, value 1 the second half's mean
        / 8192, both rounded to 1/64
    paraformer/ParaformerEncoder[_int8]  "speech" [1, B, 560] (B 128, 256, 512),
        "speech_lengths" i32 [1] -> "enc_out" [1, B, 512]: row t < length
        (code, weight, 1, 0 ...), zero after
    paraformer/ParaformerCifAlphas  "enc_out" -> "alphas" [1, B]: value 1 of each row
    paraformer/ParaformerDecoder[_int8]  "enc" [1, 512, 512], "elen", "ac" [1, 128, 512],
        "tn" -> "logits" [1, 128, 256]: row j < tn one-hot of
        round(ac[j, 0] / ac[j, 2]), the blank 0 after

paraformer-variants/ holds EncoderHalf with CifAlphasHalf (float16
"enc_out"), DecoderHalf (float16 "logits"), and one model per missing
output: PreprocessorNoFeatures, EncoderNoEncOut, CifAlphasNoAlphas,
DecoderNoLogits; paraformer-packages/ the six models as ".mlpackage".
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

F, I32, I64, F16 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.FLOAT16


def i64(values):
    return np.array(values, dtype=np.int64)


def f32(values):
    return np.array(values, dtype=np.float32)


def graph(folder, name, nodes, inputs, outputs, inits, package=False, metadata=None):
    used = {n for node in nodes for n in node.input}
    inits = [tensor for tensor in inits if tensor.name in used]
    path = folder + (".mlpackage" if package else ".mlmodelc")
    save(path, helper.make_graph(nodes, name, inputs, outputs, inits), metadata=metadata, marker=not package)


# --- Canary ---

def canary_preprocessor(folder, length=True, package=False):
    nodes = [helper.make_node("Reshape", ["audio_signal", "p_grid"], ["p_frames"]),
             helper.make_node("ReduceMean", ["p_frames"], ["p_means"], axes=[1], keepdims=0),
             helper.make_node("Pad", ["p_means", "p_pads"], ["p_padded"]),
             helper.make_node("Reshape", ["p_padded", "p_row_shape"], ["p_row"]),
             helper.make_node("Expand", ["p_zero", "p_rest_shape"], ["p_rest"]),
             helper.make_node("Concat", ["p_row", "p_rest"], ["processed"], axis=1)]
    outputs = [value("processed", F, [1, 128, 1501])]
    if length:
        nodes.append(helper.make_node("Div", ["audio_length", "p_hop"], ["processed_length"]))
        outputs.append(value("processed_length", I32, [1]))
    inits = [init("p_grid", i64([1500, 160])), init("p_pads", i64([0, 1])), init("p_row_shape", i64([1, 1, 1501])),
             init("p_zero", f32(0.0)), init("p_rest_shape", i64([1, 127, 1501])),
             init("p_hop", np.array([160], dtype=np.int32))]
    graph(folder, "canary_preprocessor", nodes,
          [value("audio_signal", F, [1, 240000]), value("audio_length", I32, [1])], outputs, inits, package)


def canary_encoder(folder, length=True, half=False, package=False):
    nodes = [helper.make_node("Slice", ["features", "e_zero", "e_one", "e_axis1"], ["e_row"]),
             helper.make_node("Reshape", ["e_row", "e_flat"], ["e_values"]),
             helper.make_node("Pad", ["e_values", "e_pads"], ["e_padded"]),
             helper.make_node("Reshape", ["e_padded", "e_grid"], ["e_groups"]),
             helper.make_node("ReduceMean", ["e_groups"], ["e_means"], axes=[1], keepdims=0),
             helper.make_node("Reshape", ["e_means", "e_row_shape"], ["e_channel"]),
             helper.make_node("Expand", ["e_fzero", "e_rest_shape"], ["e_rest"]),
             helper.make_node("Concat", ["e_channel", "e_rest"], ["e_out" if half else "encoder"], axis=1)]
    if half:
        nodes.append(helper.make_node("Cast", ["e_out"], ["encoder"], to=F16))
    outputs = [value("encoder", F16 if half else F, [1, 1024, 188])]
    if length:
        nodes += [helper.make_node("Add", ["features_length", "e_seven"], ["e_rounded"]),
                  helper.make_node("Div", ["e_rounded", "e_eight"], ["encoder_length"])]
        outputs.append(value("encoder_length", I32, [1]))
    inits = [init("e_zero", i64([0])), init("e_one", i64([1])), init("e_axis1", i64([1])),
             init("e_flat", i64([1501])), init("e_pads", i64([0, 3])), init("e_grid", i64([188, 8])),
             init("e_row_shape", i64([1, 1, 188])), init("e_fzero", f32(0.0)),
             init("e_rest_shape", i64([1, 1023, 188])),
             init("e_seven", np.array([7], dtype=np.int32)), init("e_eight", np.array([8], dtype=np.int32))]
    graph(folder, "canary_encoder", nodes,
          [value("features", F, [1, 128, 1501]), value("features_length", I32, [1])], outputs, inits, package)


def canary_decoder(folder, length=128, package=False):
    nodes = [helper.make_node("Slice", ["encoder_embeddings", "d_zero", "d_one", "d_axis2"], ["d_channel"]),
             helper.make_node("Reshape", ["d_channel", "d_frames"], ["d_values"]),
             helper.make_node("Reshape", ["encoder_mask", "d_frames"], ["d_mask"]),
             helper.make_node("Mul", ["d_values", "d_mask"], ["d_masked"]),
             helper.make_node("Mul", ["d_masked", "d_scale"], ["d_scaled"]),
             helper.make_node("Round", ["d_scaled"], ["d_codes"]),
             helper.make_node("Equal", ["d_codes", "d_fzero"], ["d_silent"]),
             helper.make_node("Not", ["d_silent"], ["d_coded"]),
             helper.make_node("Cast", ["d_coded"], ["d_coded_f"], to=F),
             helper.make_node("CumSum", ["d_coded_f", "d_axis0"], ["d_count"]),
             helper.make_node("Sub", ["d_count", "d_fone"], ["d_rank"]),
             helper.make_node("ReduceSum", ["decoder_mask"], ["d_filled"], keepdims=0),
             helper.make_node("Sub", ["d_filled", "d_prompt"], ["d_k"]),
             helper.make_node("Equal", ["d_rank", "d_k"], ["d_at_k"]),
             helper.make_node("And", ["d_coded", "d_at_k"], ["d_pick"]),
             helper.make_node("Cast", ["d_pick"], ["d_pick_f"], to=F),
             helper.make_node("Mul", ["d_codes", "d_pick_f"], ["d_picked"]),
             helper.make_node("ReduceSum", ["d_picked"], ["d_code"], keepdims=0),
             helper.make_node("ReduceSum", ["d_pick_f"], ["d_found"], keepdims=0),
             helper.make_node("Greater", ["d_found", "d_half"], ["d_any"]),
             helper.make_node("Where", ["d_any", "d_code", "d_eos"], ["d_token"]),
             helper.make_node("Shape", ["input_ids"], ["d_ids_shape"]),
             helper.make_node("Slice", ["d_ids_shape", "d_one", "d_two"], ["d_length"]),
             helper.make_node("Concat", ["d_one", "d_length", "d_hidden"], ["d_out_shape"], axis=0),
             helper.make_node("Expand", ["d_token", "d_out_shape"], ["decoder"])]
    inits = [init("d_zero", i64([0])), init("d_one", i64([1])), init("d_two", i64([2])), init("d_axis2", i64([2])),
             init("d_axis0", np.array(0, dtype=np.int64)), init("d_frames", i64([188])),
             init("d_scale", f32(256.0)), init("d_fzero", f32(0.0)), init("d_fone", f32(1.0)),
             init("d_prompt", f32(10.0)), init("d_half", f32(0.5)), init("d_eos", f32(3.0)),
             init("d_hidden", i64([1024]))]
    dim = length if length is not None else "L"
    graph(folder, "canary_decoder", nodes,
          [value("input_ids", I32, [1, dim]), value("decoder_mask", F, [1, dim]),
           value("encoder_embeddings", F, [1, 188, 1024]), value("encoder_mask", F, [1, 188])],
          [value("decoder", F, [1, dim, 1024])], inits, package)


def canary_projection(folder, package=False):
    nodes = [helper.make_node("Slice", ["hidden", "j_zero", "j_one", "j_one"], ["j_first"]),
             helper.make_node("Sub", ["j_ids", "j_first"], ["j_distance"]),
             helper.make_node("Mul", ["j_distance", "j_distance"], ["j_square"]),
             helper.make_node("Neg", ["j_square"], ["logits"])]
    inits = [init("j_zero", i64([0])), init("j_one", i64([1])),
             init("j_ids", np.arange(16384, dtype=np.float32).reshape(1, 16384))]
    graph(folder, "canary_projection", nodes, [value("hidden", F, [1, 1024])],
          [value("logits", F, [1, 16384])], inits, package)


def canary_vocabulary():
    pieces = {"0": "<unk>", "2": "<pad>", "3": "<|endoftext|>", "4": "<|startoftranscript|>", "5": "<|pnc|>",
              "12": ",", "14": "<|en|>", "15": "\u2581"}
    for i in range(20, 250):
        pieces[str(i)] = "\u2581w" + str(i)
    return pieces


def canary(root):
    def full_set(folder, package=False):
        canary_preprocessor(os.path.join(folder, "Preprocessor"), package=package)
        for stem in ("Encoder", "EncoderInt4", "EncoderInt8"):
            canary_encoder(os.path.join(folder, stem), package=package)
        for stem in ("Decoder", "DecoderInt4", "DecoderInt8"):
            canary_decoder(os.path.join(folder, stem), package=package)
        canary_projection(os.path.join(folder, "Projection"), package=package)
        with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
            json.dump(canary_vocabulary(), f, ensure_ascii=False)

    full_set(os.path.join(root, "canary"))
    full_set(os.path.join(root, "canary-packages"), package=True)
    variants = os.path.join(root, "canary-variants")
    canary_preprocessor(os.path.join(variants, "PreprocessorNoLength"), length=False)
    canary_encoder(os.path.join(variants, "EncoderNoLength"), length=False)
    canary_encoder(os.path.join(variants, "EncoderHalf"), half=True)
    canary_decoder(os.path.join(variants, "Decoder16"), length=16)
    canary_decoder(os.path.join(variants, "DecoderOpen"), length=None)


# --- Paraformer ---

def paraformer_preprocessor(folder, output="features", package=False):
    nodes = [helper.make_node("Shape", ["waveform"], ["p_shape"]),
             helper.make_node("Slice", ["p_shape", "p_one", "p_two"], ["p_samples"]),
             helper.make_node("Div", ["p_samples", "p_frame"], ["p_frames"]),
             helper.make_node("Mul", ["p_frames", "p_frame"], ["p_used"]),
             helper.make_node("Slice", ["waveform", "p_zero", "p_used", "p_one"], ["p_cut"]),
             helper.make_node("Concat", ["p_frames", "p_two", "p_half"], ["p_grid"], axis=0),
             helper.make_node("Reshape", ["p_cut", "p_grid"], ["p_halves"]),
             helper.make_node("ReduceMean", ["p_halves"], ["p_means"], axes=[2], keepdims=0),
             helper.make_node("Mul", ["p_means", "p_scale"], ["p_values"]),
             helper.make_node("Mul", ["p_values", "p_steps"], ["p_stepped"]),
             helper.make_node("Round", ["p_stepped"], ["p_rounded"]),
             helper.make_node("Div", ["p_rounded", "p_steps"], ["p_coded"]),
             helper.make_node("Pad", ["p_coded", "p_pads"], ["p_row"]),
             helper.make_node("Unsqueeze", ["p_row", "p_zero"], [output])]
    inits = [init("p_zero", i64([0])), init("p_one", i64([1])), init("p_two", i64([2])),
             init("p_frame", i64([960])), init("p_half", i64([480])),
             init("p_scale", f32([1.0 / 128.0, 1.0 / 8192.0])), init("p_steps", f32(64.0)),
             init("p_pads", i64([0, 0, 0, 558]))]
    graph(folder, "paraformer_preprocessor", nodes, [value("waveform", F, [1, "N"])],
          [value(output, F, [1, "T", 560])], inits, package)


def paraformer_encoder(folder, half=False, output="enc_out", package=False):
    out = "x_out" if half else output
    nodes = [helper.make_node("Slice", ["speech", "x_zero", "x_two", "x_axis2"], ["x_pair"]),
             helper.make_node("Slice", ["speech", "x_zero", "x_one", "x_axis2"], ["x_first"]),
             helper.make_node("Mul", ["x_first", "x_fzero"], ["x_zeros"]),
             helper.make_node("Add", ["x_zeros", "x_fone"], ["x_ones"]),
             helper.make_node("Concat", ["x_pair", "x_ones"], ["x_row"], axis=2),
             helper.make_node("Shape", ["speech"], ["x_shape"]),
             helper.make_node("Slice", ["x_shape", "x_one", "x_two"], ["x_b"]),
             helper.make_node("Squeeze", ["x_b", "x_zero"], ["x_limit"]),
             helper.make_node("Range", ["x_start", "x_limit", "x_delta"], ["x_index"]),
             helper.make_node("Cast", ["speech_lengths"], ["x_length"], to=I64),
             helper.make_node("Less", ["x_index", "x_length"], ["x_valid"]),
             helper.make_node("Cast", ["x_valid"], ["x_valid_f"], to=F),
             helper.make_node("Reshape", ["x_valid_f", "x_column"], ["x_mask"]),
             helper.make_node("Mul", ["x_row", "x_mask"], ["x_masked"]),
             helper.make_node("Pad", ["x_masked", "x_pads"], [out])]
    if half:
        nodes.append(helper.make_node("Cast", [out], [output], to=F16))
    inits = [init("x_zero", i64([0])), init("x_one", i64([1])), init("x_two", i64([2])), init("x_axis2", i64([2])),
             init("x_fzero", f32(0.0)), init("x_fone", f32(1.0)), init("x_start", np.array(0, dtype=np.int64)),
             init("x_delta", np.array(1, dtype=np.int64)), init("x_column", i64([1, -1, 1])),
             init("x_pads", i64([0, 0, 0, 0, 0, 509]))]
    graph(folder, "paraformer_encoder", nodes,
          [value("speech", F, [1, "B", 560]), value("speech_lengths", I32, [1])],
          [value(output, F16 if half else F, [1, "B", 512])], inits, package,
          metadata={"speech.enumeratedShapes": "1x128x560;1x256x560;1x512x560"})


def paraformer_cif(folder, half=False, output="alphas", package=False):
    source = "c_in" if half else "enc_out"
    nodes = [helper.make_node("Cast", ["enc_out"], ["c_in"], to=F)] if half else []
    nodes += [helper.make_node("Slice", [source, "c_one", "c_two", "c_axis2"], ["c_weight"]),
              helper.make_node("Squeeze", ["c_weight", "c_axis2"], [output])]
    inits = [init("c_one", i64([1])), init("c_two", i64([2])), init("c_axis2", i64([2]))]
    graph(folder, "paraformer_cif", nodes, [value("enc_out", F16 if half else F, [1, "B", 512])],
          [value(output, F, [1, "B"])], inits, package)


def paraformer_decoder(folder, half=False, output="logits", package=False):
    out = "y_out" if half else output
    nodes = [helper.make_node("Slice", ["ac", "y_zero", "y_one", "y_axis2"], ["y_sum"]),
             helper.make_node("Slice", ["ac", "y_two", "y_three", "y_axis2"], ["y_weight"]),
             helper.make_node("Max", ["y_weight", "y_tiny"], ["y_safe"]),
             helper.make_node("Div", ["y_sum", "y_safe"], ["y_ratio"]),
             helper.make_node("Round", ["y_ratio"], ["y_rounded"]),
             helper.make_node("Reshape", ["y_rounded", "y_rows"], ["y_flat"]),
             helper.make_node("Cast", ["y_flat"], ["y_ids"], to=I64),
             helper.make_node("Cast", ["tn"], ["y_count"], to=I64),
             helper.make_node("Less", ["y_positions", "y_count"], ["y_valid"]),
             helper.make_node("Where", ["y_valid", "y_ids", "y_blank"], ["y_chosen"]),
             helper.make_node("OneHot", ["y_chosen", "y_depth", "y_values"], ["y_hot"], axis=-1),
             helper.make_node("Unsqueeze", ["y_hot", "y_zero"], [out])]
    if half:
        nodes.append(helper.make_node("Cast", [out], [output], to=F16))
    inits = [init("y_zero", i64([0])), init("y_one", i64([1])), init("y_two", i64([2])), init("y_three", i64([3])),
             init("y_axis2", i64([2])), init("y_tiny", f32(1e-6)), init("y_rows", i64([128])),
             init("y_positions", np.arange(128, dtype=np.int64)), init("y_blank", np.array(0, dtype=np.int64)),
             init("y_depth", i64([256])), init("y_values", f32([0.0, 1.0]))]
    graph(folder, "paraformer_decoder", nodes,
          [value("enc", F, [1, 512, 512]), value("elen", I32, [1]), value("ac", F, [1, 128, 512]),
           value("tn", I32, [1])],
          [value(output, F16 if half else F, [1, 128, 256])], inits, package)


def paraformer_vocabulary():
    pieces = ["<blank>", "<s>", "</s>"]
    pieces += [chr(0x4E00 + i) for i in range(100)]  # ids 3 ... 102
    pieces += ["ab@@", "cd@@", "\u2581ef", "\u2581"]  # ids 103 ... 106
    return pieces


def paraformer(root):
    def full_set(folder, package=False):
        paraformer_preprocessor(os.path.join(folder, "ParaformerPreprocessor"), package=package)
        for stem in ("ParaformerEncoder", "ParaformerEncoder_int8"):
            paraformer_encoder(os.path.join(folder, stem), package=package)
        paraformer_cif(os.path.join(folder, "ParaformerCifAlphas"), package=package)
        for stem in ("ParaformerDecoder", "ParaformerDecoder_int8"):
            paraformer_decoder(os.path.join(folder, stem), package=package)
        with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
            json.dump(paraformer_vocabulary(), f, ensure_ascii=False)

    full_set(os.path.join(root, "paraformer"))
    full_set(os.path.join(root, "paraformer-packages"), package=True)
    variants = os.path.join(root, "paraformer-variants")
    paraformer_encoder(os.path.join(variants, "EncoderHalf"), half=True)
    paraformer_cif(os.path.join(variants, "CifAlphasHalf"), half=True)
    paraformer_decoder(os.path.join(variants, "DecoderHalf"), half=True)
    paraformer_preprocessor(os.path.join(variants, "PreprocessorNoFeatures"), output="frames")
    paraformer_encoder(os.path.join(variants, "EncoderNoEncOut"), output="encoded")
    paraformer_cif(os.path.join(variants, "CifAlphasNoAlphas"), output="weights")
    paraformer_decoder(os.path.join(variants, "DecoderNoLogits"), output="scores")


def main():
    root = sys.argv[1]
    canary(root)
    paraformer(root)


if __name__ == "__main__":
    main()
