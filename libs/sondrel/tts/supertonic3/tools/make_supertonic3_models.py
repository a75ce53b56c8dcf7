"""Makes random-weight stand-ins of the Supertonic-3 model set (Debian's
python3 with numpy and onnx, seeded) under <out>/supertonic-3:

  DurationPredictor.mlmodelc  "duration" [1] = style_dp[0,0,0] + style_dp[0,0,1] x sum(text_mask)
  TextEncoder.mlmodelc        "text_emb" [1, 256, 128]
  VectorEstimator*.mlmodelc   "denoised_latent" [1, 144, P], every form of the
                              estimator with the same weights; each column
                              depends only on its own latent column and mask
                              value, so a bucket's first L columns equal the
                              dynamic result
  Vocoder.mlmodelc            "wav" [1, 3072 L] in (-1, 1)
  tts.json, unicode_indexer.json (U+0000..U+036F) and ten voice styles

Each model declares exactly the inputs the synthesizer passes, so the
runtime refuses any other."""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "testdata", "tools"))
from tone_model_helpers import init, save, value  # noqa: E402

T = 128
CHANNELS = 144  # latent_dim 24 x chunk_compress_factor 6
FRAME = 3072    # base_chunk_size 512 x chunk_compress_factor 6
EMBED = 256
FLOAT, INT32 = TensorProto.FLOAT, TensorProto.INT32
QUANTIZATIONS = ("int8", "int6", "int4")
BUCKETS = (128, 256, 512)
VOICES = ("F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5")

rng = np.random.default_rng(20260319)


def text_inputs():
    return [value("text_ids", INT32, [1, T]), value("text_mask", FLOAT, [1, 1, T])]


def duration_predictor(folder):
    nodes = [
        helper.make_node("Reshape", ["style_dp", "flat_shape"], ["dp_flat"]),
        helper.make_node("Slice", ["dp_flat", "zero", "one"], ["dp_base"]),
        helper.make_node("Slice", ["dp_flat", "one", "two"], ["dp_rate"]),
        helper.make_node("ReduceSum", ["text_mask"], ["mask_sum"], keepdims=0),
        helper.make_node("Mul", ["dp_rate", "mask_sum"], ["per_scalar"]),
        helper.make_node("Add", ["dp_base", "per_scalar"], ["raw_duration"]),
        # The ids enter with weight 0: the model reads them but they change nothing.
        helper.make_node("Cast", ["text_ids"], ["ids_float"], to=FLOAT),
        helper.make_node("ReduceSum", ["ids_float"], ["ids_sum"], keepdims=0),
        helper.make_node("Mul", ["ids_sum", "nothing"], ["ids_term"]),
        helper.make_node("Add", ["raw_duration", "ids_term"], ["duration"]),
    ]
    inits = [init("flat_shape", np.array([-1], np.int64)), init("zero", np.array([0], np.int64)),
             init("one", np.array([1], np.int64)), init("two", np.array([2], np.int64)),
             init("nothing", np.array(0.0, np.float32))]
    graph = helper.make_graph(nodes, "duration_predictor", text_inputs() + [value("style_dp", FLOAT, [1, 8, 16])],
                              [value("duration", FLOAT, [1])], inits)
    save(folder, graph)


def text_encoder(folder):
    nodes = [
        helper.make_node("Cast", ["text_ids"], ["ids_float"], to=FLOAT),
        helper.make_node("Unsqueeze", ["ids_float", "axis1"], ["ids_row"]),
        helper.make_node("Concat", ["ids_row", "text_mask"], ["features"], axis=1),
        helper.make_node("MatMul", ["mix", "features"], ["mixed"]),
        helper.make_node("ReduceMean", ["style_ttl"], ["style_pooled"], axes=[1], keepdims=1),
        helper.make_node("Transpose", ["style_pooled"], ["style_column"], perm=[0, 2, 1]),
        helper.make_node("Add", ["mixed", "style_column"], ["summed"]),
        helper.make_node("Tanh", ["summed"], ["bounded"]),
        helper.make_node("Mul", ["bounded", "text_mask"], ["text_emb"]),
    ]
    inits = [init("axis1", np.array([1], np.int64)),
             init("mix", (rng.standard_normal((EMBED, 2)) * 0.05).astype(np.float32))]
    graph = helper.make_graph(nodes, "text_encoder", text_inputs() + [value("style_ttl", FLOAT, [1, 50, 256])],
                              [value("text_emb", FLOAT, [1, EMBED, T])], inits)
    save(folder, graph)


ESTIMATOR_WEIGHTS = {
    "latent_mix": (rng.standard_normal((CHANNELS, CHANNELS)) / np.sqrt(CHANNELS)).astype(np.float32),
    "text_gain": (rng.standard_normal((CHANNELS, 1)) * 0.5).astype(np.float32),
    "style_gain": (rng.standard_normal((CHANNELS, 1)) * 0.5).astype(np.float32),
    "mask_gain": (rng.standard_normal((CHANNELS, 1)) * 0.5).astype(np.float32),
    "step_gain": (rng.standard_normal((CHANNELS, 1)) * 0.5).astype(np.float32),
}


def vector_estimator(folder, length):
    nodes = [
        helper.make_node("MatMul", ["latent_mix", "noisy_latent"], ["mixed"]),
        helper.make_node("ReduceMean", ["text_emb"], ["text_level"], keepdims=0),
        helper.make_node("ReduceMean", ["style_ttl"], ["style_level"], keepdims=0),
        helper.make_node("ReduceMean", ["text_mask"], ["mask_level"], keepdims=0),
        helper.make_node("Max", ["total_step", "one"], ["steps"]),
        helper.make_node("Div", ["current_step", "steps"], ["progress"]),
        helper.make_node("Mul", ["text_gain", "text_level"], ["text_term"]),
        helper.make_node("Mul", ["style_gain", "style_level"], ["style_term"]),
        helper.make_node("Mul", ["mask_gain", "mask_level"], ["mask_term"]),
        helper.make_node("Mul", ["step_gain", "progress"], ["step_term"]),
        helper.make_node("Sum", ["mixed", "text_term", "style_term", "mask_term", "step_term"], ["summed"]),
        helper.make_node("Tanh", ["summed"], ["bounded"]),
        helper.make_node("Mul", ["bounded", "latent_mask"], ["denoised_latent"]),
    ]
    inits = [init(name, weights) for name, weights in ESTIMATOR_WEIGHTS.items()]
    inits.append(init("one", np.array([1.0], np.float32)))
    inputs = [value("noisy_latent", FLOAT, [1, CHANNELS, length]), value("text_emb", FLOAT, [1, EMBED, T]),
              value("style_ttl", FLOAT, [1, 50, 256]), value("latent_mask", FLOAT, [1, 1, length]),
              value("text_mask", FLOAT, [1, 1, T]), value("current_step", FLOAT, [1]),
              value("total_step", FLOAT, [1])]
    graph = helper.make_graph(nodes, "vector_estimator", inputs,
                              [value("denoised_latent", FLOAT, [1, CHANNELS, length])], inits)
    save(folder, graph)


def vocoder(folder):
    nodes = [
        helper.make_node("Transpose", ["latent"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "hidden_weights"], ["hidden_raw"]),
        helper.make_node("Tanh", ["hidden_raw"], ["hidden"]),
        helper.make_node("MatMul", ["hidden", "output_weights"], ["samples_raw"]),
        helper.make_node("Tanh", ["samples_raw"], ["samples"]),
        helper.make_node("Reshape", ["samples", "wav_shape"], ["wav"]),
    ]
    inits = [init("hidden_weights", (rng.standard_normal((CHANNELS, 16)) / np.sqrt(CHANNELS)).astype(np.float32)),
             init("output_weights", (rng.standard_normal((16, FRAME)) * 0.25).astype(np.float32)),
             init("wav_shape", np.array([1, -1], np.int64))]
    graph = helper.make_graph(nodes, "vocoder", [value("latent", FLOAT, [1, CHANNELS, "L"])],
                              [value("wav", FLOAT, [1, "S"])], inits)
    save(folder, graph)


def voice_style(path):
    # Four decimals keep the files small; 0.25 and 1/64 stay exact.
    ttl = np.round(rng.standard_normal((1, 50, 256)) * 0.1, 4)
    dp = np.round(rng.standard_normal((1, 8, 16)) * 0.1, 4)
    dp[0, 0, 0], dp[0, 0, 1] = 0.25, 1.0 / 64.0
    style = {
        "style_ttl": {"data": ttl.tolist(), "dims": [1, 50, 256], "type": "float32"},
        "style_dp": {"data": dp.tolist(), "dims": [1, 8, 16], "type": "float32"},
    }
    with open(path, "w") as f:
        json.dump(style, f)


def main():
    root = os.path.join(sys.argv[1], "supertonic-3")
    duration_predictor(os.path.join(root, "DurationPredictor.mlmodelc"))
    text_encoder(os.path.join(root, "TextEncoder.mlmodelc"))
    vocoder(os.path.join(root, "Vocoder.mlmodelc"))
    vector_estimator(os.path.join(root, "VectorEstimator.mlmodelc"), "P")
    variants = os.path.join(root, "VectorEstimatorVariants")
    for q in QUANTIZATIONS:
        vector_estimator(os.path.join(variants, f"VectorEstimator_{q}.mlmodelc"), "P")
        for bucket in BUCKETS:
            vector_estimator(os.path.join(variants, f"VectorEstimator_L{bucket}_{q}.mlmodelc"), bucket)
    with open(os.path.join(root, "tts.json"), "w") as f:
        json.dump({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                   "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}, f)
    # Every scalar up to the combining marks has an id; anything above maps to -1.
    with open(os.path.join(root, "unicode_indexer.json"), "w") as f:
        json.dump(list(range(0x370)), f)
    os.makedirs(os.path.join(root, "voice_styles"), exist_ok=True)
    for voice in VOICES:
        voice_style(os.path.join(root, "voice_styles", f"{voice}.json"))


if __name__ == "__main__":
    main()
