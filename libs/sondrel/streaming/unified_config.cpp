/*
 * Computes the offline window layout in whole encoder frames, so that window starts convert to
 * frame numbers without a remainder, and hands the models their inputs by feature name, with no
 * value for an unknown name.
 */
#include "libs/sondrel/streaming/unified_config.h"

#include <algorithm>

namespace sondrel {

UnifiedConfig UnifiedConfig::standard(std::int64_t chunkFrames, std::int64_t rightFrames) {
  UnifiedConfig config;
  config.chunkFrames = chunkFrames;
  config.rightFrames = rightFrames;
  return config;
}

std::string UnifiedConfig::contextSuffix() const {
  return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

std::int64_t UnifiedBatchLayout::windowSamples() const {
  // 240000 / 1280 is 187.5, cut to 187 frames or 239360 samples.
  return config.frameSamples * (15 * config.sampleRate / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
  return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::vector<std::int64_t> UnifiedBatchLayout::windowStarts(std::int64_t totalSamples) const {
  if (totalSamples < 1) return {};
  const std::int64_t overlap = overlapSamples();
  const std::int64_t stride = windowSamples() - overlap;
  std::vector<std::int64_t> starts{0};
  if (stride >= totalSamples) return starts;
  for (std::int64_t start = stride; start < totalSamples; start += stride) {
    // The overlap was already heard by the previous window, so a start needs samples beyond it.
    // With a stride of 207360, 239360 samples give one window and 239361 give two.
    if (start + overlap < totalSamples) starts.push_back(start);
  }
  return starts;
}

std::optional<korvello::MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(std::string_view name) const {
  if (name == "mel") return mel_;
  if (name == "mel_length") return melLength_;
  return std::nullopt;
}

std::optional<korvello::MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(std::string_view name) const {
  if (name == "targets") return targets_;
  if (name == "target_length") return targetLength_;
  if (name == "h_in") return hIn_;
  if (name == "c_in") return cIn_;
  return std::nullopt;
}

std::optional<korvello::MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(
    std::string_view name) const {
  if (name == "encoder_step") return encoderStep_;
  if (name == "decoder_step") return decoderStep_;
  return std::nullopt;
}

}  // namespace sondrel
