// `DecodingOptions`: the per-request decoding settings of the recognizer. A
// plain value that checks no ranges; each holder has its own copy, so
// concurrent chunk workers read theirs without locking. The JSON form is in
// decoding_options_json.h.
//
//   DecodingOptions options;              // every default
//   DecodingOptionsArguments arguments;
//   arguments.usePrefillPrompt = false;
//   DecodingOptions(arguments).detectLanguage;  // true: derived
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/models/decoding_task.h"

namespace lomarind {

// The initializer's arguments: the fields of `DecodingOptions` with their
// defaults, three of them optional so that the options can derive them.
struct DecodingOptionsArguments {
  bool verbose = false;
  DecodingTask task = DecodingTask::transcribe;
  std::optional<std::string> language;
  float temperature = 0.0f;
  float temperatureIncrementOnFallback = 0.2f;
  std::int64_t temperatureFallbackCount = 5;
  std::int64_t sampleLength = Constants::maxTokenContext;
  std::int64_t topK = 5;
  bool usePrefillPrompt = true;
  std::optional<bool> detectLanguage;  // absent: not usePrefillPrompt
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestamp;
  std::optional<std::int64_t> maxWindowSeek;
  std::vector<float> clipTimestamps;
  float windowClipTime = 1.0f;
  std::optional<std::vector<std::int64_t>> promptTokens;
  std::optional<std::vector<std::int64_t>> prefixTokens;
  bool suppressBlank = false;
  std::optional<std::vector<std::int64_t>> suppressTokens;  // absent: empty
  std::optional<float> compressionRatioThreshold = 2.4f;
  std::optional<float> logProbThreshold = -1.0f;
  std::optional<float> firstTokenLogProbThreshold = -1.5f;
  std::optional<float> noSpeechThreshold = 0.6f;
  std::optional<std::int64_t> concurrentWorkerCount;  // absent: 16
  std::optional<ChunkingStrategy> chunkingStrategy;
};

struct DecodingOptions {
  DecodingOptions() : DecodingOptions(DecodingOptionsArguments{}) {}
  explicit DecodingOptions(const DecodingOptionsArguments& arguments);

  bool verbose;
  DecodingTask task;
  std::optional<std::string> language;
  float temperature;
  float temperatureIncrementOnFallback;
  std::int64_t temperatureFallbackCount;
  std::int64_t sampleLength;
  std::int64_t topK;
  bool usePrefillPrompt;
  bool detectLanguage;
  bool skipSpecialTokens;
  bool withoutTimestamps;
  bool wordTimestamps;
  std::optional<float> maxInitialTimestamp;
  std::optional<std::int64_t> maxWindowSeek;
  std::vector<float> clipTimestamps;
  float windowClipTime;
  std::optional<std::vector<std::int64_t>> promptTokens;
  std::optional<std::vector<std::int64_t>> prefixTokens;
  bool suppressBlank;
  std::vector<std::int64_t> suppressTokens;
  std::optional<float> compressionRatioThreshold;
  std::optional<float> logProbThreshold;
  std::optional<float> firstTokenLogProbThreshold;
  std::optional<float> noSpeechThreshold;
  std::int64_t concurrentWorkerCount;
  std::optional<ChunkingStrategy> chunkingStrategy;

  friend bool operator==(const DecodingOptions&, const DecodingOptions&) = default;
};

}  // namespace lomarind
