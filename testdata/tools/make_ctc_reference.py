#!/usr/bin/python3
"""Writes testdata/sondrel/ctc_reference/reference.json: CTC references
computed in float64 by brute force (numpy, seeded).

- "logSoftmax": raw score rows with their log-softmax, once with
  temperature 0.7 and blank bias 0.25 and once with the defaults.
- "beam": small frame matrices (T <= 5, V <= 4, last id the blank) with the
  most probable collapsed prefix, summed over every frame path.
- "alignment": keyword cases with the best path ending at each frame, by
  enumerating every path.
- "merge": the raw scores of two 30-frame windows of 448000 samples, some
  cells -infinity (written as null), and their log-softmax rows joined over
  the 4 shared frames by averaging probabilities.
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


def expanded(keyword):
    symbols = [("blank", None)]
    for k in keyword:
        symbols.append(("wildcard", None) if k == -1 else ("token", k))
        symbols.append(("blank", None))
    return symbols


def skip_allowed(symbols, s):
    if s < 2:
        return False
    kind, k = symbols[s]
    before_kind, before_k = symbols[s - 2]
    if kind == "token":
        return not (before_kind == "token" and before_k == k)
    if kind == "wildcard":
        return before_kind != "wildcard"
    return False


def emission(symbol, row, blank):
    kind, k = symbol
    if kind == "token":
        return row[k]
    if kind == "blank":
        return row[blank]
    return 0.0


def best_alignments(frames, keyword, blank):
    """Per row j (1...T): the best path that starts at some frame from the
    free state, enters the first token, and sits in the last token or the
    blank after it at frame j - 1; ties go to the earliest start. Returns
    (score, start, end) or None per row, or False when a tie stays open."""
    symbols = expanded(keyword)
    last = len(symbols) - 1
    rows = []
    t_count = len(frames)
    for j in range(1, t_count + 1):
        found = []

        def walk(frame, state, score, last_emit, start):
            score += emission(symbols[state], frames[frame], blank)
            if symbols[state][0] != "blank":
                last_emit = frame + 1
            if frame == j - 1:
                if state in (last - 1, last):
                    found.append((score, start, last_emit))
                return
            for step in (0, 1, 2):
                nxt = state + step
                if nxt > last or (step == 2 and not skip_allowed(symbols, nxt)):
                    continue
                walk(frame + 1, nxt, score, last_emit, start)

        for start in range(j):
            walk(start, 1, 0.0, 0, start)
        if not found:
            rows.append(None)
            continue
        best = max(f[0] for f in found)
        tied = sorted({(f[1], f[2]) for f in found if f[0] == best})
        near = [f for f in found if f[0] != best and best - f[0] < 1e-3]
        if near or len({t[0] for t in tied}) != len(tied) or (len(tied) > 1 and tied[0][0] == tied[1][0]):
            return False
        rows.append([best, tied[0][0], tied[0][1]])
    return rows


def with_nulls(rows):
    return [[None if np.isneginf(x) else x for x in row] for row in rows]


def merge_case():
    """Two windows of 30 frames and 3 classes whose 4 shared frames hold
    -infinity cells in both windows, in the first only and in the second only."""
    rng = np.random.default_rng(20261220)
    frames, classes, overlap = 30, 3, 4
    windows = [rng.normal(0.0, 3.0, size=(frames, classes)).round(4) for _ in range(2)]
    first, second = windows
    first[frames - 4, 0] = second[0, 0] = -np.inf
    first[frames - 3, 1] = -np.inf
    second[2, 1] = -np.inf
    first[5, 2] = second[20, 0] = -np.inf
    rows = [np.array(log_softmax(w.tolist(), classes - 1, 1.0, 0.0)) for w in windows]
    merged = [row.copy() for row in rows[0]]
    for i in range(overlap):
        mine, theirs = merged[frames - overlap + i], rows[1][i]
        m = np.maximum(mine, theirs)
        with np.errstate(invalid="ignore"):
            joined = m + np.log(np.exp(mine - m) + np.exp(theirs - m)) - np.log(2.0)
        merged[frames - overlap + i] = np.where(np.isneginf(m), -np.inf, joined)
    merged += list(rows[1][overlap:])
    return {"samples": 448000, "blankId": classes - 1, "windows": [with_nulls(w.tolist()) for w in windows],
            "merged": with_nulls([list(r) for r in merged])}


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
    alignment = []
    while len(alignment) < 200:
        t = int(rng.integers(1, 8))
        v = int(rng.integers(2, 6))
        n = int(rng.integers(1, 4))
        keyword = [int(k) for k in rng.integers(-1, v - 1, size=n)]
        logits = rng.normal(0.0, 2.0, size=(t, v))
        frames = (logits - np.log(np.exp(logits).sum(axis=1, keepdims=True))).round(4)
        rows = best_alignments(frames.tolist(), keyword, v - 1)
        if rows is False:
            continue
        alignment.append({"frames": frames.tolist(), "keyword": keyword, "blankId": v - 1, "rows": rows})
    document = {"logSoftmax": softmax, "beam": beam, "alignment": alignment, "merge": merge_case()}
    (out / "reference.json").write_text(json.dumps(document, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
