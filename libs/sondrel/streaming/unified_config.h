// The shared values of the unified Parakeet recognizers: the window geometry
// and model constants (`UnifiedConfig`), the offline window layout
// (`UnifiedBatchLayout`), the encoder, decoder and joint-decision inputs
// under their exact feature names, and the offline result
// (`UnifiedTranscriptionWithTimings`).
//
//   UnifiedConfig config = UnifiedConfig::standard(7, 1);   // "70_7_1", 640 ms
//   auto starts = UnifiedBatchLayout(config).windowStarts(480000);  // 0, 207360, 414720
//
// Plain values and immutable providers; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/runtime/asr_result.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct UnifiedConfig {
  std::int64_t leftFrames = 70;
  std::int64_t chunkFrames = 13;
  std::int64_t rightFrames = 13;
  std::int64_t sampleRate = 16000;
  std::int64_t frameSamples = 1280;
  std::int64_t melFeatures = 128;
  std::int64_t decoderLayers = 2;
  std::int64_t decoderHidden = 640;
  std::int64_t blankIdx = 1024;
  std::int64_t maxSymbolsPerFrame = 10;

  // Left 70 and the shared constants with the given chunk and right frames.
  static UnifiedConfig standard(std::int64_t chunkFrames, std::int64_t rightFrames);

  // "<left>_<chunk>_<right>", part of the streaming encoder's file name.
  std::string contextSuffix() const;
  std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
  std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
  std::int64_t rightSamples() const { return rightFrames * frameSamples; }
  // Truncated: 1 chunk frame of 1000 samples at 16 kHz gives 62.
  std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }

  friend bool operator==(const UnifiedConfig&, const UnifiedConfig&) = default;
};

// The offline engine's 15 s windows: whole frames, overlapping by at most
// half a window (2 s at 16 kHz).
struct UnifiedBatchLayout {
  UnifiedConfig config;

  explicit UnifiedBatchLayout(UnifiedConfig config) : config(config) {}

  std::int64_t windowSamples() const;
  std::int64_t overlapSamples() const;
  // Ascending starts; a window whose content would lie wholly inside the
  // previous one's overlap is not started.
  std::vector<std::int64_t> windowStarts(std::int64_t totalSamples) const;
};

// "mel" Float32 [1, melFeatures, frames] and "mel_length" Int32 [1].
class UnifiedEncoderFeatureProvider final : public korvello::MLFeatureProvider {
public:
  UnifiedEncoderFeatureProvider(korvello::MLFeatureValue mel, korvello::MLFeatureValue melLength)
      : mel_(std::move(mel)), melLength_(std::move(melLength)) {}
  std::vector<std::string> featureNames() const override { return {"mel", "mel_length"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

private:
  korvello::MLFeatureValue mel_;
  korvello::MLFeatureValue melLength_;
};

// "targets" Int32 [1, 1], "target_length" Int32 [1] and the LSTM state
// "h_in", "c_in" Float32 [decoderLayers, 1, decoderHidden].
class UnifiedDecoderFeatureProvider final : public korvello::MLFeatureProvider {
public:
  UnifiedDecoderFeatureProvider(korvello::MLFeatureValue hIn, korvello::MLFeatureValue cIn,
                                korvello::MLFeatureValue targets, korvello::MLFeatureValue targetLength)
      : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)),
        targetLength_(std::move(targetLength)) {}
  std::vector<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

private:
  korvello::MLFeatureValue hIn_;
  korvello::MLFeatureValue cIn_;
  korvello::MLFeatureValue targets_;
  korvello::MLFeatureValue targetLength_;
};

// "encoder_step" Float32 [1, D, 1] and "decoder_step", the decoder's output.
class UnifiedJointDecisionFeatureProvider final : public korvello::MLFeatureProvider {
public:
  UnifiedJointDecisionFeatureProvider(korvello::MLFeatureValue encoderStep, korvello::MLFeatureValue decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
  std::vector<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

private:
  korvello::MLFeatureValue encoderStep_;
  korvello::MLFeatureValue decoderStep_;
};

// The offline engine's result.
struct UnifiedTranscriptionWithTimings {
  std::string text;
  std::vector<TokenTiming> tokenTimings;

  friend bool operator==(const UnifiedTranscriptionWithTimings&, const UnifiedTranscriptionWithTimings&) = default;
};

}  // namespace sondrel
