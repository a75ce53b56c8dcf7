/*
 * Turns the timing counters into the fixed text report and names the pipeline states.
 * `timingReport` builds its lines with two local helpers, one for stage durations and one for
 * single figures, then joins them. All stage percentages share one base, the longer of pipeline
 * time and decoding loop time.
 */
#include "libs/lomarind/models/transcription_timings.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "libs/brintholm_core/logging.h"

namespace lomarind {
namespace {

// Pads on the right; a label longer than `width` is kept whole, not cut.
std::string padded(std::string_view label, size_t width) { return fmt::format("{:<{}}", label, width); }

}  // namespace

std::string timingReport(const TranscriptionTimings& t, std::int64_t tokenCount) {
  // A NaN pipeline time compares unordered: the loop time is taken then.
  const double totalMs = (t.decodingLoop < t.fullPipeline ? t.fullPipeline : t.decodingLoop) * 1000;
  // `seconds` is scaled to milliseconds by the formatter, to match `totalMs`. A minus sign before
  // nan is overwritten with a space, not erased, so the columns stay in line.
  auto stage = [&](std::string_view label, double seconds, double runs) {
    std::string value = brintholm::Logging::formatTimeWithPercentage(seconds, runs, totalMs);
    // NaN prints as "nan" whatever its sign bit (0 / 0 sets it on x86).
    for (size_t at; (at = value.find("-nan")) != std::string::npos;) value[at] = ' ';
    return padded(label, 21) + value;
  };
  // `format` must hold exactly one conversion, for a double, as it goes straight to snprintf.
  // Taking fabs of a NaN clears its sign bit, so it prints as "nan".
  auto figure = [](std::string_view label, double value, const char* format, std::string_view suffix = "") {
    // Such sizes do occur: a set first token with an unset start gives about -1.8e308, which is a
    // sign, 309 digits, a point and two decimals, 313 characters.
    char text[400];  // room for the largest double in full
    std::snprintf(text, sizeof text, format, std::isnan(value) ? std::fabs(value) : value);
    return padded(label, 31) + text + std::string(suffix);
  };
  const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
  // Stages without a run counter pass 1. Word timestamps are taken out of the windowing time and
  // shown on their own line: 0.5 s of windowing with 0.2 s of timestamps shows 300 ms.
  const std::vector<std::string> lines = {
      "---- Transcription Timings ----",
      stage("Audio Load:", t.audioLoading, 1),
      stage("Audio Processing:", t.audioProcessing, t.totalAudioProcessingRuns),
      stage("Mels:", t.logmels, t.totalLogmelRuns),
      stage("Encoding:", t.encoding, t.totalEncodingRuns),
      stage("Matrices Init:", t.decodingInit, 1),
      stage("Decoding:", t.decodingPredictions, t.totalDecodingLoops),
      stage("Non-inference:", t.decodingNonPrediction, t.totalDecodingLoops),
      stage("- Logit Filtering:", t.decodingFiltering, t.totalDecodingLoops),
      stage("- Sampling:", t.decodingSampling, t.totalDecodingLoops),
      stage("- Kv Caching:", t.decodingKvCaching, t.totalKVUpdateRuns),
      stage("- Word Timestamps:", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns),
      stage("- Windowing:", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows),
      stage("Fallbacks:", t.decodingFallback, t.totalDecodingFallbacks),
      stage("Decoding Full Loop:", t.decodingLoop, t.totalDecodingLoops),
      std::string(31, '-'),
      figure("Model Load Time:", t.modelLoading, "%.2f", " seconds"),
      figure("- Prewarm:", t.prewarmLoadTime, "%.2f", " seconds"),
      figure("- Encoder:", t.encoderLoadTime, "%.2f", " seconds"),
      figure("- Decoder:", t.decoderLoadTime, "%.2f", " seconds"),
      figure("- Tokenizer:", t.tokenizerLoadTime, "%.2f", " seconds"),
      figure("Inference Duration (Global):", t.fullPipeline, "%.2f", " seconds"),
      figure("- Decoding Loop (Avg/window):", t.decodingLoop / t.totalAudioProcessingRuns, "%.2f", " seconds"),
      figure("- Audio Windows:", t.totalAudioProcessingRuns, "%.2f"),
      figure("Time to first token:", t.firstTokenTime - t.pipelineStart, "%.2f", " seconds"),
      padded("Total Tokens:", 31) + std::to_string(tokenCount),
      figure("Tokens per Second:", t.totalDecodingLoops / t.fullPipeline, "%.2f", " tok/s"),
      figure("Real Time Factor:", realTimeFactor, "%.3f"),
      figure("Speed Factor:", 1 / realTimeFactor, "%.3f"),
      padded("Fallbacks:", 31) + brintholm::logging_detail::describeFloating(t.totalDecodingFallbacks, false),
  };
  std::string report;
  // The separator goes before each line but the first, so the report has no line feed at its end.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) report += '\n';
    report += lines[i];
  }
  return report;
}

// The views point at string literals, so they never dangle. A value cast from outside the
// enumerators gives an empty view.
std::string_view description(TranscriptionState state) {
  switch (state) {
    case TranscriptionState::convertingAudio: return "Converting Audio";
    case TranscriptionState::transcribing: return "Transcribing";
    case TranscriptionState::finished: return "Finished";
  }
  return {};
}

}  // namespace lomarind
