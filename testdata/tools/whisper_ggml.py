"""Reading and writing Whisper model files in the ggml layout, shared by the
random-model generator and the numpy reference.

Layout (little endian): magic "ggml" as uint32 0x67676d6c; eleven int32
hyper-parameters; the mel filterbank (int32 n_mel, int32 n_fft, floats);
the vocabulary (int32 count, then per token uint32 length and bytes); then
tensors until the end of the file: int32 n_dims, int32 name length, int32
type, int32 ne[n_dims] (ne[0] is the row length), the name, the data.
"""
import struct

import numpy as np

MAGIC = 0x67676D6C
HPARAMS = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
           "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]

# Tensor element types and file types.
T_F32, T_F16, T_Q5_0, T_Q8_0 = 0, 1, 6, 8
FTYPES = {"f32": 0, "f16": 1, "q8_0": 7, "q5_0": 8}
BLOCK = 32


def quantize_q8_0(x):
    """Rows of length divisible by 32 -> bytes of 34-byte blocks (f16 scale, 32 int8)."""
    blocks = x.astype(np.float32).reshape(-1, BLOCK)
    amax = np.abs(blocks).max(axis=1)
    d = (amax / 127.0).astype(np.float16)
    df = d.astype(np.float32)
    inv = np.where(df > 0, 1.0 / np.where(df > 0, df, 1), 0)
    q = np.clip(np.rint(blocks * inv[:, None]), -128, 127).astype(np.int8)
    out = np.zeros((blocks.shape[0], 34), dtype=np.uint8)
    out[:, 0:2] = d.view(np.uint8).reshape(-1, 2)
    out[:, 2:] = q.view(np.uint8)
    return out.tobytes()


def dequantize_q8_0(raw, n):
    b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 34)
    d = b[:, 0:2].copy().view(np.float16).astype(np.float32).reshape(-1)
    q = b[:, 2:].view(np.int8).astype(np.float32)
    return (q * d[:, None]).reshape(-1)[:n]


def quantize_q5_0(x):
    """-> 22-byte blocks: f16 scale d, uint32 of fifth bits, 16 bytes of nibbles.
    Value j of a block is ((nibble | fifth bit << 4) - 16) * d, with values
    0..15 in the low and 16..31 in the high nibbles."""
    blocks = x.astype(np.float32).reshape(-1, BLOCK)
    idx = np.abs(blocks).argmax(axis=1)
    vmax = blocks[np.arange(blocks.shape[0]), idx]
    d = (vmax / -16.0).astype(np.float16)
    df = d.astype(np.float32)
    inv = np.where(df != 0, 1.0 / np.where(df != 0, df, 1), 0)
    q = np.clip(np.floor(blocks * inv[:, None] + 16.5), 0, 31).astype(np.uint32)
    low = (q & 0xF).astype(np.uint8)
    qs = (low[:, :16] | (low[:, 16:] << 4)).astype(np.uint8)
    qh = ((q >> 4) & 1) << np.arange(32, dtype=np.uint32)[None, :]
    qh = qh.sum(axis=1).astype(np.uint32)
    out = np.zeros((blocks.shape[0], 22), dtype=np.uint8)
    out[:, 0:2] = d.view(np.uint8).reshape(-1, 2)
    out[:, 2:6] = qh.view(np.uint8).reshape(-1, 4)
    out[:, 6:] = qs
    return out.tobytes()


def dequantize_q5_0(raw, n):
    b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 22)
    d = b[:, 0:2].copy().view(np.float16).astype(np.float32).reshape(-1)
    qh = b[:, 2:6].copy().view(np.uint32).reshape(-1)
    qs = b[:, 6:]
    low = np.concatenate([qs & 0xF, qs >> 4], axis=1).astype(np.int32)
    high = ((qh[:, None] >> np.arange(32, dtype=np.uint32)[None, :]) & 1).astype(np.int32)
    q = (low | (high << 4)) - 16
    return (q.astype(np.float32) * d[:, None]).reshape(-1)[:n]


def encode_tensor(ttype, values):
    if ttype == T_F32:
        return values.astype("<f4").tobytes()
    if ttype == T_F16:
        return values.astype("<f2").tobytes()
    if ttype == T_Q8_0:
        return quantize_q8_0(values)
    if ttype == T_Q5_0:
        return quantize_q5_0(values)
    raise ValueError(ttype)


def tensor_bytes(ttype, n):
    return {T_F32: 4 * n, T_F16: 2 * n, T_Q8_0: n // 32 * 34, T_Q5_0: n // 32 * 22}[ttype]


def decode_tensor(ttype, raw, n):
    if ttype == T_F32:
        return np.frombuffer(raw, dtype="<f4").astype(np.float32)
    if ttype == T_F16:
        return np.frombuffer(raw, dtype="<f2").astype(np.float32)
    if ttype == T_Q8_0:
        return dequantize_q8_0(raw, n)
    if ttype == T_Q5_0:
        return dequantize_q5_0(raw, n)
    raise ValueError(ttype)


def read_model(path):
    """-> (hparams dict, mel filters [n_mel, n_fft], vocab list of bytes, tensors
    dict name -> float32 array in numpy order (reversed ne))."""
    data = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        vals = struct.unpack_from(fmt, data, pos)
        pos += struct.calcsize(fmt)
        return vals

    (magic,) = take("<I")
    assert magic == MAGIC
    hp = dict(zip(HPARAMS, take("<11i")))
    n_mel, n_fft = take("<2i")
    filters = np.frombuffer(data, dtype="<f4", count=n_mel * n_fft, offset=pos).reshape(n_mel, n_fft)
    pos += 4 * n_mel * n_fft
    (count,) = take("<i")
    vocab = []
    for _ in range(count):
        (length,) = take("<I")
        vocab.append(data[pos:pos + length])
        pos += length
    tensors = {}
    while pos < len(data):
        n_dims, name_len, ttype = take("<3i")
        ne = take("<%di" % n_dims)
        name = data[pos:pos + name_len].decode()
        pos += name_len
        n = int(np.prod(ne))
        size = tensor_bytes(ttype, n)
        values = decode_tensor(ttype, data[pos:pos + size], n)
        pos += size
        tensors[name] = values.reshape(tuple(reversed(ne)))
    return hp, filters, vocab, tensors
