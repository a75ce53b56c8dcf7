// The feature providers around the speaker segmentation model: its input
// (`SpeakerSegmenterInput`, "waveform"), the result of one 30-second chunk
// (`SpeakerSegmenterOutput`), and the empty placeholder of a chunk whose
// segmentation failed (`NoOpMLFeatureProvider`).
//
// Immutable once made, except the output's `chunkIndex`; any thread may
// read them. Arrays are shared references to the model's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_feature_provider.h"

namespace tessivane {

class NoOpMLFeatureProvider final : public korvello::MLFeatureProvider {
public:
  std::vector<std::string> featureNames() const override { return {}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view) const override { return std::nullopt; }
};

class SpeakerSegmenterInput final : public korvello::MLFeatureProvider {
public:
  explicit SpeakerSegmenterInput(std::shared_ptr<korvello::MLMultiArray> waveform) : waveform(std::move(waveform)) {}

  std::vector<std::string> featureNames() const override { return {"waveform"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

  std::shared_ptr<korvello::MLMultiArray> waveform;
};

class SpeakerSegmenterOutput final : public korvello::MLFeatureProvider {
public:
  // A placeholder: no features, chunk −1, an empty array, all numbers 0.
  SpeakerSegmenterOutput();
  SpeakerSegmenterOutput(std::shared_ptr<const korvello::MLFeatureProvider> features, std::int64_t chunkIndex,
                         std::shared_ptr<korvello::MLMultiArray> audioChunk, std::int64_t chunkStride,
                         float waveformLength, float modelSampleRate, float audioSampleRate);

  // The model's outputs, or an empty provider for a failed chunk.
  const std::shared_ptr<const korvello::MLFeatureProvider>& provider() const { return provider_; }
  // The 480,000 samples the model was given; empty for a failed chunk.
  const std::shared_ptr<korvello::MLMultiArray>& audioChunk() const { return audioChunk_; }
  // Whole seconds between the starts of consecutive chunks.
  std::int64_t chunkStride() const { return chunkStride_; }
  // Seconds of real audio in the chunk, before the zero padding.
  float waveformLength() const { return waveformLength_; }
  // Frames per second of the model's outputs; 0 when unknown.
  float modelSampleRate() const { return modelSampleRate_; }
  float audioSampleRate() const { return audioSampleRate_; }

  std::int64_t chunkIndex = -1;  // 0-based, in time order

  std::vector<std::string> featureNames() const override { return provider_->featureNames(); }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override {
    return provider_->featureValue(name);
  }

  // Dimension 0 of "sliding_window_waveform"; 0 when it is absent.
  std::int64_t windowsCount() const;
  // Dimension 2 of "sliding_window_waveform" over the audio rate; 0 when it
  // is absent or has fewer than three dimensions.
  float secondsPerWindow() const;
  // "[SpeakerSegmenterOutput: chunkIndex=0, features=speaker_ids: [21, 625, 3], ...]"
  std::string debugDescription() const;

private:
  std::shared_ptr<const korvello::MLFeatureProvider> provider_;
  std::shared_ptr<korvello::MLMultiArray> audioChunk_;
  std::int64_t chunkStride_ = 0;
  float waveformLength_ = 0;
  float modelSampleRate_ = 0;
  float audioSampleRate_ = 0;
};

// "[<type>: features=name: [shape], ...]", one item per multi-array feature
// of the provider, in the provider's name order; the embedder's providers
// describe themselves this way too.
std::string describeFeatures(std::string_view typeName, const korvello::MLFeatureProvider& provider);
// A shape as "[21, 625, 3]".
std::string describeShape(const std::vector<std::int64_t>& shape);

}  // namespace tessivane
