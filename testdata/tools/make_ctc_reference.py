#!/usr/bin/python3
"""Writes testdata/sondrel/ctc_reference/reference.json: CTC references
computed in float64 by brute force (numpy, seeded).

- "logSoftmax": raw score rows with their log-softmax, once with
  temperature 0.7 and blank bias 0.25 and once with the defaults.
- "beam": small frame matrices (T <= 5, V <= 4, last id the blank) with the
  most probable collapsed prefix, summed over every frame path.
"""
import itertools
import json
import pathlib
import sys

import numpy as np


def log_softmax(rows, blank, temperature, bias):
    out = []
    for row in rows:
        x = np.asarray(row, dtype=np.float64) / temperature
        m = x.max()
        y = x - m - np.log(np.exp(x - m).sum())
        y[blank] -= bias
        out.append(y.tolist())
    return out


def best_prefix(frames, blank):
    totals = {}
    t_count, v_count = frames.shape
    for path in itertools.product(range(v_count), repeat=t_count):
        p = float(np.exp(sum(frames[t, c] for t, c in enumerate(path))))
        collapsed = []
        previous = None
        for c in path:
            if c != previous and c != blank:
                collapsed.append(c)
            previous = c
        key = tuple(collapsed)
        totals[key] = totals.get(key, 0.0) + p
    ranked = sorted(totals.items(), key=lambda item: -item[1])
    best, second = ranked[0], ranked[1] if len(ranked) > 1 else (None, 0.0)
    return list(best[0]), best[1], second[1]


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("testdata/sondrel/ctc_reference")
    out.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(20261219)
    softmax = []
    for _ in range(6):
        v = int(rng.integers(2, 6))
        rows = rng.normal(0.0, 3.0, size=(3, v)).round(4).tolist()
        blank = v - 1
        softmax.append({"raw": rows, "blankId": blank,
                        "tuned": log_softmax(rows, blank, 0.7, 0.25),
                        "plain": log_softmax(rows, blank, 1.0, 0.0)})
    beam = []
    while len(beam) < 100:
        t = int(rng.integers(1, 6))
        v = int(rng.integers(2, 5))
        logits = rng.normal(0.0, 2.0, size=(t, v))
        frames = logits - np.log(np.exp(logits).sum(axis=1, keepdims=True))
        frames = frames.astype(np.float32).astype(np.float64)
        prefix, p_best, p_second = best_prefix(frames, v - 1)
        # Near ties would depend on single-precision rounding: left out.
        if p_best - p_second < 1e-3 * p_best:
            continue
        beam.append({"frames": frames.tolist(), "blankId": v - 1, "prefix": prefix})
    document = {"logSoftmax": softmax, "beam": beam}
    (out / "reference.json").write_text(json.dumps(document, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
