/*
 * Wraps the segmentation model's input and one chunk's result as feature providers and derives
 * window figures and log text from them. The result forwards feature lookups to the provider it
 * holds, and the window figures come from the shape of a single feature, read anew on each call. A
 * placeholder result answers through the same path with an empty provider, so callers need no
 * special case for a failed chunk.
 */
#include "libs/tessivane/models/segmenter_features.h"

#include <fmt/format.h>

namespace tessivane {
namespace {

std::vector<std::string> featureItems(const korvello::MLFeatureProvider& provider) {
  std::vector<std::string> items;
  for (const std::string& name : provider.featureNames()) {
    const std::optional<korvello::MLFeatureValue> value = provider.featureValue(name);
    // Features that are absent or hold no multi-array are left out, since they have no shape to
    // print.
    if (value && value->multiArrayValue()) items.push_back(name + ": " + describeShape(value->multiArrayValue()->shape()));
  }
  return items;
}

std::optional<std::vector<std::int64_t>> slidingWindowShape(const korvello::MLFeatureProvider& provider) {
  const std::optional<korvello::MLFeatureValue> value = provider.featureValue("sliding_window_waveform");
  if (!value || !value->multiArrayValue()) return std::nullopt;
  // The shape is returned by value, so it does not depend on the feature value, which ends with
  // this call.
  return value->multiArrayValue()->shape();
}

}  // namespace

std::string describeShape(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

std::string describeFeatures(std::string_view typeName, const korvello::MLFeatureProvider& provider) {
  return fmt::format("[{}: features={}]", typeName, fmt::join(featureItems(provider), ", "));
}

std::optional<korvello::MLFeatureValue> SpeakerSegmenterInput::featureValue(std::string_view name) const {
  if (name == "waveform") return korvello::MLFeatureValue::multiArray(waveform);
  return std::nullopt;
}

// The provider is an empty object and not null, because the forwarding methods dereference it
// without a check.
SpeakerSegmenterOutput::SpeakerSegmenterOutput()
    : provider_(std::make_shared<NoOpMLFeatureProvider>()),
      audioChunk_(korvello::MLMultiArray::make({0}, korvello::MLMultiArrayDataType::float32)) {}

// `features` must not be null, for the same reason.
SpeakerSegmenterOutput::SpeakerSegmenterOutput(std::shared_ptr<const korvello::MLFeatureProvider> features,
                                               std::int64_t chunkIndex,
                                               std::shared_ptr<korvello::MLMultiArray> audioChunk,
                                               std::int64_t chunkStride, float waveformLength, float modelSampleRate,
                                               float audioSampleRate)
    : chunkIndex(chunkIndex),
      provider_(std::move(features)),
      audioChunk_(std::move(audioChunk)),
      chunkStride_(chunkStride),
      waveformLength_(waveformLength),
      modelSampleRate_(modelSampleRate),
      audioSampleRate_(audioSampleRate) {}

std::int64_t SpeakerSegmenterOutput::windowsCount() const {
  const auto shape = slidingWindowShape(*provider_);
  return shape && !shape->empty() ? shape->front() : 0;
}

float SpeakerSegmenterOutput::secondsPerWindow() const {
  const auto shape = slidingWindowShape(*provider_);
  // A placeholder leaves here, before the division by its audio rate of 0. With 160,000 samples
  // per window at a rate of 16,000 the result is 10 seconds.
  if (!shape || shape->size() < 3) return 0;
  return static_cast<float>((*shape)[2]) / audioSampleRate_;
}

std::string SpeakerSegmenterOutput::debugDescription() const {
  return fmt::format("[SpeakerSegmenterOutput: chunkIndex={}, features={}]", chunkIndex,
                     fmt::join(featureItems(*provider_), ", "));
}

}  // namespace tessivane
