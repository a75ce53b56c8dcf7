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
  publisher-resnet34/model.onnx and publisher-resnet34-reference.npz: the
      published network's shape at its full width (32 channels, basic
      blocks 3, 4, 6, 3, 4-D statistics pooling, one 256-wide linear layer),
      exported as a standard export of such a network comes out (in-place
      unsqueeze, a tuple whose last member is taken, constant folding,
      opset 14, "feats" [B, T, 80] -> "embs" [B, 256]), random weights; the
      reference holds "feats" [1, 160, 80], "masks" [3, 589] and PyTorch's
      weighted "embeddings" [3, 256]
  publisher-resnet34-two-layers/model.onnx: the same export with a second
      embedding layer (ReLU, batch norm, linear) after the first, a graph
      whose output is no linear layer over the statistics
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


class PublisherResNet34(nn.Module):
    """The published network's layout at full width."""

    def __init__(self, two_layers=False, m=32):
        super().__init__()
        self.conv1 = nn.Conv2d(1, m, 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(m)
        planes_in, stages = m, []
        for planes, blocks, stride in ((m, 3, 1), (2 * m, 4, 2), (4 * m, 6, 2), (8 * m, 3, 2)):
            layer = []
            for b in range(blocks):
                layer.append(BasicBlock(planes_in, planes, stride if b == 0 else 1))
                planes_in = planes
            stages.append(nn.Sequential(*layer))
        self.layer1, self.layer2, self.layer3, self.layer4 = stages
        self.pool = StatisticsPooling()
        self.seg_1 = nn.Linear(80 // 8 * 8 * m * 2, EMBEDDING)
        self.two_layers = two_layers
        if two_layers:
            self.seg_bn_1 = nn.BatchNorm1d(EMBEDDING, affine=False)
            self.seg_2 = nn.Linear(EMBEDDING, EMBEDDING)

    def forward(self, x):
        x = x.permute(0, 2, 1)
        x = x.unsqueeze_(1)
        out = F.relu(self.bn1(self.conv1(x)))
        out = self.layer4(self.layer3(self.layer2(self.layer1(out))))
        embed_a = self.seg_1(self.pool(out))
        if self.two_layers:
            return embed_a, self.seg_2(self.seg_bn_1(F.relu(embed_a)))
        return torch.tensor(0.0), embed_a


class LastOutput(nn.Module):
    """What the export runs: the network's last output."""

    def __init__(self, model):
        super().__init__()
        self.model = model

    def forward(self, feats):
        outputs = self.model(feats)
        return outputs[-1] if isinstance(outputs, tuple) else outputs


def export_publisher_shaped(network, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # The wrapper in evaluation mode: the export leaves a module in the mode it found.
    torch.onnx.export(LastOutput(network).eval(), torch.ones(1, 200, 80), path, do_constant_folding=True,
                      opset_version=14, input_names=["feats"], output_names=["embs"],
                      dynamic_axes={"feats": {0: "B", 1: "T"}, "embs": {0: "B"}})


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

    # Drawn after the files above, which keep their values.
    rng = np.random.default_rng(20240602)
    publisher = PublisherResNet34()
    randomize_batch_norms(publisher, rng)
    publisher.eval()
    export_publisher_shaped(publisher, os.path.join(out, "publisher-resnet34", "model.onnx"))
    publisher_masks = masks[:3]
    np.savez(os.path.join(out, "publisher-resnet34-reference.npz"), feats=feats.numpy(), masks=publisher_masks,
             embeddings=np.stack([weighted_embedding(publisher, feats, m) for m in publisher_masks]).astype(np.float32))
    two_layers = PublisherResNet34(two_layers=True, m=CHANNELS)
    randomize_batch_norms(two_layers, rng)
    two_layers.eval()
    export_publisher_shaped(two_layers, os.path.join(out, "publisher-resnet34-two-layers", "model.onnx"))


if __name__ == "__main__":
    main()
