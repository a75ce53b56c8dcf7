// The LuxTTS engine's fixed numbers and its one error type.
//
//   const int samples = LuxTtsConstants::maxPromptSamples;   // 120000
//   throw LuxTtsError::degenerateDuration(40, 200);
//
// Constant data and plain error values. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sondrel {

namespace LuxTtsConstants {
inline constexpr int melSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
// At 24000 Hz this hop lasts as long as `hop48k` does at 48000 Hz (256 / 24000 = 512 / 48000,
// about 10.7 ms), so one frame spans the same time on both sides. Change the two hops and the two
// rates together.
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7f;
inline constexpr float featScale = 0.1f;
inline constexpr int maxTokens = 256;
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr float targetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
// Frame counts in rising order. A result of 282 frames still fits the first, one of 376 needs the
// second; 555 frames of `hop48k` samples make 284160 samples, about 5.9 s.
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};
inline constexpr int hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;
// The seconds are a double, so the product is cut toward zero. The full prompt is 120000 / 256 =
// 468.75 hops, well under `maxFrames`.
inline constexpr int maxPromptSamples = static_cast<int>(maxPromptSeconds * melSampleRate);
}  // namespace LuxTtsConstants

// The constructor is private, so a new error starts in a factory, which keeps case, message and
// details in agreement. A new case needs an enumerator, a factory and its definition.
class LuxTtsError : public korvello::Error {
public:
  // The number is also handed to the base class as the error's code, so renumbering a case changes
  // what handlers of `korvello::Error` see.
  enum class Case : int {
    downloadFailed = 0,
    modelFileNotFound = 1,
    corruptedModel = 2,
    tokenizerFailed = 3,
    invalidPromptAudio = 4,
    inputTooLong = 5,
    degenerateDuration = 6,
    inferenceFailed = 7,
    notInitialized = 8,
  };

  static LuxTtsError downloadFailed(std::string_view text);
  static LuxTtsError modelFileNotFound(std::string_view path);
  static LuxTtsError corruptedModel(std::string_view path, std::string_view reason);
  static LuxTtsError tokenizerFailed(std::string_view text);
  static LuxTtsError invalidPromptAudio(std::string_view text);
  static LuxTtsError inputTooLong(std::string_view text);
  static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokenCount);
  static LuxTtsError inferenceFailed(std::string_view stage, std::string_view reason);
  static LuxTtsError notInitialized();

  Case errorCase() const { return case_; }
  // The same string as the base's `message()`, returned by reference: copy it if it must outlive
  // the error.
  const std::string& errorDescription() const { return message(); }
  // The case's first text (the path of `corruptedModel`, the stage of
  // `inferenceFailed`); empty for the cases without one.
  const std::string& text() const { return text_; }
  // The second text of `corruptedModel` and `inferenceFailed`.
  const std::string& reason() const { return reason_; }
  // `degenerateDuration`'s numbers; 0 for the others.
  std::int64_t featuresLength() const { return featuresLength_; }
  std::int64_t tokenCount() const { return tokenCount_; }

private:
  // The defaults give the cases without details their empty texts and zeros. The message moves
  // into the base and is not stored a second time here.
  LuxTtsError(Case errorCase, std::string message, std::string text = {}, std::string reason = {},
              std::int64_t featuresLength = 0, std::int64_t tokenCount = 0)
      : Error("LuxTtsError", static_cast<int>(errorCase), std::move(message)),
        case_(errorCase),
        text_(std::move(text)),
        reason_(std::move(reason)),
        featuresLength_(featuresLength),
        tokenCount_(tokenCount) {}
  Case case_;
  std::string text_;
  std::string reason_;
  std::int64_t featuresLength_;
  std::int64_t tokenCount_;
};

}  // namespace sondrel
