// The StyleTTS2 engine's fixed numbers and its one error type.
//
//   if (tokens > StyleTTS2Constants::bucketTokenSizes.back()) throw StyleTTS2Error::noBucketAvailable(tokens);
//
// Constant data and plain error values; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sondrel {

namespace StyleTTS2Constants {
inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
// The filter bank is built for 16 kHz, not for the audio's own rate.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr int defaultBertTokens = 57;
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// A piece this long encodes, with the pad id, to at most the largest bucket.
inline constexpr int maxPhonemeChunkChars = *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end()) - 1;
inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;
inline constexpr bool applyHifiganAsrShift = true;
inline constexpr int tailTrimSamples = 50;
}  // namespace StyleTTS2Constants

class StyleTTS2Error : public korvello::Error {
public:
  enum class Case : int {
    modelFileNotFound = 0,
    corruptedModel = 1,
    downloadFailed = 2,
    unsupportedReferenceAudio = 3,
    textTooLong = 4,
    noBucketAvailable = 5,
    phonemizationFailed = 6,
    inferenceFailed = 7,
    invalidTensorShape = 8,
    notInitialized = 9,
  };

  static StyleTTS2Error modelFileNotFound(std::string_view name);
  static StyleTTS2Error corruptedModel(std::string_view name, std::string_view underlying);
  static StyleTTS2Error downloadFailed(std::string_view text);
  static StyleTTS2Error unsupportedReferenceAudio(std::string_view text);
  static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
  static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
  static StyleTTS2Error phonemizationFailed(std::string_view text);
  static StyleTTS2Error inferenceFailed(std::string_view stage, std::string_view underlying);
  static StyleTTS2Error invalidTensorShape(std::string_view stage, std::string_view expected, std::string_view got);
  static StyleTTS2Error notInitialized();

  Case errorCase() const { return case_; }
  // The localized description: the message of the case.
  const std::string& errorDescription() const { return message(); }
  // The first text payload (file name, text or stage), empty for the cases without one.
  const std::string& text() const { return text_; }

private:
  StyleTTS2Error(Case errorCase, std::string text, std::string message)
      : Error("StyleTTS2Error", static_cast<int>(errorCase), std::move(message)),
        case_(errorCase),
        text_(std::move(text)) {}
  Case case_;
  std::string text_;
};

}  // namespace sondrel
