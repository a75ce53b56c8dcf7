// The FBANK front end of the speaker embedding, computed here rather than by
// a model file (it has no learned parameters): 80 log mel filter-bank
// energies per 25 ms frame every 10 ms, Kaldi's way, with each bin's mean
// over the frames removed. `makeFbankModel()` offers it as a model with the
// FBANK interface the embedding extractor reads: "audio" [1, 1, 160000] to
// "fbank_features" [1, frames, 80].
//
// Plain functions and an immutable model; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/mlmodel/ml_model.h"

namespace sondrel {

inline constexpr int kFbankBins = 80;

// Frames × 80 values, row-major, for samples at 16 kHz in [-1, 1]: samples
// scaled by 32768; 400-sample frames every 160 samples, only whole frames;
// per frame DC removal, pre-emphasis 0.97, symmetric Hamming window,
// zero-padding to 512 and the power spectrum; 80 triangular mel bins
// (1127·ln(1 + f/700)) from 20 Hz to 8 kHz; log of max(FLT_EPSILON, energy);
// then each bin's mean over the frames subtracted.
std::vector<float> computeFbank(const float* samples, std::size_t count);
std::size_t fbankFrameCount(std::size_t sampleCount);

std::shared_ptr<korvello::MLModel> makeFbankModel(std::size_t samplesPerWindow = 160000);

}  // namespace sondrel
