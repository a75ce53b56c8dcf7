#!/usr/bin/env python3
"""The k-means answers of the clustering tests, worked out independently.

Follows the library's k-means step by step in float32 (numpy): SplitMix64,
the unbiased index draw, the 24-bit float draw, k-means++ seeding with its
running sum, Lloyd's iterations with empty clusters kept in place, and the
best of several initializations. Prints the SplitMix64 outputs the tests pin
and the labels of each test case.

Usage: /usr/bin/python3 kmeans_reference.py
"""
import numpy as np

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, state):
        self.state = state & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def index(self, bound):
        m = self.next() * bound
        if (m & MASK) < bound:
            t = ((1 << 64) - bound) % bound
            while (m & MASK) < t:
                m = self.next() * bound
        return m >> 64

    def uniform(self, low, high):
        low, high = np.float32(low), np.float32(high)
        while True:
            unit = np.float32(self.next() & 0xFFFFFF) * np.float32(2.0 ** -24)
            value = np.float32(low + np.float32(np.float32(high - low) * unit))
            if value != high:
                return value


def squared(a, b):
    total = np.float32(0)
    for x, y in zip(a, b):
        d = np.float32(x - y)
        total = np.float32(total + np.float32(d * d))
    return total


def nearest(centroids, points):
    labels, inertia = [], np.float32(0)
    for p in points:
        best, label = np.float32(np.inf), 0
        for c, centroid in enumerate(centroids):
            d = squared(p, centroid)
            if d < best:
                best, label = d, c
        labels.append(label)
        inertia = np.float32(inertia + best)
    return labels, inertia


def run(points, k, iterations, rng):
    n = len(points)
    centroids = [points[rng.index(n)].copy()]
    while len(centroids) < k:
        dists = [min(squared(p, c) for c in centroids) for p in points]
        total = np.float32(0)
        for d in dists:
            total = np.float32(total + d)
        if total > 0:
            x = rng.uniform(0, total)
            chosen, running = n - 1, np.float32(0)
            for i, d in enumerate(dists):
                running = np.float32(running + d)
                if running >= x:
                    chosen = i
                    break
            centroids.append(points[chosen].copy())
        else:
            centroids.append(points[len(centroids) % n].copy())
    previous = [0] * n
    for _ in range(iterations):
        labels, _ = nearest(centroids, points)
        if labels == previous:
            break
        for c in range(k):
            members = [points[i] for i in range(n) if labels[i] == c]
            if not members:
                continue
            acc = np.zeros(len(points[0]), dtype=np.float32)
            for m in members:
                acc = (acc + m).astype(np.float32)
            centroids[c] = (acc * np.float32(np.float32(1) / np.float32(len(members)))).astype(np.float32)
        previous = labels
    return centroids


def kmeans(points, k, iterations, initializations, seed):
    points = [np.array(p, dtype=np.float32) for p in points]
    best, best_inertia = [0] * len(points), np.float32(np.inf)
    for r in range(initializations):
        centroids = run(points, k, iterations, SplitMix64(seed + r))
        labels, inertia = nearest(centroids, points)
        if inertia < best_inertia:
            best, best_inertia = labels, inertia
    return best


if __name__ == "__main__":
    rng = SplitMix64(0)
    print("SplitMix64(0):", [hex(rng.next()) for _ in range(3)])
    rng = SplitMix64(42)
    print("indices below 6 from 42:", [rng.index(6) for _ in range(5)])
    two = [(0, 0), (1, 0), (0, 1), (10, 10), (11, 10), (10, 11)]
    print("two groups:", kmeans(two, 2, 300, 3, 42))
    three = two + [(-10, 10), (-11, 10), (-10, 11)]
    print("three groups:", kmeans(three, 3, 300, 3, 42))
