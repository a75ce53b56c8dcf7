// Test support: Cohere models made of code that read tone-coded words from
// the normalised spectrogram, and audio holding such words.
//
// A word is an 80 ms tone at the peak frequency of mel band `code` (every
// other band from 50) over a little seeded noise, one every five encoder
// frames (400 ms), so that a 35 s window holds 88 words. The encoder gives
// frame j the code band whose smallest value over mel frames 8j+1 … 8j+6 is
// largest and above 1; the decoder gives one-hot × 10 of the (position −
// 9)-th code among frames the cross mask leaves open (3 when none is left),
// caches out = in + 1, and the marker 15 when "k_cache_0" or "v_cache_7"
// does not hold the step count. The vocabulary maps each code to "▁w<code>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/sondrel/engines/cohere/cohere_mel_features.h"
#include "libs/sondrel/engines/cohere/cohere_models.h"
#include "platform/mlmodel/ml_model_description.h"

namespace sondrel::testing {

std::vector<float> cohereCodedWords(std::size_t samples, const CohereMelSpectrogram& mel);
// "w50 w52 …": the words of `cohereCodedWords` of that many samples.
std::string cohereCodedWordText(std::size_t samples);
// v2 with float16 caches and logits, v1 with float32.
CohereLoadedModels cohereCodeModels(CohereDecoderVariant variant);
// A fixed-shape multi-array description.
korvello::MLFeatureDescription cohereTestFeature(const std::string& name, korvello::MLMultiArrayDataType type,
                                                 std::vector<std::int64_t> shape);

}  // namespace sondrel::testing
