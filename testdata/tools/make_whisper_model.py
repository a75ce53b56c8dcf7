#!/usr/bin/python3
"""Writes a Whisper model with random weights in the ggml file layout, at the
real tiny or base dimensions, for tests and benchmarks. The v3 sizes have the
v3 layout: 128 mel bins and a vocabulary of 51866 ids (100 languages);
"turbo" has the dimensions of large-v3-turbo (32 encoder and 4 decoder
layers), "tiny-v3" those of tiny with two decoder layers, fewer than its
encoder's as in turbo.

    make_whisper_model.py --size tiny --type q5_0 --seed 1 out.bin
"""
import argparse
import struct

import numpy as np

import whisper_ggml as g

V2 = dict(n_vocab=51865, n_mels=80)  # multilingual vocabulary of 99 languages
V3 = dict(n_vocab=51866, n_mels=128)  # 100 languages
SIZES = {
    "tiny": dict(n_state=384, n_head=6, n_audio_layer=4, n_text_layer=4, **V2),
    "base": dict(n_state=512, n_head=8, n_audio_layer=6, n_text_layer=6, **V2),
    "tiny-v3": dict(n_state=384, n_head=6, n_audio_layer=4, n_text_layer=2, **V3),
    "turbo": dict(n_state=1280, n_head=20, n_audio_layer=32, n_text_layer=4, **V3),
}
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_FFT = 201
FILE_VOCAB = 50257  # tokens listed in the file; the rest are special tokens


def mel_filters(n_mels, n_fft=400, sr=16000):
    """Slaney-style triangular filters over the 201 bins of a 400-point FFT."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        mel = f / (200.0 / 3)
        log_part = 1000.0 / (200.0 / 3) + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log_part, mel)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log_part = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 1000.0 / (200.0 / 3)))
        return np.where(m >= 1000.0 / (200.0 / 3), log_part, lin)

    freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    points = mel_to_hz(np.linspace(hz_to_mel(0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(points)
    ramps = points[:, None] - freqs[None, :]
    weights = np.zeros((n_mels, len(freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (points[2:n_mels + 2] - points[:n_mels]))[:, None]
    return weights.astype(np.float32)


def vocabulary():
    tokens = [bytes([b]) for b in range(256)]
    words = ["the", "and", "hello", "world", "meeting", "record", "speech", "test", "one", "two"]
    tokens += [(" " + w).encode() for w in words] + [w.encode() for w in words]
    i = 0
    while len(tokens) < FILE_VOCAB - 1:
        tokens.append((" w%d" % i).encode())
        i += 1
    tokens.append(b"<|endoftext|>")
    return tokens


def tensors(size, rng):
    n_state, n_mels, n_vocab = size["n_state"], size["n_mels"], size["n_vocab"]

    def lin(n_out, n_in):
        return rng.standard_normal((n_out, n_in), dtype=np.float32) / np.float32(np.sqrt(n_in))

    def vec(n, scale=0.1, base=0.0):
        return (base + scale * rng.standard_normal(n, dtype=np.float32)).astype(np.float32)

    out = []  # (name, array in numpy order)
    out.append(("encoder.positional_embedding", vec(N_AUDIO_CTX * n_state, 0.2).reshape(N_AUDIO_CTX, n_state)))
    out.append(("encoder.conv1.weight", (rng.standard_normal((n_state, n_mels, 3), dtype=np.float32)
                                         / np.float32(np.sqrt(3 * n_mels)))))
    out.append(("encoder.conv1.bias", vec(n_state).reshape(n_state, 1)))
    out.append(("encoder.conv2.weight", (rng.standard_normal((n_state, n_state, 3), dtype=np.float32)
                                         / np.float32(np.sqrt(3 * n_state)))))
    out.append(("encoder.conv2.bias", vec(n_state).reshape(n_state, 1)))

    def block(prefix, cross):
        parts = ["attn"] + (["cross_attn"] if cross else [])
        for p in parts:
            out.append((f"{prefix}.{p}_ln.weight", vec(n_state, 0.1, 1.0)))
            out.append((f"{prefix}.{p}_ln.bias", vec(n_state)))
            out.append((f"{prefix}.{p}.query.weight", lin(n_state, n_state)))
            out.append((f"{prefix}.{p}.query.bias", vec(n_state)))
            out.append((f"{prefix}.{p}.key.weight", lin(n_state, n_state)))
            out.append((f"{prefix}.{p}.value.weight", lin(n_state, n_state)))
            out.append((f"{prefix}.{p}.value.bias", vec(n_state)))
            out.append((f"{prefix}.{p}.out.weight", lin(n_state, n_state)))
            out.append((f"{prefix}.{p}.out.bias", vec(n_state)))
        out.append((f"{prefix}.mlp_ln.weight", vec(n_state, 0.1, 1.0)))
        out.append((f"{prefix}.mlp_ln.bias", vec(n_state)))
        out.append((f"{prefix}.mlp.0.weight", lin(4 * n_state, n_state)))
        out.append((f"{prefix}.mlp.0.bias", vec(4 * n_state)))
        out.append((f"{prefix}.mlp.2.weight", lin(n_state, 4 * n_state)))
        out.append((f"{prefix}.mlp.2.bias", vec(n_state)))

    # Handed out a block at a time: the large sizes would not fit in memory at once.
    for i in range(size["n_audio_layer"]):
        block(f"encoder.blocks.{i}", False)
        yield from out
        out.clear()
    out.append(("encoder.ln_post.weight", vec(n_state, 0.1, 1.0)))
    out.append(("encoder.ln_post.bias", vec(n_state)))
    out.append(("decoder.positional_embedding", vec(N_TEXT_CTX * n_state, 0.2).reshape(N_TEXT_CTX, n_state)))
    out.append(("decoder.token_embedding.weight", vec(n_vocab * n_state, 0.5).reshape(n_vocab, n_state)))
    for i in range(size["n_text_layer"]):
        block(f"decoder.blocks.{i}", True)
    out.append(("decoder.ln.weight", vec(n_state, 0.1, 1.0)))
    out.append(("decoder.ln.bias", vec(n_state)))
    yield from out


def tensor_type(name, values, ftype):
    """The types the published converter and quantizer give each tensor."""
    if values.ndim < 2 or name in ("encoder.conv1.bias", "encoder.conv2.bias",
                                   "encoder.positional_embedding", "decoder.positional_embedding"):
        return g.T_F32
    if ftype == "f32":
        return g.T_F32
    if ftype == "f16" or values.ndim != 2:  # 3-d convolution kernels stay f16 when quantized
        return g.T_F16
    return g.T_Q8_0 if ftype == "q8_0" else g.T_Q5_0


def write(path, size_name, ftype, seed):
    size = SIZES[size_name]
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", g.MAGIC))
        stored_ftype = g.FTYPES[ftype] + (2000 if ftype.startswith("q") else 0)  # quantization version 2
        f.write(struct.pack("<11i", size["n_vocab"], N_AUDIO_CTX, size["n_state"], size["n_head"],
                            size["n_audio_layer"], N_TEXT_CTX, size["n_state"], size["n_head"], size["n_text_layer"],
                            size["n_mels"], stored_ftype))
        f.write(struct.pack("<2i", size["n_mels"], N_FFT))
        f.write(mel_filters(size["n_mels"]).astype("<f4").tobytes())
        vocab = vocabulary()
        f.write(struct.pack("<i", len(vocab)))
        for t in vocab:
            f.write(struct.pack("<I", len(t)))
            f.write(t)
        for name, values in tensors(size, rng):
            ttype = tensor_type(name, values, ftype)
            ne = list(reversed(values.shape))
            encoded = name.encode()
            f.write(struct.pack("<3i", len(ne), len(encoded), ttype))
            f.write(struct.pack("<%di" % len(ne), *ne))
            f.write(encoded)
            f.write(g.encode_tensor(ttype, values.reshape(-1)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--size", choices=sorted(SIZES), default="tiny")
    parser.add_argument("--type", choices=sorted(g.FTYPES), default="f32")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("out")
    args = parser.parse_args()
    write(args.out, args.size, args.type, args.seed)


if __name__ == "__main__":
    main()
