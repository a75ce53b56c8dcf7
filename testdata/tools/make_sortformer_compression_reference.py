#!/usr/bin/python3
"""Makes the speaker-cache compression fixture, once, with Debian's python3 and numpy:

    make_sortformer_compression_reference.py <testdata/sondrel/sortformer_compression>

A seeded cache of 219 frames (188 stored and 31 moved in from the FIFO) of 4
speaker probabilities, nudged until every cut that a ranking makes (the
boosted frames of each speaker, the frames the cache keeps) lies between
scores at least 1e-3 apart, so that rounding cannot move it; the compression to
188 rows recomputed in float32 with the `default` settings: the scores the
selection ranks and the frame each new row takes (-1 for a silence row).

    probabilities.f32  219 x 4, little-endian float32
    scores.f32         219 x 4, little-endian float32 (-inf where dropped)
    gather.i64         188, little-endian int64
"""
import os
import sys

import numpy as np

F = np.float32
T, K, N, SIL = 219, 188, 4, 3
THETA, LATEST, STRONG, WEAK, MINPOS = F(0.25), F(0.05), F(0.75), F(1.5), F(0.5)
LN2 = F(0.6931472)


def scores_of(p):
    q = F(K // N - SIL)
    strong, weak, minpos = int(STRONG * q), int(WEAK * q), int(MINPOS * q)
    present = np.log(np.maximum(p, THETA))
    missing = np.log(np.maximum(F(1) - np.minimum(p, F(1) - THETA), THETA))
    s = (present - missing + missing.sum(axis=1, keepdims=True, dtype=F) + LN2).astype(F)
    positives = ((p > 0.5) & (s > 0)).sum(axis=0)
    s[p <= 0.5] = -np.inf
    s[(p > 0.5) & (s <= 0) & (positives[None, :] >= minpos)] = -np.inf
    s[K:] += LATEST
    stages = [s.copy()]
    for count, bonus in ((strong, F(2) * LN2), (weak, LN2)):
        for k in range(N):
            finite = [f for f in range(T) if s[f, k] != -np.inf]
            finite.sort(key=lambda f: (-s[f, k], f))
            for f in finite[:count]:
                s[f, k] += bonus
        stages.append(s.copy())
    return s, stages


def gather_of(s):
    tp = T + SIL
    flat = np.full(N * tp, np.inf, dtype=F)
    for k in range(N):
        flat[k * tp:k * tp + T] = s[:, k]
    order = sorted(range(N * tp), key=lambda i: (-flat[i], i))[:K]
    slots = sorted(i if flat[i] != -np.inf else 99999 for i in order)
    return [-1 if i == 99999 or i % tp >= T else i % tp for i in slots]


def gap_at(values, count):
    """Distance between the count-th largest finite value and the next."""
    values = np.sort(values[np.isfinite(values)])[::-1]
    if count <= 0 or count >= len(values):
        return np.inf
    return values[count - 1] - values[count]


def well_separated(stages):
    """Every cut a ranking makes lies between values at least 1e-3 apart."""
    q = F(K // N - SIL)
    cuts = ((stages[0], int(STRONG * q)), (stages[1], int(WEAK * q)))
    for stage, count in cuts:
        for k in range(N):
            if gap_at(stage[:, k], count) < 1e-3:
                return False
    # The selection: K of the flat scores, the silence slots' +inf first.
    return gap_at(stages[2].ravel(), K - N * SIL) >= 1e-3


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20251219)
    p = rng.uniform(0.0, 1.0, size=(T, N)).astype(F)
    for _ in range(10000):
        _, stages = scores_of(p)
        if well_separated(stages):
            break
        p = np.where(rng.uniform(size=p.shape) < 0.02, rng.uniform(0.0, 1.0, size=p.shape), p).astype(F)
    else:
        raise SystemExit("no well-separated cache found")
    scores, _ = scores_of(p)
    p.astype("<f4").tofile(os.path.join(out, "probabilities.f32"))
    scores.astype("<f4").tofile(os.path.join(out, "scores.f32"))
    np.array(gather_of(scores), dtype="<i8").tofile(os.path.join(out, "gather.i64"))


if __name__ == "__main__":
    main()
