#!/usr/bin/python3
"""Builds the test speaker embedding: a network in the published speaker
embedding's interface that tells voices apart, for the tests that judge
speakers on real speech (the published network does not reach the test
machines).

  make_test_speaker_embedding.py --speech <voice>=<speech.wav> ... \\
      --transform <xvec_transform.npz> --plda <plda.npz> \\
      --unused-in <test meeting file> ... <output model.onnx>

Each speech file is one piper voice's lines spoken by the synthesizer,
exact zeros between the lines (tools/test_speech/speak_piper.py), from
training_sentences.txt beside this file; no line may appear in a test
meeting's script (the --unused-in files), so that no test hears what the
embedding was fitted on.

It is fitted on many voices, so that the tests judge the speakers and not
the fit: each piper voice as it is and changed by sox (VARIANTS: pitch,
tempo, and the spectral envelope), and espeak-ng's voices with their
variants (ESPEAK_VOICES), which speak the same lines here. The tests'
unseen voices are none of these: HELD_OUT lists them, and the build fails
when a fitted voice is one of them.

The graph: "feats" [batch, frames, 80] (the filter-bank features of the
published front end) -> per band, the mean and the standard deviation over
the frames -> one linear layer -> "embs" [batch, 256]. Its statistics
pooling is the published network's form, so the application redoes it with
weights per frame as it does for the published file. The linear layer is a
linear discriminant of the voices, fitted on simulated ten-second meeting
windows (turns of a few voices, some overlapping, each voice's statistics
over its own frames, as the diarizer asks for them), and laid into the
embedding space so that the published PLDA (the transform and the
parameters given) sees its strongest directions along its own, with a
within-voice spread like the published network's, and the agglomerative
warm start sees them along directions the PLDA drops (layout()).

  make_test_speaker_embedding.py --check-only --unused-in <test meeting file> ...

only checks that no line of training_sentences.txt is spoken in those files.

Deterministic: the same speech, programs and parameters give the same file.
Fails when the discriminant does not tell the voices apart on lines held
out of its fit.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import wave

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RATE = 16000
WINDOW = 10 * RATE
BINS, EMBEDDING = 80, 256
HELD_OUT_LINES = 10   # lines held out to check the discriminant before the final fit
WINDOWS = 30          # simulated meeting windows per voice and fit
TALKERS = 3           # voices that take turns in one simulated window
SHRINKAGE = 0.01      # of the within-voice scatter towards its mean variance
DIRECTIONS = 24       # the discriminant's strongest directions kept: the weak ones add more noise than speaker
# The layout in the embedding space (layout()): VBx merged the unseen
# voices of the test meetings below a spread of 4 and kept them apart from
# 6 to 12, without splitting a voice.
WITHIN = 8.0          # one within-voice spread of the discriminant, along the PLDA's directions
LIFT = 0.5            # the PLDA's part of an embedding, beside the warm start's
AHC_SPREAD = 1.0      # one within-voice spread in the warm start's view
AHC_OFFSET = 3.0      # the warm start's fixed part
# What sox makes of every piper voice: each entry another voice.
VARIANTS = {
    "": [],
    "pitch-650": ["pitch", "-650"],
    "pitch-200": ["pitch", "-200"],
    "pitch+250": ["pitch", "250"],
    "pitch+600": ["pitch", "600"],
    "slow": ["tempo", "0.85"],
    "fast-high": ["tempo", "1.15", "pitch", "120"],
    "bright": ["equalizer", "700", "1q", "-6", "equalizer", "2600", "1q", "+8"],
    "dark-low": ["pitch", "-120", "equalizer", "500", "1q", "+6", "equalizer", "3000", "1q", "-8"],
}
# espeak-ng's voices and variants: (voice, pitch 0-99, words per minute).
ESPEAK_VOICES = [
    ("en-us+m1", 40, 165), ("en-us+m3", 50, 150), ("en-us+f1", 50, 160), ("en-us+f3", 60, 170),
    ("en-gb+m2", 45, 160), ("en-gb+f2", 55, 150), ("en-gb+m4", 35, 175), ("en-gb+f4", 65, 165),
    ("en-gb-x-rp+m6", 50, 155), ("en-gb-scotland+m7", 40, 160), ("en-029+klatt3", 50, 165),
    ("en-us-nyc+Andy", 50, 170), ("en-gb-x-gbclan+Alicia", 55, 160), ("en+Denis", 45, 150),
    ("en-us+m5", 30, 145), ("en-gb-x-gbcwmd+f1", 70, 175),
]
# The tests' unseen voices: the piper voice and its sox effects.
HELD_OUT = [("john", ["pitch", "400"]), ("linda", ["pitch", "-350"]), ("cori", ["pitch", "300", "tempo", "0.9"])]
SENTENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "training_sentences.txt")


def normalized(text):
    return " ".join(re.findall(r"[a-z']+", text.lower()))


def check_unused(sentences, files):
    for path in files:
        with open(path, encoding="utf-8") as handle:
            text = normalized(handle.read())
        for sentence in sentences:
            if normalized(sentence) in text:
                sys.exit("make_test_speaker_embedding: the line %r is spoken in %s" % (sentence, path))


def read_lines(path, count):
    """The voice's lines, cut at the runs of exact zeros between them, at 16 kHz."""
    with wave.open(path) as handle:
        rate = handle.getframerate()
        if handle.getnchannels() != 1 or handle.getsampwidth() != 2:
            sys.exit("make_test_speaker_embedding: %s is not 16-bit mono" % path)
        samples = np.frombuffer(handle.readframes(handle.getnframes()), dtype="<i2")
    zero = samples == 0
    gap = int(0.1 * rate)
    # A line ends where a run of at least `gap` zeros begins.
    edges = np.diff(np.concatenate([[1], zero.astype(np.int8), [1]]))
    starts, ends = np.nonzero(edges == -1)[0], np.nonzero(edges == 1)[0]
    lines, current = [], None
    for start, end in zip(starts, ends):
        if current is not None and start - current[1] < gap:
            current[1] = end
            continue
        if current is not None:
            lines.append(current)
        current = [start, end]
    if current is not None:
        lines.append(current)
    if len(lines) != count:
        sys.exit("make_test_speaker_embedding: %s holds %d lines, not %d" % (path, len(lines), count))
    return [resampled(samples[start:end].astype(np.float64) / 32768.0, rate) for start, end in lines]


def resampled(x, rate):
    """Band-limited resampling to 16 kHz through the spectrum."""
    n = int(round(len(x) * RATE / rate))
    spectrum = np.fft.rfft(x)[: n // 2 + 1]
    return (np.fft.irfft(spectrum, n) * n / len(x)).astype(np.float32)


def sox_variant(lines, effects):
    """Each line through sox's effects, without dither."""
    if not effects:
        return lines
    kind = ["-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "1"]
    return [np.frombuffer(subprocess.run(["sox", "-D", *kind, "-", *kind, "-", *effects], input=line.tobytes(),
                                         capture_output=True, check=True).stdout, dtype=np.float32)
            for line in lines]


def espeak_lines(voice, pitch, speed, sentences, scratch):
    """The lines spoken by espeak-ng, the silence at their ends cut off."""
    out = []
    path = os.path.join(scratch, "line.wav")
    for sentence in sentences:
        subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", path, sentence],
                       check=True, capture_output=True)
        with wave.open(path) as handle:
            rate = handle.getframerate()
            x = np.frombuffer(handle.readframes(handle.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        heard = np.nonzero(np.abs(x) > 1e-3)[0]
        if len(heard) == 0:
            sys.exit("make_test_speaker_embedding: espeak-ng's voice %s spoke nothing" % voice)
        out.append(resampled(x[heard[0]:heard[-1] + 1], rate))
    return out


def mel_banks():
    def mel(hz):
        return 1127.0 * np.log(1.0 + hz / 700.0)
    low, high = mel(20.0), mel(RATE / 2)
    delta = (high - low) / (BINS + 1)
    m = mel(RATE / 512 * np.arange(256))
    banks = np.zeros((BINS, 256))
    for b in range(BINS):
        left, center, right = low + b * delta, low + (b + 1) * delta, low + (b + 2) * delta
        rising, falling = (m - left) / (center - left), (right - m) / (right - center)
        banks[b] = np.where((m > left) & (m < right), np.where(m <= center, rising, falling), 0.0)
    return banks


BANKS = mel_banks()
HAMMING = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(400) / 399)


def fbank(x):
    """The application's front end: 80 log mel energies per 25 ms frame every
    10 ms, Kaldi's way, each bin's mean over the window removed."""
    frames = 0 if len(x) < 400 else 1 + (len(x) - 400) // 160
    f = x[np.arange(400)[None, :] + 160 * np.arange(frames)[:, None]].astype(np.float64) * 32768.0
    f -= f.mean(axis=1, keepdims=True)
    f[:, 1:] -= 0.97 * f[:, :-1]
    f[:, 0] -= 0.97 * f[:, 0]
    f *= HAMMING
    power = np.abs(np.fft.rfft(f, 512, axis=1)[:, :256]) ** 2
    e = np.log(np.maximum(power @ BANKS.T, np.finfo(np.float32).eps))
    return e - e.mean(axis=0, keepdims=True)


def statistics(feats, mask):
    """The weighted mean and deviation of each band, as the application pools."""
    w = mask.astype(np.float64)
    v1 = w.sum() + 1e-8
    mean = (feats * w[:, None]).sum(0) / v1
    var = (((feats - mean) ** 2) * w[:, None]).sum(0) / (v1 - (w ** 2).sum() / v1 + 1e-8)
    return np.concatenate([mean, np.sqrt(var)])


def meeting_windows(lines, rng, count):
    """(voice, statistics) of simulated ten-second windows of a meeting, each
    of a few voices taking turns."""
    samples = []
    voices = len(lines)
    for _ in range(count):
        audio = np.zeros(WINDOW)
        speaking = np.zeros((voices, WINDOW), bool)
        talkers = rng.permutation(voices)[:min(TALKERS, voices)]
        cursor, last = int(rng.uniform(-3, 1) * RATE), None
        while cursor < WINDOW:
            voice = int(talkers[int(rng.integers(len(talkers)))])
            if voice == last:
                others = talkers[talkers != voice]
                voice = int(others[int(rng.integers(len(others)))])
            line = lines[voice][int(rng.integers(len(lines[voice])))]
            offset = int(rng.integers(0, max(1, len(line) - RATE)))
            line = line[offset:offset + int(rng.uniform(2, 8) * RATE)]
            a, b = max(0, cursor), min(WINDOW, cursor + len(line))
            if b > a:
                audio[a:b] += line[a - cursor:b - cursor]
                speaking[voice, a:b] = True
            cursor += len(line) + int(rng.uniform(-0.6, 1.0) * RATE)
            last = voice
        feats = fbank(audio)
        centres = 160 * np.arange(len(feats)) + 200
        active = speaking[:, centres]
        for voice in talkers:
            alone = active[voice] & ~np.delete(active, voice, axis=0).any(axis=0)
            mask = alone if alone.sum() > 100 else active[voice]
            if mask.sum() > 100:
                samples.append((int(voice), statistics(feats, mask)))
    return samples


def discriminant(samples, voices):
    """Standardization and the linear discriminant's strongest directions."""
    x = np.array([s for _, s in samples])
    y = np.array([v for v, _ in samples])
    mean, scale = x.mean(0), x.std(0) + 1e-6
    z = (x - mean) / scale
    centroids = np.array([z[y == v].mean(0) for v in range(voices)])
    within = sum(np.cov(z[y == v].T) * (np.sum(y == v) - 1) for v in range(voices)) / len(z)
    within = (1 - SHRINKAGE) * within + SHRINKAGE * np.trace(within) / len(within) * np.eye(len(within))
    between = np.cov(centroids.T)
    # The symmetric form of within⁻¹ · between, through within's Cholesky factor.
    lower_inverse = np.linalg.inv(np.linalg.cholesky(within))
    values, vectors = np.linalg.eigh(lower_inverse @ between @ lower_inverse.T)
    directions = (lower_inverse.T @ vectors[:, ::-1][:, :min(DIRECTIONS, voices - 1)]).T
    along = z @ directions.T
    # Along each direction the within-voice spread is one.
    return mean, scale, directions, along.mean(0)


def projected(fit, samples):
    mean, scale, directions, _ = fit
    return ((np.array([s for _, s in samples]) - mean) / scale) @ directions.T, np.array([v for v, _ in samples])


def accuracy(fit, train, held, voices):
    """The share of held-out windows nearest to their own voice's centroid."""
    z, y = projected(fit, train)
    centroids = np.array([z[y == v].mean(0) for v in range(voices)])
    z, y = projected(fit, held)
    guess = np.argmin(((z[:, None, :] - centroids[None]) ** 2).sum(-1), axis=1)
    return float((guess == y).mean())


def plda_eigenspace(plda):
    """The PLDA's across-speaker eigenvalues (descending) and the x-vector
    space's vectors of its coordinates, as the application computes them:
    rho = vectorsᵀ · (x - mu), the within-speaker covariance of rho the
    identity."""
    tr, psi = plda["tr"].astype(np.float64), plda["psi"].astype(np.float64)
    within = np.linalg.inv(tr.T @ tr)
    between = np.linalg.inv((tr.T / psi) @ tr)
    lower = np.linalg.cholesky(within)
    lower_inverse = np.linalg.inv(lower)
    values, vectors = np.linalg.eigh(lower_inverse @ between @ lower_inverse.T)
    return values[::-1], (lower_inverse.T @ vectors)[:, ::-1], within


def layout(transform, plda, count):
    """(offset [256], map [256, count]): the embedding of discriminant
    coordinates z (unit within-voice spread) is offset + map · z.

    The PLDA sees, through the transform's LDA, a speaker whose coordinates
    along its `count` strongest directions are WITHIN · z, added to a fixed
    speaker that puts the x-vector on the sphere the transform normalizes
    to: the application's two length normalizations then leave z's scale
    in place, which a centred z alone would lose. The agglomerative warm
    start sees the cosine of the raw embeddings: along directions the LDA
    drops, z itself, over a fixed part that keeps it off the origin."""
    _, vectors, within = plda_eigenspace(plda)
    lda = transform["lda"].astype(np.float64)
    dims = lda.shape[1]
    inverse = within @ vectors  # x - mu = inverse · rho
    mu = plda["mu"].astype(np.float64)
    # The fixed speaker along the strongest direction, where a speaker's
    # distance from the mean costs VBx's prior least, out on the sphere.
    typical = np.zeros(dims)
    typical[0] = 1.0
    along = inverse @ typical
    # |mu + reach · along| = sqrt(dims)
    a, b, c = along @ along, 2 * mu @ along, mu @ mu - dims
    reach = (-b + np.sqrt(b * b - 4 * a * c)) / (2 * a)
    x0 = mu + reach * inverse @ typical
    x1 = WITHIN * inverse[:, :count]
    # Embeddings that the LDA takes to x0 + x1 · z (the transform's mean2 is
    # negligible beside them).
    left, singular, right = np.linalg.svd(lda, full_matrices=True)
    pseudo = left[:, :dims] @ np.diag(1 / singular) @ right  # ldaᵀ · pseudo · x = x
    seen0 = LIFT * pseudo @ x0
    seen1 = LIFT * pseudo @ x1
    # What the LDA drops: the warm start's view.
    dropped = left[:, dims:dims + count + 1]
    dropped = dropped * np.sign(dropped[np.abs(dropped).argmax(axis=0), np.arange(count + 1)])
    unseen0 = AHC_OFFSET * dropped[:, count]
    unseen1 = AHC_SPREAD * dropped[:, :count]
    offset = transform["mean1"].astype(np.float64) + seen0 + unseen0
    return offset, seen1 + unseen1


def graph(weight, bias):
    """feats [b, T, 80] -> Transpose [b, 80, T] -> mean and deviation over T -> Gemm -> embs [b, 256]."""
    nodes = [
        helper.make_node("Transpose", ["feats"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("ReduceMean", ["frames"], ["band_mean"], axes=[-1], keepdims=0),
        helper.make_node("ReduceMean", ["frames"], ["band_level"], axes=[-1], keepdims=1),
        helper.make_node("Sub", ["frames", "band_level"], ["band_centred"]),
        helper.make_node("Mul", ["band_centred", "band_centred"], ["band_square"]),
        helper.make_node("ReduceSum", ["band_square", "last_axis"], ["band_squares"], keepdims=0),
        helper.make_node("Shape", ["frames"], ["frames_shape"]),
        helper.make_node("Gather", ["frames_shape", "last_index"], ["frame_count"], axis=0),
        helper.make_node("Cast", ["frame_count"], ["frame_count_float"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["frame_count_float", "one"], ["degrees"]),
        helper.make_node("Div", ["band_squares", "degrees"], ["band_variance"]),
        helper.make_node("Add", ["band_variance", "floor"], ["band_variance_safe"]),
        helper.make_node("Sqrt", ["band_variance_safe"], ["band_deviation"]),
        helper.make_node("Concat", ["band_mean", "band_deviation"], ["statistics"], axis=1),
        helper.make_node("Gemm", ["statistics", "embedding_weight", "embedding_bias"], ["embs"], transB=1),
    ]
    initializers = [
        numpy_helper.from_array(np.array([-1], np.int64), "last_axis"),
        numpy_helper.from_array(np.array(2, np.int64), "last_index"),
        numpy_helper.from_array(np.array(1.0, np.float32), "one"),
        numpy_helper.from_array(np.array(1e-7, np.float32), "floor"),
        numpy_helper.from_array(weight.astype(np.float32), "embedding_weight"),
        numpy_helper.from_array(bias.astype(np.float32), "embedding_bias"),
    ]
    body = helper.make_graph(
        nodes, "test_speaker_embedding",
        [helper.make_tensor_value_info("feats", TensorProto.FLOAT, ["B", "T", BINS])],
        [helper.make_tensor_value_info("embs", TensorProto.FLOAT, ["B", EMBEDDING])], initializers)
    model = helper.make_model(body, opset_imports=[helper.make_opsetid("", 13)], producer_name="korvello-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    parser = argparse.ArgumentParser(description="Builds the test speaker embedding.")
    parser.add_argument("--speech", action="append", default=[], metavar="VOICE=WAV")
    parser.add_argument("--transform")
    parser.add_argument("--plda")
    parser.add_argument("--unused-in", action="append", default=[], metavar="FILE")
    parser.add_argument("--check-only", action="store_true")
    parser.add_argument("output", nargs="?")
    args = parser.parse_args()
    with open(SENTENCES, encoding="utf-8") as handle:
        sentences = [line.strip() for line in handle if line.strip()]
    check_unused(sentences, args.unused_in)
    if args.check_only:
        return
    if not (args.speech and args.transform and args.plda and args.output):
        parser.error("--speech, --transform, --plda and the output are needed")
    named = sorted(entry.split("=", 1) for entry in args.speech)
    for name, effects in HELD_OUT:
        if name not in dict(named):
            continue
        if any(effects == variant for variant in VARIANTS.values()):
            sys.exit("make_test_speaker_embedding: the unseen voice %s %s is fitted" % (name, " ".join(effects)))
    lines = []
    for _, path in named:
        spoken = read_lines(path, len(sentences))
        lines += [sox_variant(spoken, effects) for effects in VARIANTS.values()]
    with tempfile.TemporaryDirectory() as scratch:
        lines += [espeak_lines(voice, pitch, speed, sentences, scratch) for voice, pitch, speed in ESPEAK_VOICES]
    voices = len(lines)
    if voices < 2:
        sys.exit("make_test_speaker_embedding: at least two voices are needed")

    # The fit on the first lines, judged on the held-out ones.
    rng = np.random.default_rng(20240917)
    fitted = [voice[:-HELD_OUT_LINES] for voice in lines]
    held = [voice[-HELD_OUT_LINES:] for voice in lines]
    train = meeting_windows(fitted, rng, WINDOWS * voices)
    share = accuracy(discriminant(train, voices), train, meeting_windows(held, rng, WINDOWS * voices // 2), voices)
    print("make_test_speaker_embedding: %d voices; held-out windows told apart: %.1f %%" % (voices, 100 * share))
    if share < 0.8:
        sys.exit("make_test_speaker_embedding: the discriminant tells only %.1f %% of held-out windows apart" %
                 (100 * share))

    mean, scale, directions, centre = discriminant(meeting_windows(lines, rng, WINDOWS * voices), voices)
    transform, plda = np.load(args.transform), np.load(args.plda)
    offset, mapping = layout(transform, plda, len(directions))
    # embs = offset + mapping · (directions · (stats - mean) / scale - centre)
    weight = mapping @ (directions / scale[None, :])
    bias = offset - mapping @ (directions @ (mean / scale) + centre)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    partial = args.output + ".part"
    onnx.save(graph(weight, bias), partial)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
