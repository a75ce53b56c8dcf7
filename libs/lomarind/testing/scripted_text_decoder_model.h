// A scripted "TextDecoder" model for tests, with the decoder's feature
// names and shapes (by default E = 64, L = 224, W = 1,500, V = 51,865 and an
// encoder width of 2). Its answers are chosen per test:
//
//   "logits"                  OneHot(table[script][cache_length]) × sharpness[script][cache_length]:
//                             one favoured token, 0 everywhere else (sharpness 0: uniform);
//   "key_cache_updates"       cache_length + 1 in every element, [1, E, 1, 1];
//   "value_cache_updates"     input_ids mod 2048 in every element, [1, E, 1, 1];
//   "alignment_heads_weights" one-hot at frame cache_length, [1, W].
//
// The script is the first element of the encoder output (`scriptSelector`).
// Positions past a script's end favour `padToken` with sharpness 30.
//
//   writeScriptedTextDecoderModel(dir / "TextDecoder.mlmodelc", {{{72, 30}, {50257, 30}}});
//   auto encoded = scriptSelector(0);  // decodes script 0
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind::testing {

// The token the model favours after one position, and how strongly.
struct ScriptedStep {
  std::int64_t token = 0;
  float sharpness = 0;
};
using DecoderScript = std::vector<ScriptedStep>;

struct ScriptedTextDecoderShape {
  std::int64_t embedDim = 64;
  std::int64_t maxLength = 224;
  std::int64_t frames = 1500;
  std::int64_t vocabulary = 51865;
  std::int64_t encoderWidth = 2;
  std::int64_t padToken = 50257;
  // Outputs left out to make broken models.
  bool logits = true;
  bool cacheUpdates = true;
  bool alignment = true;
};

// Writes <folder>/model.onnx.
void writeScriptedTextDecoderModel(const std::filesystem::path& folder, const std::vector<DecoderScript>& scripts,
                                   const ScriptedTextDecoderShape& shape = {});

// An encoder output [1, encoderWidth, 1, frames] (float16) selecting the script.
std::shared_ptr<korvello::MLMultiArray> scriptSelector(std::int64_t script, const ScriptedTextDecoderShape& shape = {});

}  // namespace lomarind::testing
