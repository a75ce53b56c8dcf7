#!/usr/bin/python3
"""Converts a Hugging Face Whisper checkpoint (config.json, vocab.json,
model.safetensors) into a ggml model file as platform/whisper reads it.

Usage: convert_safetensors_to_ggml.py <checkpoint folder> <output file>

Layout written (all little-endian):
  magic "ggml" (uint32 0x67676d6c); eleven int32 hyper-parameters (n_vocab,
  n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
  n_text_state, n_text_head, n_text_layer, n_mels, ftype); the mel filterbank
  (int32 n_mels, int32 201, n_mels x 201 float32); the vocabulary (int32
  count, then per token a uint32 length and its raw bytes); then the tensors,
  each as int32 n_dims, int32 name length, int32 type (0 f32, 1 f16), n_dims
  int32 extents innermost first, the name and the values.

Test tooling: Debian's python3 with numpy, nothing else.
"""
import json
import os
import re
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
TYPE_F32, TYPE_F16 = 0, 1
FTYPE_F16 = 1
SAMPLE_RATE, N_FFT = 16000, 400


def fail(message):
    print(f"convert_safetensors_to_ggml: {message}", file=sys.stderr)
    sys.exit(1)


def read_safetensors(path):
    """Maps the file and returns {name: array} views into it."""
    with open(path, "rb") as f:
        header_length = struct.unpack("<Q", f.read(8))[0]
        if header_length > 100 * 1024 * 1024:
            fail(f"{path}: implausible header length {header_length}")
        header = json.loads(f.read(header_length))
    raw = np.memmap(path, dtype=np.uint8, mode="r")
    base = 8 + header_length
    dtypes = {"F32": np.dtype("<f4"), "F16": np.dtype("<f2"), "BF16": np.dtype("<u2")}
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        if info["dtype"] not in dtypes:
            fail(f"{name}: unsupported dtype {info['dtype']}")
        dtype = dtypes[info["dtype"]]
        begin, end = info["data_offsets"]
        shape = tuple(info["shape"])
        count = int(np.prod(shape)) if shape else 1
        if end - begin != count * dtype.itemsize or base + end > raw.size:
            fail(f"{name}: data offsets do not match its shape")
        values = raw[base + begin:base + end].view(dtype).reshape(shape)
        if info["dtype"] == "BF16":
            values = (values.astype(np.uint32) << 16).view(np.float32)
        tensors[name] = values
    return tensors


def ggml_name(hf):
    """The ggml tensor name of a Hugging Face Whisper tensor name."""
    fixed = {
        "model.encoder.conv1.weight": "encoder.conv1.weight",
        "model.encoder.conv1.bias": "encoder.conv1.bias",
        "model.encoder.conv2.weight": "encoder.conv2.weight",
        "model.encoder.conv2.bias": "encoder.conv2.bias",
        "model.encoder.embed_positions.weight": "encoder.positional_embedding",
        "model.encoder.layer_norm.weight": "encoder.ln_post.weight",
        "model.encoder.layer_norm.bias": "encoder.ln_post.bias",
        "model.decoder.embed_positions.weight": "decoder.positional_embedding",
        "model.decoder.embed_tokens.weight": "decoder.token_embedding.weight",
        "model.decoder.layer_norm.weight": "decoder.ln.weight",
        "model.decoder.layer_norm.bias": "decoder.ln.bias",
    }
    if hf in fixed:
        return fixed[hf]
    m = re.fullmatch(r"model\.(encoder|decoder)\.layers\.(\d+)\.(.+)\.(weight|bias)", hf)
    if not m:
        return None
    side, layer, part, kind = m.groups()
    parts = {
        "self_attn.q_proj": "attn.query",
        "self_attn.k_proj": "attn.key",
        "self_attn.v_proj": "attn.value",
        "self_attn.out_proj": "attn.out",
        "self_attn_layer_norm": "attn_ln",
        "encoder_attn.q_proj": "cross_attn.query",
        "encoder_attn.k_proj": "cross_attn.key",
        "encoder_attn.v_proj": "cross_attn.value",
        "encoder_attn.out_proj": "cross_attn.out",
        "encoder_attn_layer_norm": "cross_attn_ln",
        "fc1": "mlp.0",
        "fc2": "mlp.2",
        "final_layer_norm": "mlp_ln",
    }
    if part not in parts:
        return None
    return f"{side}.blocks.{layer}.{parts[part]}.{kind}"


def hz_to_mel(f):
    # Slaney's scale: linear to 1 kHz, logarithmic above.
    f = np.asarray(f, dtype=np.float64)
    mel = 3.0 * f / 200.0
    log_step = np.log(6.4) / 27.0
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / log_step, mel)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    log_step = np.log(6.4) / 27.0
    return np.where(m >= 15.0, 1000.0 * np.exp(log_step * (m - 15.0)), 200.0 * m / 3.0)


def mel_filters(n_mels):
    """Triangular filters on Slaney's mel scale, each scaled to unit area."""
    bins = np.linspace(0.0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - bins[None, :]
    weights = np.zeros((n_mels, bins.size))
    for i in range(n_mels):
        rising = -ramps[i] / widths[i]
        falling = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0.0, np.minimum(rising, falling))
    weights *= (2.0 / (edges[2:n_mels + 2] - edges[:n_mels]))[:, None]
    return weights.astype(np.float32)


def byte_decoder():
    """The byte-level BPE's map from its printable stand-in characters to bytes."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {chr(c): b for b, c in zip(printable, chars)}


def vocabulary(path, n_vocab):
    with open(path, encoding="utf-8") as f:
        ids = json.load(f)
    by_id = {i: t for t, i in ids.items()}
    count = len(by_id)
    if sorted(by_id) != list(range(count)) or count > n_vocab:
        fail(f"{path}: ids are not 0..{count - 1} within a vocabulary of {n_vocab}")
    decode = byte_decoder()
    tokens = []
    for i in range(count):
        try:
            tokens.append(bytes(decode[c] for c in by_id[i]))
        except KeyError as e:
            fail(f"{path}: token {i} holds a character outside the byte map: {e}")
    return tokens


def main(argv):
    if len(argv) != 3:
        fail("usage: convert_safetensors_to_ggml.py <checkpoint folder> <output file>")
    source, output = argv[1], argv[2]
    with open(os.path.join(source, "config.json"), encoding="utf-8") as f:
        config = json.load(f)
    hparams = [
        config["vocab_size"], config["max_source_positions"], config["d_model"],
        config["encoder_attention_heads"], config["encoder_layers"], config["max_target_positions"],
        config["d_model"], config["decoder_attention_heads"], config["decoder_layers"],
        config["num_mel_bins"], FTYPE_F16,
    ]
    tokens = vocabulary(os.path.join(source, "vocab.json"), config["vocab_size"])
    tensors = read_safetensors(os.path.join(source, "model.safetensors"))

    tmp = output + ".tmp"
    with open(tmp, "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        out.write(struct.pack("<11i", *hparams))
        filters = mel_filters(config["num_mel_bins"])
        out.write(struct.pack("<2i", *filters.shape))
        out.write(filters.astype("<f4").tobytes())
        out.write(struct.pack("<i", len(tokens)))
        for t in tokens:
            out.write(struct.pack("<I", len(t)))
            out.write(t)
        for hf in sorted(tensors):
            name = ggml_name(hf)
            if name is None:
                if hf == "proj_out.weight":
                    continue  # the output projection is the token embedding, tied
                fail(f"unknown tensor {hf}")
            values = np.asarray(tensors[hf], dtype=np.float32)
            # The loader reads convolution biases as one column per channel.
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                values = values.reshape(-1, 1)
            # Weight matrices in f16 (the model's ftype); biases, norms and
            # positional embeddings stay f32, as the loader expands them once.
            matrix = values.ndim >= 2 and name.endswith(".weight")
            kind = TYPE_F16 if matrix else TYPE_F32
            encoded = name.encode()
            out.write(struct.pack("<3i", values.ndim, len(encoded), kind))
            out.write(struct.pack(f"<{values.ndim}i", *reversed(values.shape)))
            out.write(encoded)
            out.write(np.ascontiguousarray(values, dtype="<f2" if kind == TYPE_F16 else "<f4").tobytes())
    os.replace(tmp, output)


if __name__ == "__main__":
    main(sys.argv)
