// The values of the sliding-window recognizer: its configuration
// (`SlidingWindowAsrConfig`: window geometry, confirmation rule, decoder
// settings, with its presets and validation), the record published per
// recognized window (`SlidingWindowTranscriptionUpdate`) and its error
// (`SlidingWindowAsrError`).
//
//   SlidingWindowAsrConfig config = SlidingWindowAsrConfig::custom(4.0, 0.9);
//   config.validate();  // throws SlidingWindowAsrError invalidConfiguration
//
// Plain values; the presets are built once and read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "libs/sondrel/asr/manager/asr_config.h"
#include "libs/sondrel/asr/tdt/tdt_config.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/runtime/language.h"

namespace sondrel {

// Seconds × 16000 truncated toward zero, saturated at the int64 range (NaN
// gives 0); every duration of the recognizer becomes samples through it.
std::int64_t slidingWindowSamples(double seconds);

struct SlidingWindowAsrConfig {
  double chunkSeconds = 11.0;
  double hypothesisChunkSeconds = 2.0;  // carried; the windowing does not read it
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  double minContextForConfirmation = 10.0;  // seconds received before any confirmation
  double confirmationThreshold = 0.85;
  std::optional<TdtConfig> tdtConfig;
  std::optional<Language> language;

  static const SlidingWindowAsrConfig& defaultConfig();
  static const SlidingWindowAsrConfig& streaming();
  // Half the chunk as hypothesis length, at most 1 s (NaN gives 1 s);
  // 2 s contexts, confirmation from 10 s.
  static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

  SlidingWindowAsrConfig applying(TdtConfig settings) const;
  SlidingWindowAsrConfig applying(std::optional<Language> hint) const;

  std::int64_t windowSamples() const;
  // Throws SlidingWindowAsrError invalidConfiguration for a duration that
  // is not finite and non-negative, a chunk below one encoder frame, or a
  // window above the model's 240000 samples.
  void validate() const;
  ASRConfig asrConfig() const;

  friend bool operator==(const SlidingWindowAsrConfig&, const SlidingWindowAsrConfig&) = default;
};

struct SlidingWindowTranscriptionUpdate {
  std::string text;
  bool isConfirmed = false;
  float confidence = 0;
  std::chrono::system_clock::time_point timestamp;
  std::vector<std::int64_t> tokenIds;        // after removal of the overlap with earlier windows
  std::vector<TokenTiming> tokenTimings;     // seconds from the stream's start

  std::vector<std::string> tokens() const;
};

class SlidingWindowAsrError : public korvello::Error {
public:
  enum class Case {
    streamAlreadyExists = 0,
    audioBufferProcessingFailed = 1,
    audioConversionFailed = 2,
    modelProcessingFailed = 3,
    invalidConfiguration = 4,
    modelsNotLoaded = 5,
    bufferOverflow = 6,
  };

  static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
  static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError invalidConfiguration(const std::string& message);
  static SlidingWindowAsrError modelsNotLoaded();
  static SlidingWindowAsrError bufferOverflow();

  Case errorCase() const { return case_; }
  const std::exception_ptr& underlying() const { return underlying_; }

private:
  SlidingWindowAsrError(Case c, std::string description, std::exception_ptr underlying = nullptr);

  Case case_;
  std::exception_ptr underlying_;
};

}  // namespace sondrel
