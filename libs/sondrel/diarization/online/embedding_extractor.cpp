/*
 * Turns audio and activity masks into embeddings, running the model once per mask that is active
 * enough. getEmbeddings writes the audio into one waveform buffer and reuses a single mask buffer
 * from mask to mask; repeatPrefix fills short rows, and validMaskFrames decides how much of a mask
 * covers audio. An "embedding" output goes through extractEmbeddingRow, which checks it before
 * reading and copies the row out.
 */
#include "libs/sondrel/diarization/online/embedding_extractor.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLMultiArrayDataType;

// `filled` is clamped to the row, so a negative count acts as 0 and an excessive one as full.
// Until the last step n doubles and stays a multiple of the prefix, so the pattern continues
// without a break: 48000 of 160000 grows to 96000, then 64000 more values complete the row.
std::vector<std::int64_t> repeatPrefix(std::span<float> row, std::int64_t filled) {
  const auto length = static_cast<std::int64_t>(row.size());
  std::int64_t n = std::clamp<std::int64_t>(filled, 0, length);
  std::vector<std::int64_t> steps{n};
  // Without n >= 1 an empty prefix would copy nothing and loop forever.
  while (n >= 1 && n < length) {
    const std::int64_t amount = std::min(length - n, n);
    std::memmove(row.data() + n, row.data(), static_cast<std::size_t>(amount) * sizeof(float));
    n += amount;
    steps.push_back(n);
  }
  return steps;
}

// Multiplying before dividing keeps the fraction: 589 × 48000 + 80000 = 28352000, which ÷ 160000
// gives 177. The minimum is for audio longer than a chunk: 480000 samples would otherwise give
// 1767 frames.
std::int64_t validMaskFrames(std::int64_t maskFrames, std::int64_t sampleCount) {
  const std::int64_t half = EmbeddingExtractor::chunkSamples / 2;
  return std::min(maskFrames, (maskFrames * sampleCount + half) / EmbeddingExtractor::chunkSamples);
}

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<korvello::MLModel> embeddingModel)
    : wespeakerModel(std::move(embeddingModel)) {
  logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
  if (masks.empty()) return {};
  const auto frames = static_cast<std::int64_t>(masks.front().size());
  // A mask of another length would be cut or read past: refuse the call whole.
  for (std::size_t i = 1; i < masks.size(); ++i) {
    if (static_cast<std::int64_t>(masks[i].size()) != frames) {
      throw DiarizerError::processingFailed(
          fmt::format("Mask {} holds {} frames, expected {}", i, masks[i].size(), frames));
    }
  }
  const auto waveform = memoryOptimizer->createAlignedArray({batchSize, chunkSamples}, MLMultiArrayDataType::float32);
  const auto maskBuffer = memoryOptimizer->createAlignedArray({batchSize, frames}, MLMultiArrayDataType::float32);

  memoryOptimizer->optimizedCopy(audio, *waveform, 0, false);
  // The buffer has room for three rows, so long audio runs on into rows 1 and 2 and `copied` can
  // exceed chunkSamples. repeatPrefix clamps it and then leaves row 0 as it is.
  const std::int64_t copied = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), waveform->count());
  auto* waveformData = static_cast<float*>(waveform->dataPointer());
  repeatPrefix({waveformData, static_cast<std::size_t>(chunkSamples)}, copied);

  const std::int64_t valid = validMaskFrames(frames, static_cast<std::int64_t>(audio.size()));
  auto* maskData = static_cast<float*>(maskBuffer->dataPointer());
  const korvello::MLPredictionOptions options;
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(masks.size());
  for (const std::vector<float>& mask : masks) {
    float activity = 0;
    for (float v : mask) activity += v;
    // The sum includes frames past the end of the audio. The comparison is strict, so a threshold
    // of 0 still sends an all-zero mask to the model. A skipped mask gets its entry too, which
    // keeps result i with mask i.
    if (activity < minActivityThreshold) {
      embeddings.emplace_back(static_cast<std::size_t>(embeddingSize), 0.0f);
      continue;
    }
    // Leaves mask rows 1 and 2 at zero, and row 0 as well when no frame is valid.
    std::memset(maskData, 0, static_cast<std::size_t>(maskBuffer->count()) * sizeof(float));
    if (valid > 0) std::memcpy(maskData, mask.data(), static_cast<std::size_t>(valid) * sizeof(float));
    repeatPrefix({maskData, static_cast<std::size_t>(frames)}, valid);

    const ZeroCopyDiarizerFeatureProvider provider(
        {{"waveform", MLFeatureValue::multiArray(waveform)}, {"mask", MLFeatureValue::multiArray(maskBuffer)}});
    prefetchArrayMemory(*waveform);
    prefetchArrayMemory(*maskBuffer);
    const std::unique_ptr<korvello::MLFeatureProvider> output = wespeakerModel->prediction(provider, options);
    const auto value = output->featureValue("embedding");
    // An absent "embedding" gives zeros, whereas one that is present but unreadable throws.
    if (value && value->multiArrayValue()) {
      embeddings.push_back(extractEmbeddingRow(value->multiArrayValue(), 0));
    } else {
      embeddings.emplace_back(static_cast<std::size_t>(embeddingSize), 0.0f);
    }
  }
  return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbeddingRow(const std::shared_ptr<korvello::MLMultiArray>& array,
                                                           std::int64_t index) const {
  // An index just past the last full row gets through, so the check below can report the size: 255
  // values and index 0 give "holds 255 values, expected 256".
  if (index < 0 || index >= array->count() / embeddingSize + 1) {
    throw DiarizerError::processingFailed(fmt::format("Row {} of embedding does not exist", index));
  }
  const std::int64_t needed = (index + 1) * embeddingSize;
  // Type, layout and size first: a row outside the output is never read.
  if (std::optional<std::string> problem = floatOutputProblem(*array, "embedding", needed)) {
    throw DiarizerError::processingFailed(*problem);
  }
  if (array->dataType() != MLMultiArrayDataType::float32) {
    // Converts everything up to the end of the row, so the wanted row is the last 256 values.
    std::vector<float> all = copyFloatOutput(*array, needed);
    return {all.end() - embeddingSize, all.end()};
  }
  const auto view = memoryOptimizer->createZeroCopyView(array, {embeddingSize}, index * embeddingSize);
  const auto* data = static_cast<const float*>(view->dataPointer());
  return {data, data + embeddingSize};
}

}  // namespace sondrel
