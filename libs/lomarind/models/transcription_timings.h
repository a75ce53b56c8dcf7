// `TranscriptionTimings`: the timing counters the decoding pipeline fills
// (stage durations in seconds, run counts held as doubles, the clock times of
// the start and of the first token), their derived figures and the timing
// report; `TranscriptionProgress`, the snapshot handed to progress callbacks;
// `TranscriptionState`, the stage reported to state callbacks.
//
//   TranscriptionTimings timings;
//   timings.fullPipeline = 2;
//   timings.inputAudioSeconds = 10;
//   timings.realTimeFactor();  // 0.2
//
// JSON forms are in transcription_result_json.h. Plain values; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lomarind {

struct TranscriptionTimings {
  // The two clock times start at the largest finite double, so an unset
  // first token shows a time to first token of 0.
  double pipelineStart = std::numeric_limits<double>::max();
  double firstTokenTime = std::numeric_limits<double>::max();
  double inputAudioSeconds = 0.001;
  double modelLoading = 0;
  double prewarmLoadTime = 0;
  double encoderLoadTime = 0;
  double decoderLoadTime = 0;
  double encoderSpecializationTime = 0;
  double decoderSpecializationTime = 0;
  double tokenizerLoadTime = 0;
  double audioLoading = 0;
  double audioProcessing = 0;
  double logmels = 0;
  double encoding = 0;
  double decodingInit = 0;
  double decodingLoop = 0;
  double decodingPredictions = 0;
  double decodingFiltering = 0;
  double decodingSampling = 0;
  double decodingFallback = 0;
  double decodingWindowing = 0;
  double decodingKvCaching = 0;
  double decodingWordTimestamps = 0;
  double decodingNonPrediction = 0;
  double totalAudioProcessingRuns = 0;
  double totalLogmelRuns = 0;
  double totalEncodingRuns = 0;
  double totalDecodingLoops = 0;
  double totalKVUpdateRuns = 0;
  double totalTimestampAlignmentRuns = 0;
  double totalDecodingFallbacks = 0;
  double totalDecodingWindows = 0;
  double fullPipeline = 0;

  // Unguarded divisions: a zero divisor gives infinity or NaN.
  double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
  double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
  double speedFactor() const { return inputAudioSeconds / fullPipeline; }

  friend bool operator==(const TranscriptionTimings&, const TranscriptionTimings&) = default;
};

// The 30-line report of the timings and a token count, joined by line feeds
// without a final one.
std::string timingReport(const TranscriptionTimings& timings, std::int64_t tokenCount);

struct TranscriptionProgress {
  TranscriptionTimings timings;
  std::string text;
  std::vector<std::int64_t> tokens;
  std::optional<float> temperature;
  std::optional<float> avgLogprob;
  std::optional<float> compressionRatio;
  std::int64_t windowId = 0;

  friend bool operator==(const TranscriptionProgress&, const TranscriptionProgress&) = default;
};

enum class TranscriptionState { convertingAudio, transcribing, finished };

// "Converting Audio", "Transcribing", "Finished".
std::string_view description(TranscriptionState state);

}  // namespace lomarind
