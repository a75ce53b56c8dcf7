"""Compares platform/whisper's decoding, step by step, with transformers'
Whisper model loaded from the same checkpoint (model.safetensors).

The decoder's logits filter callback recorded, for every step of a greedy
decoding at one temperature, the tokens sampled so far in the window and the
step's logits (as the callback gets them: suppressed tokens at -inf). This
script rebuilds the windows from those steps, computes the log-mel of the
audio as OpenAI's Whisper does (the whole audio and 30 s of zeros, one
maximum), runs the reference encoder on each window and the reference decoder
over the window's prompt and the same tokens (teacher forcing), and applies
the same decoding rules to the reference's logits:
  - suppression: the blank and the end of text at a window's first step, every
    special token, the model's non-speech list when asked;
  - timestamps pair up, the first one is at most max_initial_ts, time never
    goes back;
  - the summed timestamp rule: when the log-sum of the timestamps'
    probabilities is greater than the most probable text token's, text is
    masked;
  - the most probable token is chosen.
Each step compares the logits (where neither side suppressed them, and that
both suppressed the same ones), the two inputs of the summed timestamp rule,
and the token chosen: the next recorded token, or at a window's last step an
ending (the end of text, or a timestamp that reaches the end of the audio).
The next window starts where the decoder's seek rule puts it.

--weights f16 rounds the weight matrices to float16 first, as the ggml
converter (tools/whisper_ggml) stores them, so that what remains is the
arithmetic, not the file's precision (OpenAI's checkpoints hold float16
values, so both give the same). --emulate makes the reference compute as a
variant would, to find what moves the logits: "tanh-gelu" the tanh
approximation of GELU, "f16-cross" cross-attention keys and values rounded to
float16 (as the decoder keeps them).

Usage: teacher_forced_logits.py --checkpoint DIR --audio FILE.f32 --steps FILE
       --report FILE.json [--weights f32|f16] [--language en] [--suppress-nst]
       [--max-initial-ts 1.0] [--logit-tolerance T] [--rule-tolerance T] [--threads N]
       [--emulate tanh-gelu] [--emulate f16-cross]
Runs on .deps/whisper-reference-venv (setup/hooks/test/whisper_logits_reference.sh);
exits 1 when a step's token differs or a tolerance is passed, and writes the
report either way.
"""
import argparse
import json
import math
import os
import struct
import sys


def thread_count(argv):
    """--threads, read before numpy and torch start their thread pools: left
    alone they start one spinning thread per core of the machine."""
    for i, a in enumerate(argv):
        if a == "--threads" and i + 1 < len(argv):
            return argv[i + 1]
        if a.startswith("--threads="):
            return a.split("=", 1)[1]
    return "2"


for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = thread_count(sys.argv)
os.environ["OMP_WAIT_POLICY"] = "PASSIVE"  # idle threads sleep rather than spin

import numpy as np  # noqa: E402
import torch  # noqa: E402
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration  # noqa: E402

SAMPLE_RATE = 16000
WINDOW = 3000  # frames of 10 ms
END_MARGIN = 10  # frames: a window this close to the end ends the work


def read_steps(path):
    """[(tokens, logits)] as the logits filter saw them, in order."""
    with open(path, "rb") as f:
        data = f.read()
    (n_vocab,) = struct.unpack_from("<i", data, 0)
    pos, steps = 4, []
    while pos < len(data):
        (n,) = struct.unpack_from("<i", data, pos)
        pos += 4
        tokens = list(struct.unpack_from(f"<{n}i", data, pos))
        pos += 4 * n
        logits = np.frombuffer(data, dtype="<f4", count=n_vocab, offset=pos).astype(np.float64)
        pos += 4 * n_vocab
        steps.append((tokens, logits))
    return n_vocab, steps


def windows_of(steps):
    """The steps cut into windows: a window starts where no token was sampled yet."""
    windows = []
    for tokens, logits in steps:
        if not tokens:
            windows.append([])
        if not windows or len(tokens) != len(windows[-1]):
            raise SystemExit("teacher_forced_logits: the steps do not follow one another")
        windows[-1].append((tokens, logits))
    return windows


class Vocabulary:
    """The special tokens, read from the checkpoint's tokenizer files."""

    def __init__(self, checkpoint, language):
        with open(os.path.join(checkpoint, "tokenizer.json"), encoding="utf-8") as f:
            added = {t["content"]: t["id"] for t in json.load(f)["added_tokens"]}
        with open(os.path.join(checkpoint, "vocab.json"), encoding="utf-8") as f:
            vocab = json.load(f)
        with open(os.path.join(checkpoint, "config.json"), encoding="utf-8") as f:
            config = json.load(f)
        self.eot = added["<|endoftext|>"]
        self.sot = added["<|startoftranscript|>"]
        self.transcribe = added["<|transcribe|>"]
        self.beg = added["<|0.00|>"]
        self.language = added[f"<|{language}|>"]
        self.blank = vocab.get("\u0120")  # the byte-level stand-in of " "
        self.multilingual = config["vocab_size"] >= 51865
        self.non_speech = [t for t in config.get("suppress_tokens", []) if t < self.eot]

    def prompt(self):
        return [self.sot, self.language, self.transcribe] if self.multilingual else [self.sot]


def log_mel(audio, n_mels):
    """OpenAI's log-mel of the audio followed by 30 s of zeros: frames × bins."""
    extractor = WhisperFeatureExtractor(feature_size=n_mels)
    padded = np.concatenate([audio, np.zeros(30 * SAMPLE_RATE, dtype=np.float32)])
    features = extractor(padded, sampling_rate=SAMPLE_RATE, return_tensors="np", padding=False, truncation=False)
    return features["input_features"][0]


def load_model(checkpoint, weights, emulate):
    model = WhisperForConditionalGeneration.from_pretrained(
        checkpoint, torch_dtype=torch.float32, attn_implementation="eager")
    model.eval()
    if weights == "f16":
        with torch.no_grad():
            for name, p in model.named_parameters():
                if p.dim() >= 2 and name.endswith(".weight") and "embed_positions" not in name:
                    p.copy_(p.half().float())
    layers = list(model.model.encoder.layers) + list(model.model.decoder.layers)
    if "tanh-gelu" in emulate:
        for layer in layers:
            layer.activation_fn = torch.nn.GELU(approximate="tanh")
    if "f16-cross" in emulate:
        for layer in model.model.decoder.layers:
            for projection in (layer.encoder_attn.k_proj, layer.encoder_attn.v_proj):
                projection.register_forward_hook(lambda module, inputs, output: output.half().float())
    return model


def log_softmax(x):
    finite = x[np.isfinite(x)]
    top = finite.max()
    return x - (top + math.log(np.exp(finite - top).sum()))


def log_sum_exp(x):
    finite = x[np.isfinite(x)]
    if finite.size == 0:
        return -math.inf
    top = finite.max()
    return top + math.log(np.exp(finite - top).sum())


def suppress(logits, step, vocab, args):
    """What the logits filter receives: the suppressed tokens at -inf."""
    out = logits.copy()
    if step == 0:
        out[vocab.eot] = -math.inf
        if vocab.blank is not None:
            out[vocab.blank] = -math.inf
    if args.suppress_nst:
        out[vocab.non_speech] = -math.inf
    out[vocab.eot + 1:vocab.beg] = -math.inf
    return out


def timestamp_rules(logits, tokens, vocab, args):
    """The pairing, first-timestamp and monotonic masks of one step."""
    out = logits.copy()
    beg = vocab.beg
    last_ts = len(tokens) >= 1 and tokens[-1] >= beg
    penultimate_ts = len(tokens) < 2 or tokens[-2] >= beg
    if last_ts:
        if penultimate_ts:
            out[beg:] = -math.inf
        else:
            out[:vocab.eot] = -math.inf
    if not tokens and args.max_initial_ts > 0:
        out[beg + round(args.max_initial_ts / 0.02) + 1:] = -math.inf
    later = [t for t in tokens if t > beg]
    if later:
        out[beg:later[-1]] = -math.inf
    return out


def rule_inputs(logits, vocab):
    """The summed timestamp rule's two sides: log P(any timestamp), max log P(text)."""
    lp = log_softmax(logits)
    return log_sum_exp(lp[vocab.beg:]), float(lp[:vocab.beg].max())


def choose(logits, vocab):
    ts, text = rule_inputs(logits, vocab)
    out = logits.copy()
    if ts > text:
        out[:vocab.beg] = -math.inf
    return int(np.argmax(out))


def seek_delta(tokens, vocab, seek, seek_end):
    """How far the next window starts: the decoder's seek rule on the window's
    final tokens (cut back to the latest timestamp at the end of text)."""
    beg = vocab.beg
    later = [i for i, t in enumerate(tokens) if t > beg]
    if tokens and tokens[-1] == vocab.eot and later:
        tokens = tokens[:later[-1] + 1]
    delta = 2 * (tokens[later[-1]] - beg) if later else WINDOW
    if len(tokens) >= 2 and tokens[-2] < beg and tokens[-1] > beg:
        delta = min(seek_end - seek, WINDOW)
    return delta


def plain(value):
    """The report as strict JSON: a value that is not finite (a suppressed
    side of the rule) becomes null."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--checkpoint", required=True)
    parser.add_argument("--audio", required=True)
    parser.add_argument("--steps", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--weights", choices=["f32", "f16"], default="f16")
    parser.add_argument("--language", default="en")
    parser.add_argument("--suppress-nst", action="store_true")
    parser.add_argument("--max-initial-ts", type=float, default=1.0)
    # The base model on a minute of speech stays within 0.011 and 0.002; the
    # tanh form of GELU moves logits by 0.1 and the rule's sides by 0.05.
    parser.add_argument("--logit-tolerance", type=float, default=0.05)
    parser.add_argument("--rule-tolerance", type=float, default=0.01)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--emulate", action="append", default=[], choices=["tanh-gelu", "f16-cross"])
    args = parser.parse_args()
    torch.set_num_threads(args.threads)

    vocab = Vocabulary(args.checkpoint, args.language)
    model = load_model(args.checkpoint, args.weights, args.emulate)
    n_vocab, steps = read_steps(args.steps)
    if n_vocab != model.config.vocab_size:
        raise SystemExit(f"teacher_forced_logits: {n_vocab} logits a step, the model has {model.config.vocab_size}")
    audio = np.fromfile(args.audio, dtype="<f4")
    mel = log_mel(audio, model.config.num_mel_bins)
    # The decoder's end of the audio: frames whose 25 ms window starts inside it.
    seek_end = 1 + (len(audio) - 200) // 160 if len(audio) >= 200 else 0

    report = {"weights": args.weights, "steps": 0, "windows": [], "max_logit_difference": 0.0,
              "max_rule_difference": 0.0, "mask_mismatches": 0, "first_divergence": None}
    failed = False
    seek = 0
    prompt = vocab.prompt()
    for window in windows_of(steps):
        tokens = window[-1][0]
        window_report = {"seek": seek, "tokens": tokens, "steps": []}
        frames = mel[:, seek:seek + WINDOW]
        frames = np.pad(frames, ((0, 0), (0, WINDOW - frames.shape[1])), constant_values=mel.min())
        with torch.no_grad():
            encoded = model.model.encoder(torch.from_numpy(frames[None].astype(np.float32))).last_hidden_state
            ids = torch.tensor([prompt + tokens], dtype=torch.long)
            out = model(encoder_outputs=(encoded,), decoder_input_ids=ids, use_cache=False).logits[0].double().numpy()
        chosen = None
        for i, (history, ours) in enumerate(window):
            reference = suppress(out[len(prompt) - 1 + i], i, vocab, args)
            report["steps"] += 1
            both = np.isfinite(ours) & np.isfinite(reference)
            mismatched = int((np.isfinite(ours) != np.isfinite(reference)).sum())
            report["mask_mismatches"] += mismatched
            difference = float(np.abs(ours[both] - reference[both]).max())
            report["max_logit_difference"] = max(report["max_logit_difference"], difference)
            ours_ruled = timestamp_rules(ours, history, vocab, args)
            reference_ruled = timestamp_rules(reference, history, vocab, args)
            ours_inputs = rule_inputs(ours_ruled, vocab)
            reference_inputs = rule_inputs(reference_ruled, vocab)
            rule_difference = max(abs(a - b) for a, b in zip(ours_inputs, reference_inputs))
            report["max_rule_difference"] = max(report["max_rule_difference"], rule_difference)
            chosen = choose(reference_ruled, vocab)
            ours_chosen = choose(ours_ruled, vocab)
            window_report["steps"].append({
                "decoder_rule_inputs": ours_inputs, "reference_rule_inputs": reference_inputs,
                "logit_difference": difference, "reference_token": chosen,
                "reference_top": [[int(t), float(reference_ruled[t])] for t in np.argsort(-reference_ruled)[:2]],
                "decoder_top": [[int(t), float(ours_ruled[t])] for t in np.argsort(-ours_ruled)[:2]]})
            if i + 1 < len(window):
                taken = window[i + 1][0][-1]
                agrees = chosen == taken
            else:
                # The decoder stopped after this step: it chose an ending.
                taken = ours_chosen
                reaches_end = chosen > vocab.beg and seek + 2 * (chosen - vocab.beg) + END_MARGIN >= seek_end
                agrees = chosen == taken and (chosen == vocab.eot or reaches_end)
            if (not agrees or difference > args.logit_tolerance or rule_difference > args.rule_tolerance
                    or mismatched) and report["first_divergence"] is None:
                top = np.argsort(-reference_ruled)[:3]
                report["first_divergence"] = {
                    "seek": seek, "step": i, "time": (seek + 2 * max([0] + [t - vocab.beg for t in history
                                                                           if t > vocab.beg])) / 100,
                    "decoder_token": int(taken), "reference_token": chosen, "logit_difference": difference,
                    "masks_differ": mismatched,
                    "decoder_rule_inputs": ours_inputs, "reference_rule_inputs": reference_inputs,
                    "reference_top": [[int(t), float(reference_ruled[t])] for t in top],
                    "decoder_top": [[int(t), float(ours_ruled[t])] for t in np.argsort(-ours_ruled)[:3]],
                }
                failed = True
        report["windows"].append(window_report)
        seek += seek_delta(tokens + [chosen], vocab, seek, seek_end)
    report = plain(report)
    with open(args.report, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1, allow_nan=False)
    print(json.dumps({k: v for k, v in report.items() if k != "windows"}))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
