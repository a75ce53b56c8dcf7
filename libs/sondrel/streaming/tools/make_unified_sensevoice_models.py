#!/usr/bin/python3
"""Writes chosen-weight stand-ins of the unified recognizer's encoders,
decoder and joint-decision models, and of the SenseVoice model sets, for
tests:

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
           "token_prob" [1] = 1 / (1 + count); a frame whose marker is above
           0 and above every tone fails (a reshape to an impossible shape)

    parakeet_unified_encoder_streaming_<suffix>[_int8].mlmodelc (four
    geometries) and parakeet_unified_encoder[_int8].mlmodelc (offline)
        "mel" [1, 128, F], "mel_length" i32 [1] -> "encoder" [1, 17, F div 8]:
           column j holds the normalised mel at each tone's bin and the
           marker's, the minimum over mel frames 8j+1 ... 8j+6 (the frames
           that lie wholly inside encoder frame j, so a tone never leaks into
           its silent neighbour); "encoder_length" i32 [1] = mel_length div 8
    vocab.json: 1025 ids; 1-16 are the words of tones 0-15, 17 a suffix piece
    metadata.json
tones.json: the tone table of the coded audio these encoders hear.

variants/ holds "JointNeverBlank" (token 1 + count mod 16), "JointNoProb",
"JointNoTokenId", "DecoderNoHOut" and "EncoderNoLength".
parakeet-unified-broken/ is the set whose int8 encoders are not models.

sensevoice-small/ (and sensevoice-*/ variants): DC-coded audio, where each
960-sample frame holds the level id / 256.
    SenseVoicePreprocessor.mlmodelc: "waveform" [1, N] -> "features"
        [1, N div 960, 560], value 0 of frame t = its mean / 128 (the level id
        once the samples are scaled by 32768), the rest 0
    SenseVoiceSmall[_int8|_fp32].mlmodelc: "speech" [1, B, 560] (B one of the
        buckets), "speech_lengths", "language", "textnorm" i32 [1] ->
        "ctc_logits" [1, B + 4, 64]: frames 0-3 the tags of the language,
        the emotion, the event and the text normalisation; frame 4 + t the
        one-hot of round(speech[t, 0]) below the length, "▁junk" after
    vocab.json: 64 entries, an array
sensevoice-echo/: its encoder gives "ctc_logits" [1, B + 1, 560]: frame 0 =
    (length, language, textnorm), then the speech rows.
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import MARKER_BIN, TONE_BINS, init, save, value, write_tone_table  # noqa: E402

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
    # It counts only where it is stronger than every tone: the highest tones
    # leak a little into the marker's bin, which normalisation magnifies.
    nodes += [helper.make_node("ReduceMax", ["j_tones"], ["j_tone_peak"], keepdims=1),
              helper.make_node("Greater", ["j_marker", "j_fzero"], ["j_marker_on"]),
              helper.make_node("Greater", ["j_marker", "j_tone_peak"], ["j_marker_top"]),
              helper.make_node("And", ["j_marker_on", "j_marker_top"], ["j_marked"]),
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


GEOMETRIES = ((13, 13), (7, 7), (7, 1), (2, 2))
UNIFIED_WORDS = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
                 "kilo", "lima", "mike", "november", "oscar", "papa")


def encoder(folder, mel_frames, length=True):
    frames = mel_frames // 8
    nodes = [
        helper.make_node("Gather", ["mel", "e_bins"], ["e_picked"], axis=1),
        helper.make_node("Slice", ["e_picked", "e_zero", "e_used", "e_time_axis"], ["e_used_frames"]),
        helper.make_node("Reshape", ["e_used_frames", "e_grouped_shape"], ["e_grouped"]),
        helper.make_node("Slice", ["e_grouped", "e_one", "e_seven", "e_group_axis"], ["e_inner"]),
        helper.make_node("ReduceMin", ["e_inner"], ["encoder"], axes=[3], keepdims=0),
    ]
    inits = [init("e_bins", np.array(TONE_BINS + (MARKER_BIN,), dtype=np.int64)),
             init("e_zero", np.array([0], dtype=np.int64)), init("e_used", np.array([8 * frames], dtype=np.int64)),
             init("e_time_axis", np.array([2], dtype=np.int64)),
             init("e_grouped_shape", np.array([1, 17, frames, 8], dtype=np.int64)),
             init("e_one", np.array([1], dtype=np.int64)), init("e_seven", np.array([7], dtype=np.int64)),
             init("e_group_axis", np.array([3], dtype=np.int64))]
    outputs = [value("encoder", TensorProto.FLOAT, [1, 17, frames])]
    if length:
        nodes.append(helper.make_node("Div", ["mel_length", "e_eight"], ["encoder_length"]))
        inits.append(init("e_eight", np.array([8], dtype=np.int32)))
        outputs.append(value("encoder_length", TensorProto.INT32, [1]))
    save(folder, helper.make_graph(
        nodes, "unified_encoder",
        [value("mel", TensorProto.FLOAT, [1, 128, mel_frames]), value("mel_length", TensorProto.INT32, [1])],
        outputs, inits))


def not_a_model(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(b"not a model")
    with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
        f.write(b"compiled")


def unified_vocabulary():
    pieces = {0: "<unk>", 17: "s", 1024: "<blank>"}
    for k, word in enumerate(UNIFIED_WORDS):
        pieces[1 + k] = "\u2581" + word
    return {str(i): pieces.get(i, "<f%d>" % i) for i in range(1025)}


def write_json(path, content):
    import json
    with open(path, "w", encoding="utf-8") as f:
        json.dump(content, f, ensure_ascii=False)


def streaming_encoder_name(chunk, right, int8):
    return "parakeet_unified_encoder_streaming_70_%d_%d%s.mlmodelc" % (chunk, right, "_int8" if int8 else "")


def unified_set(folder, broken_int8=False):
    decoder(os.path.join(folder, "parakeet_unified_decoder.mlmodelc"))
    joint(os.path.join(folder, "parakeet_unified_joint_decision_single_step.mlmodelc"))
    for chunk, right in GEOMETRIES:
        mel_frames = (70 + chunk + right) * 1280 // 160 + 1
        for int8 in (False, True):
            target = os.path.join(folder, streaming_encoder_name(chunk, right, int8))
            if int8 and broken_int8:
                not_a_model(target)
            else:
                encoder(target, mel_frames)
    for int8 in (False, True):
        target = os.path.join(folder, "parakeet_unified_encoder%s.mlmodelc" % ("_int8" if int8 else ""))
        if int8 and broken_int8:
            not_a_model(target)
        else:
            encoder(target, 1501)
    write_json(os.path.join(folder, "vocab.json"), unified_vocabulary())
    write_json(os.path.join(folder, "metadata.json"), {"model": "parakeet-unified stand-in"})


SV_DIM, SV_VOCAB, SV_FRAME = 560, 64, 960
SV_BUCKETS = (128, 256, 512, 1024, 1800)
SV_LANGUAGES = ("<|auto|>", "<|zh|>", "<|en|>", "<|ja|>")
SV_WORDS = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett", "kilo",
            "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango", "uniform", "victor",
            "whiskey", "xray", "yankee", "zulu")
SV_JUNK = SV_VOCAB - 1


def sensevoice_vocabulary():
    pieces = ["<blank>"] + list(SV_LANGUAGES) + ["<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>"]
    pieces += ["\u2581" + word for word in SV_WORDS]
    pieces += ["<f%d>" % i for i in range(len(pieces), SV_JUNK)]
    return pieces + ["\u2581junk"]


def sensevoice_preprocessor(folder, features=True, half=False):
    out = "features" if features else "other_features"
    nodes = [
        helper.make_node("Shape", ["waveform"], ["p_shape"]),
        helper.make_node("Slice", ["p_shape", "p_one", "p_two"], ["p_samples"]),
        helper.make_node("Div", ["p_samples", "p_frame"], ["p_frames"]),
        helper.make_node("Mul", ["p_frames", "p_frame"], ["p_used"]),
        helper.make_node("Slice", ["waveform", "p_zero", "p_used", "p_one"], ["p_cut"]),
        helper.make_node("Reshape", ["p_cut", "p_framed_shape"], ["p_framed"]),
        helper.make_node("ReduceMean", ["p_framed"], ["p_mean"], axes=[2], keepdims=1),
        helper.make_node("Div", ["p_mean", "p_scale"], ["p_level"]),
        helper.make_node("Pad", ["p_level", "p_pads"], ["p_features" if half else out]),
    ]
    if half:
        nodes.append(helper.make_node("Cast", ["p_features"], [out], to=TensorProto.FLOAT16))
    inits = [init("p_one", np.array([1], dtype=np.int64)), init("p_two", np.array([2], dtype=np.int64)),
             init("p_zero", np.array([0], dtype=np.int64)), init("p_frame", np.array([SV_FRAME], dtype=np.int64)),
             init("p_framed_shape", np.array([1, -1, SV_FRAME], dtype=np.int64)),
             init("p_scale", np.array(128.0, dtype=np.float32)),
             init("p_pads", np.array([0, 0, 0, 0, 0, SV_DIM - 1], dtype=np.int64))]
    save(folder, helper.make_graph(
        nodes, "sensevoice_preprocessor", [value("waveform", TensorProto.FLOAT, [1, "samples"])],
        [value(out, TensorProto.FLOAT16 if half else TensorProto.FLOAT, [1, "frames", SV_DIM])], inits))


def sensevoice_inputs():
    return [value("speech", TensorProto.FLOAT, [1, "bucket", SV_DIM]), value("speech_lengths", TensorProto.INT32, [1]),
            value("language", TensorProto.INT32, [1]), value("textnorm", TensorProto.INT32, [1])]


def sensevoice_metadata():
    return {"speech.enumeratedShapes": ";".join("1x%dx%d" % (b, SV_DIM) for b in SV_BUCKETS)}


def sensevoice_encoder(folder, logits=True, half=False, package=False):
    out = "ctc_logits" if logits else "other_logits"
    nodes = [
        # Tags: the language (clamped to the four tags), emotion, event and
        # 15 -> with inverse text normalisation, anything else without.
        helper.make_node("Cast", ["language"], ["s_language64"], to=TensorProto.INT64),
        helper.make_node("Clip", ["s_language64", "s_lzero", "s_lthree"], ["s_language_index"]),
        helper.make_node("Add", ["s_language_index", "s_lone"], ["s_language_tag"]),
        helper.make_node("Equal", ["textnorm", "s_itn"], ["s_with_itn"]),
        helper.make_node("Where", ["s_with_itn", "s_with_tag", "s_without_tag"], ["s_norm_tag"]),
        helper.make_node("Concat", ["s_language_tag", "s_fixed_tags", "s_norm_tag"], ["s_tags"], axis=0),
        helper.make_node("OneHot", ["s_tags", "s_depth", "s_onoff"], ["s_tag_rows"], axis=-1),
        helper.make_node("Unsqueeze", ["s_tag_rows", "s_zero"], ["s_tag_frames"]),
        # Frames: the one-hot of each frame's level below the length, junk after.
        helper.make_node("Gather", ["speech", "s_zero_index"], ["s_levels"], axis=2),
        helper.make_node("Round", ["s_levels"], ["s_rounded"]),
        helper.make_node("Cast", ["s_rounded"], ["s_ids"], to=TensorProto.INT64),
        helper.make_node("Shape", ["speech"], ["s_shape"]),
        helper.make_node("Gather", ["s_shape", "s_one_index"], ["s_bucket"], axis=0),
        helper.make_node("Range", ["s_scalar_zero", "s_bucket", "s_scalar_one"], ["s_positions"]),
        helper.make_node("Cast", ["speech_lengths"], ["s_length64"], to=TensorProto.INT64),
        helper.make_node("Less", ["s_positions", "s_length64"], ["s_valid"]),
        helper.make_node("Unsqueeze", ["s_valid", "s_zero"], ["s_valid_rows"]),
        helper.make_node("Where", ["s_valid_rows", "s_ids", "s_junk"], ["s_frame_ids"]),
        helper.make_node("OneHot", ["s_frame_ids", "s_depth", "s_onoff"], ["s_frame_rows"], axis=-1),
        helper.make_node("Concat", ["s_tag_frames", "s_frame_rows"], ["s_logits" if half else out], axis=1),
    ]
    if half:
        nodes.append(helper.make_node("Cast", ["s_logits"], [out], to=TensorProto.FLOAT16))
    inits = [init("s_lzero", np.array(0, dtype=np.int64)), init("s_lthree", np.array(3, dtype=np.int64)),
             init("s_lone", np.array([1], dtype=np.int64)), init("s_itn", np.array([15], dtype=np.int32)),
             init("s_with_tag", np.array([7], dtype=np.int64)), init("s_without_tag", np.array([8], dtype=np.int64)),
             init("s_fixed_tags", np.array([5, 6], dtype=np.int64)), init("s_depth", np.array(SV_VOCAB, dtype=np.int64)),
             init("s_onoff", np.array([0.0, 1.0], dtype=np.float32)), init("s_zero", np.array([0], dtype=np.int64)),
             init("s_zero_index", np.array(0, dtype=np.int64)), init("s_one_index", np.array(1, dtype=np.int64)),
             init("s_scalar_zero", np.array(0, dtype=np.int64)), init("s_scalar_one", np.array(1, dtype=np.int64)),
             init("s_junk", np.array(SV_JUNK, dtype=np.int64))]
    save(folder, helper.make_graph(
        nodes, "sensevoice_encoder", sensevoice_inputs(),
        [value(out, TensorProto.FLOAT16 if half else TensorProto.FLOAT, [1, "frames", SV_VOCAB])], inits),
        metadata=sensevoice_metadata(), marker=not package)


def sensevoice_echo_encoder(folder):
    nodes = [
        helper.make_node("Concat", ["speech_lengths", "language", "textnorm"], ["x_header32"], axis=0),
        helper.make_node("Cast", ["x_header32"], ["x_header"], to=TensorProto.FLOAT),
        helper.make_node("Pad", ["x_header", "x_pads"], ["x_row"]),
        helper.make_node("Reshape", ["x_row", "x_row_shape"], ["x_first"]),
        helper.make_node("Concat", ["x_first", "speech"], ["ctc_logits"], axis=1),
    ]
    inits = [init("x_pads", np.array([0, SV_DIM - 3], dtype=np.int64)),
             init("x_row_shape", np.array([1, 1, SV_DIM], dtype=np.int64))]
    save(folder, helper.make_graph(
        nodes, "sensevoice_echo", sensevoice_inputs(), [value("ctc_logits", TensorProto.FLOAT, [1, "frames", SV_DIM])],
        inits), metadata=sensevoice_metadata())


def sensevoice_set(folder, preprocessor=None, encoders=None, vocabulary=True):
    sensevoice_preprocessor(os.path.join(folder, "SenseVoicePreprocessor.mlmodelc"), **(preprocessor or {}))
    for name, options in (encoders if encoders is not None else
                          {"SenseVoiceSmall": {}, "SenseVoiceSmall_int8": {}, "SenseVoiceSmall_fp32": {}}).items():
        if options == "echo":
            sensevoice_echo_encoder(os.path.join(folder, name + ".mlmodelc"))
        else:
            extension = ".mlpackage" if options.get("package") else ".mlmodelc"
            sensevoice_encoder(os.path.join(folder, name + extension), **options)
    if vocabulary:
        write_json(os.path.join(folder, "vocab.json"), sensevoice_vocabulary())


def main():
    root = sys.argv[1]
    write_tone_table(root)
    unified = os.path.join(root, "parakeet-unified")
    unified_set(unified)
    unified_set(os.path.join(root, "parakeet-unified-broken"), broken_int8=True)
    variants = os.path.join(root, "variants")
    joint(os.path.join(variants, "JointNeverBlank.mlmodelc"), mode="never_blank")
    joint(os.path.join(variants, "JointNoProb.mlmodelc"), token_prob=False)
    joint(os.path.join(variants, "JointNoTokenId.mlmodelc"), token_id=False)
    decoder(os.path.join(variants, "DecoderNoHOut.mlmodelc"), h_out=False)
    encoder(os.path.join(variants, "EncoderNoLength.mlmodelc"), 769, length=False)

    sensevoice_set(os.path.join(root, "sensevoice-small"))
    sensevoice_set(os.path.join(root, "sensevoice-echo"), encoders={"SenseVoiceSmall": "echo"})
    sensevoice_set(os.path.join(root, "sensevoice-half"), preprocessor={"half": True},
                   encoders={"SenseVoiceSmall": {"half": True}})
    sensevoice_set(os.path.join(root, "sensevoice-no-features"), preprocessor={"features": False},
                   encoders={"SenseVoiceSmall": {}})
    sensevoice_set(os.path.join(root, "sensevoice-no-logits"), encoders={"SenseVoiceSmall": {"logits": False}})
    sensevoice_set(os.path.join(root, "sensevoice-package"), encoders={"SenseVoiceSmall": {"package": True}})


if __name__ == "__main__":
    main()
