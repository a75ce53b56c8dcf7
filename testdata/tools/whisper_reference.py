#!/usr/bin/python3
"""A plain numpy forward pass of a ggml Whisper model, the reference that the
C++ implementation is checked against.

    whisper_reference.py model.bin audio.f32 out
writes out.mel (the first 30 s window, n_mels × 3000), out.enc (encoder
output, 1500 × n_state), out.logits (logits after the prompt
<|startoftranscript|><|en|><|transcribe|>), out.start (logits after its
first token), out.next (logits after that prompt and the tokens NEXT_TOKENS)
and out.long (logits after LONG_PROMPT), all raw little-endian float32. The
special tokens follow the vocabulary's size (99 or 100 languages).
The audio is raw float32 mono at 16 kHz.
"""
import sys

import numpy as np

import whisper_ggml as g

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
WINDOW_FRAMES = 3000


def log_mel(samples, filters):
    n = len(samples)
    padded = np.zeros(n + SAMPLE_RATE * 30 + N_FFT, dtype=np.float64)
    for k in range(N_FFT // 2):  # reflect around the first sample
        src = N_FFT // 2 - k
        padded[k] = samples[src] if src < n else 0.0
    padded[N_FFT // 2:N_FFT // 2 + n] = samples
    n_frames = (n + SAMPLE_RATE * 30) // HOP
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    idx = np.arange(n_frames)[:, None] * HOP + np.arange(N_FFT)[None, :]
    frames = padded[idx] * window[None, :]
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    mel = power @ filters.astype(np.float64).T  # [frames, n_mels]
    mel = np.log10(np.maximum(mel, 1e-10))
    mel = np.maximum(mel, mel.max() - 8.0)
    return ((mel + 4.0) / 4.0).T.astype(np.float32)  # [n_mels, frames]


def erfc(x):
    """The complementary error function of x >= 0 (Numerical Recipes' Chebyshev
    fit, relative error below 1.2e-7), in float64."""
    t = 1.0 / (1.0 + 0.5 * x)
    poly = -1.26551223 + t * (1.00002368 + t * (0.37409196 + t * (0.09678418 + t * (
        -0.18628806 + t * (0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (
            -0.82215223 + t * 0.17087277))))))))
    return t * np.exp(-x * x + poly)


def gelu(x):
    """x·Φ(x), the exact GELU the Whisper models were trained with."""
    v = x.astype(np.float64)
    q = erfc(np.abs(v) / np.sqrt(2.0))
    return (0.5 * v * np.where(v >= 0, 2.0 - q, q)).astype(x.dtype)


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv1d(x, w, b, stride):
    """x [n_in, T], w [n_out, n_in, 3] -> [n_out, T // stride]."""
    n_in, t = x.shape
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = t // stride
    cols = np.stack([xp[:, k:k + stride * t_out:stride] for k in range(3)], axis=2)  # [n_in, t_out, 3]
    cols = cols.transpose(1, 0, 2).reshape(t_out, n_in * 3)
    return (cols @ w.reshape(w.shape[0], -1).T).T + b.reshape(-1, 1)


def attention(xq, xkv, t, p, n_head, causal):
    q = xq @ t[p + ".query.weight"].T + t[p + ".query.bias"]
    k = xkv @ t[p + ".key.weight"].T
    v = xkv @ t[p + ".value.weight"].T + t[p + ".value.bias"]
    n_state = q.shape[1]
    d = n_state // n_head
    out = np.zeros_like(q)
    for h in range(n_head):
        s = slice(h * d, (h + 1) * d)
        scores = (q[:, s] @ k[:, s].T) / np.float32(np.sqrt(d))
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf, dtype=np.float32), 1)
        scores = scores - scores.max(axis=1, keepdims=True)
        e = np.exp(scores)
        out[:, s] = (e / e.sum(axis=1, keepdims=True)) @ v[:, s]
    return out @ t[p + ".out.weight"].T + t[p + ".out.bias"]


def mlp(x, t, p):
    h = gelu(x @ t[p + ".mlp.0.weight"].T + t[p + ".mlp.0.bias"])
    return h @ t[p + ".mlp.2.weight"].T + t[p + ".mlp.2.bias"]


def encode(mel_window, hp, t):
    x = gelu(conv1d(mel_window, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2))
    x = x.T + t["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = f"encoder.blocks.{i}"
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(h, h, t, p + ".attn", hp["n_audio_head"], False)
        h = layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"])
        x = x + mlp(h, t, p)
    return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def decode(tokens, enc, hp, t):
    x = t["decoder.token_embedding.weight"][tokens] + t["decoder.positional_embedding"][:len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = f"decoder.blocks.{i}"
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(h, h, t, p + ".attn", hp["n_text_head"], True)
        h = layer_norm(x, t[p + ".cross_attn_ln.weight"], t[p + ".cross_attn_ln.bias"])
        x = x + attention(h, enc, t, p + ".cross_attn", hp["n_text_head"], False)
        h = layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"])
        x = x + mlp(h, t, p)
    x = layer_norm(x, t["decoder.ln.weight"], t["decoder.ln.bias"])
    return x[-1] @ t["decoder.token_embedding.weight"].T


# Two tokens after the prompt (a timestamp, a text token), and a prompt with
# earlier text, long enough to be run as many rows at once.
NEXT_TOKENS = [50364 + 25, 300]
LONG_PROMPT = [50361] + list(range(300, 310)) + [50258, 50259, 50359]


def main():
    model, audio, out = sys.argv[1:4]
    hp, filters, _, tensors = g.read_model(model)
    samples = np.fromfile(audio, dtype="<f4").astype(np.float64)
    mel = log_mel(samples, filters)[:, :WINDOW_FRAMES]
    mel.astype("<f4").tofile(out + ".mel")
    enc = encode(mel, hp, tensors).astype(np.float32)
    enc.astype("<f4").tofile(out + ".enc")
    multilingual = hp["n_vocab"] >= 51865
    sot = 50258 if multilingual else 50257
    # Tokens from the task on move up with each language beyond 98.
    transcribe = 50358 + (hp["n_vocab"] - 51766 - 98 if multilingual else 0)
    tokens = [sot, sot + 1, transcribe] if multilingual else [sot, transcribe]
    logits = decode(np.array(tokens), enc, hp, tensors)
    logits.astype("<f4").tofile(out + ".logits")
    decode(np.array(tokens[:1]), enc, hp, tensors).astype("<f4").tofile(out + ".start")
    if multilingual:
        decode(np.array(tokens + NEXT_TOKENS), enc, hp, tensors).astype("<f4").tofile(out + ".next")
        decode(np.array(LONG_PROMPT), enc, hp, tensors).astype("<f4").tofile(out + ".long")


if __name__ == "__main__":
    main()
