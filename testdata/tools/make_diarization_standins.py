#!/usr/bin/python3
"""Random-weight stand-ins of the published speaker diarization files, with
the published names and shapes, and references to check our code against:

    make_diarization_standins.py <output folder>

writes, under <output folder>:
  speaker-diarization/Segmentation.mlmodelc/model.onnx
      "input_values" [batch, 1, samples] -> "logits" [batch, frames, 7]
      (589 frames per 10 s): a random filter bank whose loudness decides
      between silence and local speaker 1, log-softmax over the 7 classes
  speaker-diarization/Embedding.mlmodelc/model.onnx
      "feats" [batch, frames, 80] -> "embs" [batch, 256]: a random ResNet34
      (basic blocks 3, 4, 6, 3, narrow channels) with mean-and-deviation
      pooling over time and a 256-wide linear layer, no "weights" input
  speaker-diarization/plda/plda.npz (mu, tr, psi; float32, stored)
  speaker-diarization/plda/xvec_transform.npz (mean1, mean2, lda; float64, deflated)
  plda-f4/, plda-f8/: the two PLDA files in float32 and in float64, with
      reference.npz: "embeddings" [5, 256], "rho" [5, 128], "phi" [128],
      computed with numpy as the published recipe does
  embedding-reference.npz: "feats" [1, 160, 80], "masks" [5, 589] (all
      ones, binary, fractional, exactly two frames after resampling, one
      frame) and "embeddings" [4, 256], PyTorch's weighted statistics of the
      network's pooled tensor for the first four masks
"""
import os
import sys

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

torch.manual_seed(20240601)
RATE, WINDOW, FRAMES, CLASSES = 16000, 160000, 589, 7
EMBEDDING, RHO = 256, 128
CHANNELS = 8  # the published network has 32; the structure is what matters here


class BasicBlock(nn.Module):
    def __init__(self, planes_in, planes, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(planes_in, planes, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(planes)
        self.conv2 = nn.Conv2d(planes, planes, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(planes)
        self.shortcut = nn.Sequential()
        if stride != 1 or planes_in != planes:
            self.shortcut = nn.Sequential(nn.Conv2d(planes_in, planes, 1, stride, bias=False), nn.BatchNorm2d(planes))

    def forward(self, x):
        out = F.relu(self.bn1(self.conv1(x)))
        return F.relu(self.bn2(self.conv2(out)) + self.shortcut(x))


class StatisticsPooling(nn.Module):
    def forward(self, x):
        mean = x.mean(dim=-1)
        std = torch.sqrt(torch.var(x, dim=-1) + 1e-7)
        return torch.cat((mean.flatten(start_dim=1), std.flatten(start_dim=1)), 1)


class ResNet34(nn.Module):
    def __init__(self):
        super().__init__()
        m = CHANNELS
        self.conv1 = nn.Conv2d(1, m, 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(m)
        layers, planes_in = [], m
        for planes, blocks, stride in ((m, 3, 1), (2 * m, 4, 2), (4 * m, 6, 2), (8 * m, 3, 2)):
            for b in range(blocks):
                layers.append(BasicBlock(planes_in, planes, stride if b == 0 else 1))
                planes_in = planes
        self.layers = nn.Sequential(*layers)
        self.pool = StatisticsPooling()
        self.seg_1 = nn.Linear(80 // 8 * 8 * m * 2, EMBEDDING)

    def forward(self, feats):
        x = feats.permute(0, 2, 1).unsqueeze(1)
        out = self.layers(F.relu(self.bn1(self.conv1(x))))
        return self.seg_1(self.pool(out))


class Segmentation(nn.Module):
    def __init__(self):
        super().__init__()
        self.filters = nn.Conv1d(1, 16, 1240, stride=270, bias=False)
        self.classes = nn.Linear(1, CLASSES)

    def forward(self, input_values):
        energy = torch.log(self.filters(input_values).pow(2).mean(dim=1, keepdim=True) + 1e-6)  # [b, 1, frames]
        return F.log_softmax(self.classes(energy.transpose(1, 2)), dim=-1)


def weighted_embedding(model, feats, mask):
    """PyTorch's reference: the pooled tensor's weighted statistics, then the linear layer."""
    captured = {}
    def keep(module, args, out):
        captured["x"] = args[0]
    handle = model.pool.register_forward_hook(keep)
    with torch.no_grad():
        model(feats)
    handle.remove()
    x = captured["x"].double()  # [1, C, F, T]
    w = F.interpolate(torch.from_numpy(mask).float()[None, None], size=x.shape[-1], mode="nearest")[0, 0].double()
    v1 = w.sum() + 1e-8
    mean = (x * w).sum(dim=-1) / v1
    var = ((x - mean.unsqueeze(-1)) ** 2 * w).sum(dim=-1) / (v1 - (w ** 2).sum() / v1 + 1e-8)
    stats = torch.cat((mean.flatten(start_dim=1), torch.sqrt(var).flatten(start_dim=1)), 1)
    with torch.no_grad():
        return (stats @ model.seg_1.weight.double().T + model.seg_1.bias.double())[0].numpy()


def randomize_batch_norms(model, rng):
    for module in model.modules():
        if isinstance(module, nn.BatchNorm2d):
            module.running_mean.copy_(torch.from_numpy(rng.normal(0, 0.1, module.num_features)))
            module.running_var.copy_(torch.from_numpy(rng.uniform(0.5, 1.5, module.num_features)))


def export(model, example, path, inputs, outputs, axes):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    torch.onnx.export(model, example, path, input_names=inputs, output_names=outputs, dynamic_axes=axes,
                      opset_version=14)


def plda_files(rng, folder, dtype, save):
    os.makedirs(folder, exist_ok=True)
    # A well-conditioned transform, as a trained one is: random rotations
    # around singular values between 0.5 and 2.
    left, _ = np.linalg.qr(rng.normal(0, 1, (RHO, RHO)))
    right, _ = np.linalg.qr(rng.normal(0, 1, (RHO, RHO)))
    tr = left @ np.diag(rng.uniform(0.5, 2.0, RHO)) @ right.T
    plda = {"mu": rng.normal(0, 0.3, RHO), "tr": tr, "psi": rng.uniform(0.2, 5.0, RHO)}
    transform = {"mean1": rng.normal(0, 0.5, EMBEDDING), "mean2": rng.normal(0, 0.5, RHO),
                 "lda": rng.normal(0, 0.1, (EMBEDDING, RHO))}
    plda = {k: v.astype(dtype) for k, v in plda.items()}
    transform = {k: v.astype(dtype) for k, v in transform.items()}
    save(os.path.join(folder, "plda.npz"), **plda)
    save(os.path.join(folder, "xvec_transform.npz"), **transform)
    return {k: v.astype(np.float64) for k, v in plda.items()}, {k: v.astype(np.float64) for k, v in transform.items()}


def plda_reference(plda, transform, embeddings):
    """Phi and rho as the published recipe computes them (numpy only)."""
    tr, psi = plda["tr"], plda["psi"]
    w = np.linalg.inv(tr.T @ tr)
    b = np.linalg.inv((tr.T / psi) @ tr)
    # B v = λ W v through the Cholesky factor of W: V = L⁻ᵀ U, so Vᵀ W V = I.
    lower = np.linalg.cholesky(w)
    inverse = np.linalg.inv(lower)
    values, vectors = np.linalg.eigh(inverse @ b @ inverse.T)
    vectors = inverse.T @ vectors
    phi, v = values[::-1], vectors[:, ::-1]

    def l2(x):
        return x / np.linalg.norm(x, axis=1, keepdims=True)

    x = np.sqrt(EMBEDDING) * l2(embeddings.astype(np.float64) - transform["mean1"])
    x = np.sqrt(RHO) * l2(x @ transform["lda"] - transform["mean2"])
    return phi, (x - plda["mu"]) @ v


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(20240601)
    models = os.path.join(out, "speaker-diarization")

    segmentation = Segmentation().eval()
    with torch.no_grad():
        segmentation.classes.weight.zero_()
        segmentation.classes.bias.fill_(-8.0)
        # Frames whose log power is above -8 (speech; digital silence gives
        # -13.8) are local speaker 1, the others silence.
        segmentation.classes.weight[0, 0], segmentation.classes.bias[0] = -1.0, -8.0
        segmentation.classes.weight[1, 0], segmentation.classes.bias[1] = 1.0, 8.0
    export(segmentation, torch.zeros(1, 1, WINDOW), os.path.join(models, "Segmentation.mlmodelc", "model.onnx"),
           ["input_values"], ["logits"], {"input_values": {0: "batch", 2: "samples"}, "logits": {0: "batch", 1: "frames"}})

    network = ResNet34()
    randomize_batch_norms(network, rng)
    network.eval()
    export(network, torch.zeros(1, 200, 80), os.path.join(models, "Embedding.mlmodelc", "model.onnx"),
           ["feats"], ["embs"], {"feats": {0: "batch", 1: "frames"}, "embs": {0: "batch"}})

    feats = torch.from_numpy(rng.normal(0, 1, (1, 160, 80)).astype(np.float32))
    pooled_frames = 20  # 160 → 80 → 40 → 20
    ones = np.ones(FRAMES, np.float32)
    binary = (rng.uniform(size=FRAMES) > 0.4).astype(np.float32)
    fractional = rng.uniform(size=FRAMES).astype(np.float32)
    # Nearest-neighbour resampling reads source frame floor(t · 589 / 20).
    two, one = np.zeros(FRAMES, np.float32), np.zeros(FRAMES, np.float32)
    for t in (3, 11):
        two[int(np.floor(t * np.float32(FRAMES / pooled_frames)))] = 0.75
    one[int(np.floor(7 * np.float32(FRAMES / pooled_frames)))] = 1.0
    masks = np.stack([ones, binary, fractional, two, one])
    embeddings = np.stack([weighted_embedding(network, feats, m) for m in masks[:4]]).astype(np.float32)
    np.savez(os.path.join(out, "embedding-reference.npz"), feats=feats.numpy(), masks=masks, embeddings=embeddings)

    for name, dtype, save in (("plda-f4", np.float32, np.savez), ("plda-f8", np.float64, np.savez_compressed)):
        plda, transform = plda_files(rng, os.path.join(out, name), dtype, save)
        inputs = rng.normal(0, 1, (5, EMBEDDING)).astype(np.float32)
        phi, rho = plda_reference(plda, transform, inputs)
        np.savez(os.path.join(out, name, "reference.npz"), embeddings=inputs, rho=rho, phi=phi)

    plda_folder = os.path.join(models, "plda")
    os.makedirs(plda_folder, exist_ok=True)
    plda_files(rng, plda_folder, np.float32, np.savez)
    transform = {"mean1": rng.normal(0, 0.5, EMBEDDING), "mean2": rng.normal(0, 0.5, RHO),
                 "lda": rng.normal(0, 0.1, (EMBEDDING, RHO))}
    np.savez_compressed(os.path.join(plda_folder, "xvec_transform.npz"), **transform)


if __name__ == "__main__":
    main()
