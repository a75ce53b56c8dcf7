#!/usr/bin/python3
"""Makes the chosen-weight stand-ins of the streaming recognizers' model sets
(Debian's python3 with numpy and onnx):

    make_streaming_models.py <out>

writes <out>/tones.json, <out>/parakeet-eou-streaming/{160ms,320ms,1280ms}/
and <out>/nemotron-streaming/{2240ms,1120ms,560ms}/ with the real sets' file
and feature names, element types and shapes (caches at full size).

The encoders hear tones: code k is a tone at the centre of mel bin
tone_model_helpers.TONE_BINS[k]. An encoder frame carries, per code, the
minimum log-mel of that bin over the frame's inner mel frames (a mean would
leak a tone into the next frame), so a tone lights exactly the frames it
fills. The joints score each code against a constant blank score and
subtract 100 from the token just fed, so a held tone emits once. Codes 0-14
are the tokens 1-15 ("▁one" ... "▁fifteen"; token 15 is left out of the
vocabularies), code 15 gives 1024 (the end of utterance; in the Nemotron
sets 1024 is the blank, so code 15 says nothing there). Tones are written
at tones.json's amplitude: a tone's own bin then sits above the blank score,
every other tone's bin and silence far below it.
The end-of-utterance encoder appends an extra frame that codes token 99,
which a decoder reading only the valid frames never shows. Every encoder
also carries the marker tone's bin on channel MARKER_CHANNEL, which only the
failing variants read. Every cache and state comes back as its input + 1,
so tests can count calls and emissions.

Failing and odd variants, each a ".mlmodelc" folder named after what it
does, in <out>/parakeet-eou-streaming-variants/<size>/ (160ms only) and
<out>/nemotron-streaming-variants/<size>/ (1120ms only), to be put in place
of the model of the same role:
    end of utterance: streaming_encoder_no_output ("encoded_output" renamed,
    the caches kept), joint_decision_marker and decoder_joint_decision_fused_marker
    (fail on a marker frame: a Reshape to an impossible shape),
    joint_decision_no_token_id, joint_decision_never_blank, decoder_two_steps
    ("decoder" [1, 640, 2], the fed token on the last step), decoder_joint_decision_fused_unloadable,
    decoder_wrong_inputs and joint_decision_wrong_inputs (load, but fail when
    called by the decoder's input names);
    Nemotron: encoder_all_zero (an encoder answering zeros, also at
    all-zero/encoder/encoder_int8.mlmodelc), encoder_no_output
    ("encoded" renamed), encoder_zero_frames ("encoded" [1, 1024, 0]),
    joint_marker and decoder_joint_marker.
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testdata",
                                "tools"))
from tone_model_helpers import MARKER_BIN, TONE_BINS, init, save, value, write_tone_table  # noqa: E402

FLOAT, INT32 = TensorProto.FLOAT, TensorProto.INT32
CODES = len(TONE_BINS)
TOKEN_OF_CODE = [1 + k for k in range(CODES - 1)] + [1024]
NEVER_TOKEN = 99
MISSING_TOKEN = 15
WORDS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
         "thirteen", "fourteen", "fifteen"]
BLANK_SCORE = -6.0  # a tone's own bin sits above it, every other bin and silence far below
HIDDEN = 640
MARKER_CHANNEL = CODES + 1  # after the tones and the never-shown token's channel
MARKER_THRESHOLD = BLANK_SCORE  # the marker's own bin sits above it, like a tone's

# (folder, mel frames of a chunk, valid output frames, mel frames of the shift, pre-cache frames)
EOU_SIZES = (("160ms", 17, 2, 8, 16), ("320ms", 64, 4, 32, 9), ("1280ms", 129, 16, 128, 16))
EOU_CHANNEL, EOU_TIME, EOU_DIM, EOU_LOGITS = [17, 1, 70, 512], [17, 1, 512, 8], 512, 1027
# (folder, chunk mel frames, chunk ms, total mel frames, encoder frames)
NEMOTRON_SIZES = (("2240ms", 224, 2240, 233, 28), ("1120ms", 112, 1120, 121, 14), ("560ms", 56, 560, 65, 7))
NEMOTRON_CHANNEL, NEMOTRON_TIME, NEMOTRON_DIM, NEMOTRON_LOGITS = [1, 24, 70, 1024], [1, 24, 1024, 8], 1024, 1025
NEMOTRON_LAYERS = 2


def vocabulary():
    pieces = {str(1 + k): "\u2581" + word for k, word in enumerate(WORDS) if 1 + k != MISSING_TOKEN}
    pieces[str(NEVER_TOKEN)] = "\u2581never"
    return pieces


def plus_one(name_in, name_out, kind, prefix):
    one = np.array(1, dtype=np.float32 if kind == FLOAT else np.int32)
    return [helper.make_node("Add", [name_in, prefix + name_out + "_one"], [name_out])], \
        [init(prefix + name_out + "_one", one)]


def tone_minima(source, first_frames, width, prefix, bins=TONE_BINS):
    """Nodes from log-mel `source` [1, 128, n] to <prefix>minima [1, len(bins),
    len(first_frames)]: per bin, its minimum over frames first .. first + width - 1."""
    nodes = [helper.make_node("Gather", [source, prefix + "bins"], [prefix + "tone_rows"], axis=1)]
    inits = [init(prefix + "bins", np.array(bins, dtype=np.int64)), init(prefix + "axis", np.array([2]))]
    parts = []
    for f, first in enumerate(first_frames):
        start, end, part = prefix + "s%d" % f, prefix + "e%d" % f, prefix + "min%d" % f
        inits += [init(start, np.array([first])), init(end, np.array([first + width]))]
        nodes += [helper.make_node("Slice", [prefix + "tone_rows", start, end, prefix + "axis"], [part + "_in"]),
                  helper.make_node("ReduceMin", [part + "_in"], [part], axes=[2], keepdims=1)]
        parts.append(part)
    nodes.append(helper.make_node("Concat", parts, [prefix + "minima"], axis=2))
    return nodes, inits


def widen(source, target, channels, dim, prefix):
    """Zero-pads axis 1 of [1, channels, t] to `dim`."""
    pads = np.array([0, 0, 0, 0, dim - channels, 0], dtype=np.int64)
    return [helper.make_node("Pad", [source, prefix + "pads"], [target])], [init(prefix + "pads", pads)]


def eou_encoder(folder, mel_frames, valid, shift_frames, pre_cache, encoded="encoded_output",
                name="streaming_encoder"):
    width = shift_frames // valid
    firsts = [f * width + 1 for f in range(valid)]
    nodes, inits = tone_minima("audio_signal", firsts, width - 1, "enc_")
    more, more_inits = tone_minima("audio_signal", firsts, width - 1, "mk_", bins=(MARKER_BIN,))
    nodes, inits = nodes + more, inits + more_inits
    # The extra frame: no tone, and the never-shown token's channel lit.
    tail = np.full((1, CODES + 1, 1), -100.0, dtype=np.float32)
    never = np.full((1, 1, valid), -100.0, dtype=np.float32)
    nodes += [helper.make_node("Concat", ["enc_minima", "enc_never", "mk_minima"], ["enc_valid"], axis=1),
              helper.make_node("Concat", ["enc_valid", "enc_tail"], ["enc_coded"], axis=2)]
    tail[0, CODES, 0] = 50.0
    inits += [init("enc_tail", np.insert(tail, CODES + 1, -100.0, axis=1)), init("enc_never", never)]
    more, more_inits = widen("enc_coded", encoded, CODES + 2, EOU_DIM, "enc_")
    nodes, inits = nodes + more, inits + more_inits
    inputs = [value("audio_signal", FLOAT, [1, 128, mel_frames]), value("audio_length", INT32, [1]),
              value("pre_cache", FLOAT, [1, 128, pre_cache]), value("cache_last_channel", FLOAT, EOU_CHANNEL),
              value("cache_last_time", FLOAT, EOU_TIME), value("cache_last_channel_len", INT32, [1])]
    outputs = [value(encoded, FLOAT, [1, EOU_DIM, valid + 1])]
    for cache, kind, shape in (("pre_cache", FLOAT, [1, 128, pre_cache]), ("cache_last_channel", FLOAT, EOU_CHANNEL),
                               ("cache_last_time", FLOAT, EOU_TIME), ("cache_last_channel_len", INT32, [1])):
        more, more_inits = plus_one(cache, "new_" + cache, kind, "enc_")
        nodes, inits = nodes + more, inits + more_inits
        outputs.append(value("new_" + cache, kind, shape))
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(nodes, "streaming_encoder", inputs, outputs, inits))


def nemotron_encoder(folder, total, frames, zero=False, encoded="encoded", name="encoder_int8", zero_frames=False):
    firsts = [10 + 8 * f for f in range(frames)]
    nodes, inits = tone_minima("mel", firsts, 7, "enc_")
    more, more_inits = tone_minima("mel", firsts, 7, "mk_", bins=(MARKER_BIN,))
    nodes, inits = nodes + more, inits + more_inits
    # Channel CODES stays silent (the end-of-utterance sets' never channel).
    nodes.append(helper.make_node("Concat", ["enc_minima", "enc_quiet", "mk_minima"], ["enc_rows"], axis=1))
    inits.append(init("enc_quiet", np.full((1, 1, frames), -100.0, dtype=np.float32)))
    coded = "enc_rows"
    if zero_frames:
        nodes.append(helper.make_node("Slice", [coded, "enc_none", "enc_none", "enc_axis"], ["enc_empty"]))
        inits.append(init("enc_none", np.array([0])))
        coded = "enc_empty"
    if zero:
        nodes.append(helper.make_node("Mul", [coded, "enc_zero"], ["enc_zeroed"]))
        inits.append(init("enc_zero", np.array(0.0, dtype=np.float32)))
        coded = "enc_zeroed"
    more, more_inits = widen(coded, encoded, CODES + 2, NEMOTRON_DIM, "enc_")
    nodes, inits = nodes + more, inits + more_inits
    inputs = [value("mel", FLOAT, [1, 128, total]), value("mel_length", INT32, [1]),
              value("cache_channel", FLOAT, NEMOTRON_CHANNEL), value("cache_time", FLOAT, NEMOTRON_TIME),
              value("cache_len", INT32, [1])]
    outputs = [value(encoded, FLOAT, [1, NEMOTRON_DIM, 0 if zero_frames else frames])]
    for cache, kind, shape in (("cache_channel", FLOAT, NEMOTRON_CHANNEL), ("cache_time", FLOAT, NEMOTRON_TIME),
                               ("cache_len", INT32, [1])):
        more, more_inits = plus_one(cache, cache + "_out", kind, "enc_")
        nodes, inits = nodes + more, inits + more_inits
        outputs.append(value(cache + "_out", kind, shape))
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(nodes, "encoder", inputs, outputs, inits))


def decoder_nodes(token, out, prefix, steps=1):
    """The fed token as a one-hot [1, HIDDEN, steps] (ids past HIDDEN give
    zeros) on the last step; earlier steps hold zeros, so a decoder that
    hands the joint one of them lets a held tone emit again."""
    nodes = [helper.make_node("Cast", [token], [prefix + "token64"], to=TensorProto.INT64),
             helper.make_node("OneHot", [prefix + "token64", prefix + "depth", prefix + "values"], [prefix + "hot"]),
             helper.make_node("Reshape", [prefix + "hot", prefix + "column"], [prefix + "first" if steps > 1 else out])]
    inits = [init(prefix + "depth", np.array([HIDDEN])), init(prefix + "values", np.array([0.0, 1.0], np.float32)),
             init(prefix + "column", np.array([1, HIDDEN, 1]))]
    if steps > 1:
        nodes.append(helper.make_node("Concat", [prefix + "earlier", prefix + "first"], [out], axis=2))
        inits.append(init(prefix + "earlier", np.zeros((1, HIDDEN, steps - 1), dtype=np.float32)))
    return nodes, inits


def joint_nodes(encoder, decoder, dim, logits, prefix, fail_on_marker=False, never_blank=False):
    """<prefix>scores [1, logits]: each code's channel for its token, a
    constant blank score, and -100 for the token just fed. `fail_on_marker`
    fails the run on a frame whose marker channel is lit; `never_blank` puts
    the blank far below everything."""
    # Only the coded channels and the fed tokens' one-hots carry weight, so
    # the joints read just those (keeping the stand-ins small).
    enc_used, dec_used = MARKER_CHANNEL + 1, NEVER_TOKEN + 1
    enc_w = np.zeros((enc_used, logits), dtype=np.float32)
    # Where 1024 is the blank (Nemotron), the blank keeps its constant score.
    coded = [(k, token) for k, token in enumerate(TOKEN_OF_CODE) if token != logits - 1]
    for k, token in coded:
        enc_w[k, token] = 1.0
    if dim == EOU_DIM:
        enc_w[CODES, NEVER_TOKEN] = 1.0
    dec_w = np.zeros((dec_used, logits), dtype=np.float32)
    for token in TOKEN_OF_CODE + [NEVER_TOKEN]:
        if token < dec_used:
            dec_w[token, token] = -100.0
    bias = np.full(logits, -1000.0, dtype=np.float32)
    bias[[token for _, token in coded]] = 0.0
    bias[logits - 1] = -1e6 if never_blank else BLANK_SCORE
    if dim == EOU_DIM:
        bias[NEVER_TOKEN] = 0.0
    scores = prefix + ("raw_scores" if fail_on_marker else "scores")
    nodes = [helper.make_node("Reshape", [encoder, prefix + "enc_row"], [prefix + "enc_all"]),
             helper.make_node("Reshape", [decoder, prefix + "dec_row"], [prefix + "dec_all"]),
             helper.make_node("Slice", [prefix + "enc_all", prefix + "zero", prefix + "enc_end", prefix + "one"],
                              [prefix + "enc_flat"]),
             helper.make_node("Slice", [prefix + "dec_all", prefix + "zero", prefix + "dec_end", prefix + "one"],
                              [prefix + "dec_flat"]),
             helper.make_node("MatMul", [prefix + "enc_flat", prefix + "enc_w"], [prefix + "enc_scores"]),
             helper.make_node("MatMul", [prefix + "dec_flat", prefix + "dec_w"], [prefix + "dec_scores"]),
             helper.make_node("Add", [prefix + "enc_scores", prefix + "dec_scores"], [prefix + "sum"]),
             helper.make_node("Add", [prefix + "sum", prefix + "bias"], [scores])]
    inits = [init(prefix + "enc_row", np.array([1, dim])), init(prefix + "dec_row", np.array([1, HIDDEN])),
             init(prefix + "zero", np.array([0])), init(prefix + "one", np.array([1])),
             init(prefix + "enc_end", np.array([enc_used])), init(prefix + "dec_end", np.array([dec_used])),
             init(prefix + "enc_w", enc_w), init(prefix + "dec_w", dec_w), init(prefix + "bias", bias)]
    if fail_on_marker:
        # [1, logits + (marker lit)]: a shape the scores cannot take.
        nodes += [
            helper.make_node("Slice", [prefix + "enc_flat", prefix + "mk_at", prefix + "mk_end", prefix + "one"],
                             [prefix + "mk_level"]),
            helper.make_node("Greater", [prefix + "mk_level", prefix + "mk_threshold"], [prefix + "mk_lit"]),
            helper.make_node("Cast", [prefix + "mk_lit"], [prefix + "mk_flag2"], to=TensorProto.INT64),
            helper.make_node("Reshape", [prefix + "mk_flag2", prefix + "one"], [prefix + "mk_flag"]),
            helper.make_node("Mul", [prefix + "mk_flag", prefix + "mk_widen"], [prefix + "mk_widening"]),
            helper.make_node("Add", [prefix + "mk_shape", prefix + "mk_widening"], [prefix + "mk_checked"]),
            helper.make_node("Reshape", [scores, prefix + "mk_checked"], [prefix + "scores"])]
        inits += [init(prefix + "mk_at", np.array([MARKER_CHANNEL])), init(prefix + "mk_end", np.array([MARKER_CHANNEL + 1])),
                  init(prefix + "mk_threshold", np.array(MARKER_THRESHOLD, dtype=np.float32)),
                  init(prefix + "mk_widen", np.array([0, 1])), init(prefix + "mk_shape", np.array([1, logits]))]
    return nodes, inits


def argmax_nodes(scores, out, prefix):
    return [helper.make_node("ArgMax", [scores], [prefix + "winner"], axis=1, keepdims=0),
            helper.make_node("Cast", [prefix + "winner"], [out], to=INT32)], []


def state_nodes(layers, prefix):
    nodes, inits = [], []
    for name in ("h", "c"):
        more, more_inits = plus_one(name + "_in", name + "_out", FLOAT, prefix)
        nodes, inits = nodes + more, inits + more_inits
    state = [layers, 1, HIDDEN]
    return nodes, inits, [value("h_in", FLOAT, state), value("c_in", FLOAT, state)], \
        [value("h_out", FLOAT, state), value("c_out", FLOAT, state)]


def eou_decoder(folder, name="decoder", steps=1, token="targets"):
    nodes, inits = decoder_nodes(token, "decoder", "dec_", steps)
    more, more_inits, state_in, state_out = state_nodes(1, "dec_")
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(
        nodes + more, "decoder", [value(token, INT32, [1, 1]), value("target_length", INT32, [1])] + state_in,
        [value("decoder", FLOAT, [1, HIDDEN, steps])] + state_out, inits + more_inits))


def eou_joint(folder, name="joint_decision", output="token_id", encoder="encoder_step", **variant):
    nodes, inits = joint_nodes(encoder, "decoder_step", EOU_DIM, EOU_LOGITS, "joint_", **variant)
    more, more_inits = argmax_nodes("joint_scores", output, "joint_")
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(
        nodes + more, "joint_decision",
        [value(encoder, FLOAT, [1, EOU_DIM, 1]), value("decoder_step", FLOAT, [1, HIDDEN, 1])],
        [value(output, INT32, [1])], inits + more_inits))


def eou_fused(folder, name="decoder_joint_decision_fused", **variant):
    nodes, inits = decoder_nodes("targets", "fused_decoder", "fdec_")
    more, more_inits = joint_nodes("encoder_step", "fused_decoder", EOU_DIM, EOU_LOGITS, "fjoint_", **variant)
    nodes, inits = nodes + more, inits + more_inits
    more, more_inits = argmax_nodes("fjoint_scores", "token_id", "fjoint_")
    nodes, inits = nodes + more, inits + more_inits
    more, more_inits, state_in, state_out = state_nodes(1, "fdec_")
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(
        nodes + more, "decoder_joint_decision_fused",
        [value("targets", INT32, [1, 1]), value("encoder_step", FLOAT, [1, EOU_DIM, 1])] + state_in,
        [value("token_id", INT32, [1])] + state_out, inits + more_inits))


def eou_models(folder):
    eou_decoder(folder)
    eou_joint(folder)
    eou_fused(folder)


def eou_variants(folder, size):
    name, mel_frames, valid, shift_frames, pre_cache = size
    eou_encoder(folder, mel_frames, valid, shift_frames, pre_cache, encoded="encoder_frames",
                name="streaming_encoder_no_output")
    eou_joint(folder, "joint_decision_marker", fail_on_marker=True)
    eou_fused(folder, "decoder_joint_decision_fused_marker", fail_on_marker=True)
    eou_joint(folder, "joint_decision_no_token_id", output="token")
    eou_joint(folder, "joint_decision_never_blank", never_blank=True)
    eou_decoder(folder, "decoder_two_steps", steps=2)
    eou_decoder(folder, "decoder_wrong_inputs", token="labels")
    eou_joint(folder, "joint_decision_wrong_inputs", encoder="encoder_frame")
    broken = os.path.join(folder, "decoder_joint_decision_fused_unloadable.mlmodelc")
    os.makedirs(broken, exist_ok=True)
    with open(os.path.join(broken, "model.onnx"), "wb") as f:
        f.write(b"not a model")
    with open(os.path.join(broken, "coremldata.bin"), "wb") as f:
        f.write(b"compiled")


def nemotron_joint(folder, name="joint", **variant):
    nodes, inits = joint_nodes("encoder", "decoder", NEMOTRON_DIM, NEMOTRON_LOGITS, "joint_", **variant)
    nodes.append(helper.make_node("Identity", ["joint_scores"], ["logits"]))
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(
        nodes, "joint", [value("encoder", FLOAT, [1, NEMOTRON_DIM, 1]), value("decoder", FLOAT, [1, HIDDEN, 1])],
        [value("logits", FLOAT, [1, NEMOTRON_LOGITS])], inits))


def nemotron_fused(folder, name="decoder_joint", **variant):
    nodes, inits = decoder_nodes("token", "fused_decoder", "fdec_")
    more, more_inits = joint_nodes("encoder", "fused_decoder", NEMOTRON_DIM, NEMOTRON_LOGITS, "fjoint_", **variant)
    nodes, inits = nodes + more + [helper.make_node("Identity", ["fjoint_scores"], ["logits"])], inits + more_inits
    more, more_inits, state_in, state_out = state_nodes(NEMOTRON_LAYERS, "fdec_")
    save(os.path.join(folder, name + ".mlmodelc"), helper.make_graph(
        nodes + more, "decoder_joint",
        [value("token", INT32, [1, 1]), value("token_length", INT32, [1]),
         value("encoder", FLOAT, [1, NEMOTRON_DIM, 1])] + state_in,
        [value("logits", FLOAT, [1, NEMOTRON_LOGITS])] + state_out, inits + more_inits))


def nemotron_models(folder):
    nodes, inits = decoder_nodes("token", "decoder_out", "dec_")
    more, more_inits, state_in, state_out = state_nodes(NEMOTRON_LAYERS, "dec_")
    save(os.path.join(folder, "decoder.mlmodelc"), helper.make_graph(
        nodes + more, "decoder", [value("token", INT32, [1, 1]), value("token_length", INT32, [1])] + state_in,
        [value("decoder_out", FLOAT, [1, HIDDEN, 1])] + state_out, inits + more_inits))

    nemotron_joint(folder)
    nemotron_fused(folder)

    save(os.path.join(folder, "preprocessor.mlmodelc"), helper.make_graph(
        [helper.make_node("Identity", ["audio"], ["features"])], "preprocessor",
        [value("audio", FLOAT, [1, "samples"])], [value("features", FLOAT, [1, "samples"])]))


def write_json(path, content):
    with open(path, "w") as f:
        json.dump(content, f, indent=2, ensure_ascii=False)


def main():
    out = sys.argv[1]
    write_tone_table(out)
    for name, mel_frames, valid, shift_frames, pre_cache in EOU_SIZES:
        folder = os.path.join(out, "parakeet-eou-streaming", name)
        eou_encoder(folder, mel_frames, valid, shift_frames, pre_cache)
        eou_models(folder)
        write_json(os.path.join(folder, "vocab.json"), vocabulary())
    for name, chunk_frames, chunk_ms, total, frames in NEMOTRON_SIZES:
        folder = os.path.join(out, "nemotron-streaming", name)
        nemotron_encoder(os.path.join(folder, "encoder"), total, frames)
        nemotron_models(folder)
        write_json(os.path.join(folder, "tokenizer.json"), vocabulary())
        write_json(os.path.join(folder, "metadata.json"), {
            "sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": chunk_frames, "chunk_ms": chunk_ms,
            "pre_encode_cache": 9, "total_mel_frames": total, "vocab_size": 1024, "blank_idx": 1024,
            "encoder_dim": NEMOTRON_DIM, "decoder_hidden": HIDDEN, "decoder_layers": NEMOTRON_LAYERS,
            "cache_channel_shape": NEMOTRON_CHANNEL, "cache_time_shape": NEMOTRON_TIME})
    eou_variants(os.path.join(out, "parakeet-eou-streaming-variants", "160ms"), EOU_SIZES[0])
    variants = os.path.join(out, "nemotron-streaming-variants", "1120ms")
    # An encoder that answers only zeros, for the load-time probe.
    nemotron_encoder(variants, 121, 14, zero=True, name="encoder_all_zero")
    # Also where the all-zero encoder first lived, for the tests that read it there.
    nemotron_encoder(os.path.join(out, "nemotron-streaming-variants", "all-zero", "encoder"), 121, 14, zero=True)
    nemotron_encoder(variants, 121, 14, encoded="encoder_frames", name="encoder_no_output")
    nemotron_encoder(variants, 121, 14, zero_frames=True, name="encoder_zero_frames")
    nemotron_joint(variants, "joint_marker", fail_on_marker=True)
    nemotron_fused(variants, "decoder_joint_marker", fail_on_marker=True)


if __name__ == "__main__":
    main()
