#!/usr/bin/python3
"""Writes the decoding kernels' oracle cases, worked out with numpy from
seeded float16 logits, for the decoding tests to replay.

  make_decoding_oracles.py <file.json>

Every case works on a vocabulary of 600 ids with its own special tokens
(`SPECIAL`: text below 500, timestamps from 510), so the JSON stays small:

  "filters"  logits (float16 bit patterns), the filter and its settings, the
             token sequence, the ids masked afterwards (as [first, last + 1)
             ranges) and, for the timestamp rules, whether the probability
             test forced a timestamp;
  "greedy"   logits, the chosen id and its log-probability;
  "topK"     logits, temperature (float16 bits), k, the 24-bit draw, the
             chosen id and its log-probability;
  "cache"    shapes, element strides and the insert position of a
             key-value cache copy, with every element written into the key
             and value storages ([offset, bits]) by numpy's strided
             assignment over the same storages.

The oracles are independent of the code under test: masks follow the rules
as written, sums are taken in the order the rule states, and the cache
copy is numpy's assignment between strided views.
"""
import json
import math
import sys

import numpy as np

VOCABULARY = 600
SPECIAL = {
    "endToken": 500,
    "specialTokenBegin": 500,
    "startOfTranscriptToken": 501,
    "translateToken": 502,
    "transcribeToken": 503,
    "noSpeechToken": 504,
    "noTimestampsToken": 505,
    "englishToken": 506,
    "startOfPreviousToken": 509,
    "timeTokenBegin": 510,
    "whitespaceToken": 220,
}
TB = SPECIAL["timeTokenBegin"]
EOT = SPECIAL["endToken"]

rng = np.random.default_rng(20240518)


def half_bits(values):
    return [int(b) for b in np.asarray(values, dtype=np.float16).view(np.uint16)]


def ranges(mask):
    out, start = [], None
    for i, m in enumerate(list(mask) + [False]):
        if m and start is None:
            start = i
        elif not m and start is not None:
            out.append([start, i])
            start = None
    return out


def random_logits(timestamp_bias=0.0, scale=2.0):
    x = rng.normal(0.0, scale, VOCABULARY)
    x[TB:] += timestamp_bias
    return np.asarray(x, dtype=np.float16)


def timestamp_rules(logits, tokens, sample_begin, multilingual):
    """The timestamp grammar on a float64 copy; returns (masked, forced)."""
    x = logits.astype(np.float64)
    masked = np.zeros(VOCABULARY, dtype=bool)
    if multilingual:
        start = None
        for i, t in enumerate(tokens[:3]):
            if t in (SPECIAL["transcribeToken"], SPECIAL["translateToken"]):
                start = max(i + 1, sample_begin)
                break
        if start is None:
            return masked, False, math.inf
    else:
        start = sample_begin
    if len(tokens) < start:
        return masked, False, math.inf
    masked[SPECIAL["noTimestampsToken"]] = True
    sampled = tokens[start:]
    if sampled:
        last = sampled[-1] >= TB
        penultimate = len(sampled) < 2 or sampled[-2] >= TB
        if last:
            if penultimate:
                masked[TB:] = True
            else:
                masked[:EOT] = True
        stamps = [t for t in sampled if t >= TB]
        if stamps:
            bound = stamps[-1] if (last and not penultimate) else stamps[-1] + 1
            masked[TB:bound] = True
    x[masked] = -np.inf
    # log-softmax over everything, then the two sides of the test
    finite = x[np.isfinite(x)]
    total = finite.max() + math.log(np.exp(finite - finite.max()).sum())
    logp = x - total
    ts = logp[TB:]
    ts_finite = ts[np.isfinite(ts)]
    ts_logsum = -math.inf if ts_finite.size == 0 else ts_finite.max() + math.log(np.exp(ts_finite - ts_finite.max()).sum())
    text_max = logp[:TB].max()
    margin = abs(ts_logsum - text_max) if math.isfinite(ts_logsum) and math.isfinite(text_max) else math.inf
    forced = ts_logsum > text_max
    if forced:
        masked[:TB] = True
    return masked, forced, margin


def filter_cases():
    cases = []
    t = lambda k: TB + k
    sequences = [
        # (prompt, sampled, multilingual)
        ([501, 510], [], False),
        ([501, 510], [40, 41], False),
        ([501, 510], [40, t(10)], False),
        ([501, 510], [t(10), t(10)], False),
        ([501, 510], [t(4), 40], False),
        ([501, 510], [t(3)], False),
        ([501, 510], [40, t(12), t(12), 41, 42], False),
        ([501, 507, 503, 510], [], True),
        ([501, 507, 503, 510], [40, t(20)], True),
        ([509, 40, 41, 501, 507, 503, 510], [42], True),  # previous text first: no task token in the first three
        ([501, 507, 502], [t(5), 43], True),
    ]
    for prompt, sampled, multilingual in sequences:
        for bias in (-6.0, 0.0, 3.0):
            for _ in range(20):  # redraw until the verdict is clear of rounding
                logits = random_logits(bias)
                masked, forced, margin = timestamp_rules(logits, prompt + sampled, len(prompt), multilingual)
                if margin > 0.05:
                    break
            cases.append({
                "filter": "timestampRules",
                "sampleBegin": len(prompt),
                "multilingual": multilingual,
                "tokens": prompt + sampled,
                "logits": half_bits(logits),
                "masked": ranges(masked),
                "timestampForced": bool(forced),
            })
    logits = random_logits()
    masked = np.zeros(VOCABULARY, dtype=bool)
    masked[[3, 17, 220]] = True
    cases.append({"filter": "suppressTokens", "suppressTokens": [-1, 3, 17, 600, 1000, 220],
                  "tokens": [501, 510, 40], "logits": half_bits(logits), "masked": ranges(masked)})
    for tokens, hit in (([501, 510], True), ([501, 510, 40], False)):
        masked = np.zeros(VOCABULARY, dtype=bool)
        if hit:
            masked[[220, EOT]] = True
        cases.append({"filter": "suppressBlank", "sampleBegin": 2, "tokens": tokens,
                      "logits": half_bits(random_logits()), "masked": ranges(masked)})
    masked = np.ones(VOCABULARY, dtype=bool)
    masked[[506, 507, 508]] = False
    cases.append({"filter": "language", "languageTokens": [506, 507, 508], "sampleBegin": 0, "tokens": [501],
                  "logits": half_bits(random_logits()), "masked": ranges(masked)})
    return cases


def greedy_cases():
    cases = []
    for scale, holes in ((1.0, 0), (4.0, 50), (0.01, 0), (8.0, 590)):
        logits = random_logits(scale=scale)
        if holes:
            logits[rng.choice(VOCABULARY, holes, replace=False)] = -np.inf
        x = logits.astype(np.float64)
        token = int(np.argmax(x))
        finite = x[np.isfinite(x)]
        log_sum = finite.max() + math.log(np.exp(finite - finite.max()).sum())
        cases.append({"logits": half_bits(logits), "token": token, "logProb": x[token] - log_sum})
    return cases


def top_k_cases():
    cases = []
    for temperature, k, scale in ((1.0, 1, 2.0), (1.0, 5, 2.0), (0.5, 3, 1.0), (0.2, 5, 0.5), (1.5, 40, 3.0),
                                  (0.7001953125, 5, 2.0), (1.0, 600, 0.5)):
        logits = random_logits(scale=scale)
        t16 = np.float16(temperature)
        scaled = logits.astype(np.float32) / np.float32(t16)
        top = np.float32(scaled.max())
        e = np.exp(scaled - top).astype(np.float32)
        total = np.float32(e.astype(np.float64).sum())  # the softmax sum is taken in double
        p = (e / total).astype(np.float32)
        order = sorted(range(VOCABULARY), key=lambda i: (-p[i], i))[:k]
        s = np.float32(0)
        for i in order:
            s = np.float32(s + p[i])
        for _ in range(100):
            bits = int(rng.integers(0, 1 << 24))
            r = np.float32(s * np.float32(np.float32(bits) * np.float32(2.0 ** -24)))
            if r >= s:
                continue
            c, chosen, closest = np.float32(0), None, math.inf
            for j, i in enumerate(order):
                c = np.float32(c + p[i])
                closest = min(closest, abs(float(c) - float(r)))
                if chosen is None and c > r:
                    chosen = j
            if chosen is None:
                chosen = 0
            if closest > 1e-4 * float(s):
                break
        token = order[chosen]
        x = scaled.astype(np.float64)
        log_p = x[token] - (x.max() + math.log(np.exp(x - x.max()).sum()))
        cases.append({"logits": half_bits(logits), "temperature": half_bits([t16])[0], "k": k, "bits": bits,
                      "token": int(token), "logProb": log_p})
    return cases


def storage_size(shape, strides):
    return 1 + sum((d - 1) * s for d, s in zip(shape, strides))


def cache_cases():
    cases = []
    # (E, L, n, insertAt, key strides, value strides, slice strides); strides in elements,
    # padded along dimensions 1 and 3 (and unlike each other between the caches).
    layouts = [
        (5, 12, 1, 0, None, None, None),
        (5, 12, 1, 7, [5 * 12 * 1, 12, 12, 1], [5 * 12, 12, 12, 1], [5, 1, 1, 1]),
        (6, 10, 1, 9, [6 * 25 + 3, 25, 25, 2], [6 * 14 + 1, 14, 14, 1], [6 * 3 + 2, 3, 3, 1]),
        (4, 9, 3, 2, [4 * 30, 30, 30, 3], [4 * 10, 10, 10, 1], [4 * 7, 7, 7, 2]),
        (3, 8, 8, 0, [3 * 17, 17, 17, 2], [3 * 19, 19, 19, 2], [3 * 20, 20, 20, 2]),
        (7, 16, 2, 14, [1, 1, 1, 7], [7 * 16, 16, 16, 1], [1, 1, 1, 7]),  # position-major keys
    ]
    for e, l, n, at, key_strides, value_strides, slice_strides in layouts:
        tensor_shape, slice_shape = [1, e, 1, l], [1, e, 1, n]
        packed = lambda shape: [int(np.prod(shape[i + 1:])) for i in range(4)]
        key_strides = key_strides or packed(tensor_shape)
        value_strides = value_strides or packed(tensor_shape)
        slice_strides = slice_strides or packed(slice_shape)
        sizes = {name: storage_size(shape, strides) for name, shape, strides in (
            ("key", tensor_shape, key_strides), ("value", tensor_shape, value_strides),
            ("slice", slice_shape, slice_strides))}
        sentinel = 0xBEEF
        key = np.full(sizes["key"], sentinel, dtype=np.uint16)
        value = np.full(sizes["value"], sentinel, dtype=np.uint16)
        offsets = np.arange(sizes["slice"], dtype=np.int64)
        key_slice = ((offsets * 7 + 3) % 30000).astype(np.uint16)
        value_slice = ((offsets * 11 + 5) % 30000).astype(np.uint16)
        view = lambda storage, shape, strides: np.lib.stride_tricks.as_strided(
            storage, shape=shape, strides=[s * 2 for s in strides])
        view(key, tensor_shape, key_strides)[0, :, 0, at:at + n] = view(key_slice, slice_shape, slice_strides)[0, :, 0, :]
        view(value, tensor_shape, value_strides)[0, :, 0, at:at + n] = view(value_slice, slice_shape,
                                                                            slice_strides)[0, :, 0, :]
        written = lambda storage: [[int(o), int(storage[o])] for o in range(storage.size) if storage[o] != sentinel]
        cases.append({"embedDim": e, "maxLength": l, "positions": n, "insertAtIndex": at,
                      "keyStrides": key_strides, "valueStrides": value_strides, "sliceStrides": slice_strides,
                      "keyStorage": sizes["key"], "valueStorage": sizes["value"], "sliceStorage": sizes["slice"],
                      "sentinel": sentinel, "keyWritten": written(key), "valueWritten": written(value)})
    return cases


def main():
    oracles = {"vocabulary": VOCABULARY, "special": SPECIAL, "filters": filter_cases(), "greedy": greedy_cases(),
               "topK": top_k_cases(), "cache": cache_cases()}
    with open(sys.argv[1], "w") as out:
        json.dump(oracles, out)


if __name__ == "__main__":
    main()
