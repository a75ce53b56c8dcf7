/*
 * Turns the argument record into finished options, copying most fields and settling three that may
 * be left open. The default constructor in the header runs through here too, so both ways of
 * building options derive alike.
 */
#include "libs/lomarind/models/decoding_options.h"

namespace lomarind {

// Only an absent argument is derived; a given false, 0 or empty list is kept. With
// usePrefillPrompt false and detectLanguage absent, detectLanguage becomes true; with
// detectLanguage given as false it stays false.
DecodingOptions::DecodingOptions(const DecodingOptionsArguments& a)
    : verbose(a.verbose),
      task(a.task),
      language(a.language),
      temperature(a.temperature),
      temperatureIncrementOnFallback(a.temperatureIncrementOnFallback),
      temperatureFallbackCount(a.temperatureFallbackCount),
      sampleLength(a.sampleLength),
      topK(a.topK),
      usePrefillPrompt(a.usePrefillPrompt),
      detectLanguage(a.detectLanguage.value_or(!a.usePrefillPrompt)),
      skipSpecialTokens(a.skipSpecialTokens),
      withoutTimestamps(a.withoutTimestamps),
      wordTimestamps(a.wordTimestamps),
      maxInitialTimestamp(a.maxInitialTimestamp),
      maxWindowSeek(a.maxWindowSeek),
      clipTimestamps(a.clipTimestamps),
      windowClipTime(a.windowClipTime),
      promptTokens(a.promptTokens),
      prefixTokens(a.prefixTokens),
      suppressBlank(a.suppressBlank),
      suppressTokens(a.suppressTokens.value_or(std::vector<std::int64_t>{})),
      compressionRatioThreshold(a.compressionRatioThreshold),
      logProbThreshold(a.logProbThreshold),
      firstTokenLogProbThreshold(a.firstTokenLogProbThreshold),
      noSpeechThreshold(a.noSpeechThreshold),
      concurrentWorkerCount(a.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(a.chunkingStrategy) {}

}  // namespace lomarind
