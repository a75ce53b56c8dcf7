// How every Parakeet recognizer turns decoded tokens into a result: the
// transcript text, timed tokens (with an emission delay read from
// "TDT_EMISSION_DELAY_FRAMES" on every call), the overall confidence, and
// the trimming of a window's start that repeats the previous window.
//
// Free functions over the vocabulary, the configuration and a logger, so
// the chunk processor and the sliding-window recognizer assemble without a
// manager. None fails. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/sondrel/asr/manager/asr_config.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

// Known pieces concatenated, "▁" as a space, tabs and space separators trimmed.
std::string decodeTokenText(const std::vector<std::int64_t>& ids, const TokenVocabulary& vocabulary);

// The delay in frames of a "TDT_EMISSION_DELAY_FRAMES" value: a decimal
// integer with an optional sign that fits 64 bits, else (also when absent) 1.
std::int64_t parseEmissionDelay(const char* value);

// Sorted by frame (stable), start max(frame − delay, 0) · 0.08 s; empty when
// frames or confidences differ in length from the ids.
std::vector<TokenTiming> makeTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                          const std::vector<std::int64_t>& frames,
                                          const std::vector<float>& confidences,
                                          const std::vector<std::int64_t>& durations,
                                          const TokenVocabulary& vocabulary);

// 0.1 for an empty text; 0.5 with a warning when the confidences do not
// match the tokens; else their mean within [0.1, 1].
float averageConfidence(std::int64_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences,
                        const AppLogger& logger);

ASRResult makeRecognitionResult(const std::vector<std::int64_t>& tokenIds, const std::vector<std::int64_t>& frames,
                                const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                                std::int64_t sampleCount, double processingTime, const TokenVocabulary& vocabulary,
                                const ASRConfig& config, const AppLogger& logger);

// The current tokens without the start that repeats the end of the previous
// ones, and how many were removed.
std::pair<std::vector<std::int64_t>, std::int64_t> trimRepeatedPrefix(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousFrames,
    const std::optional<std::vector<std::int64_t>>& currentFrames, std::int64_t tolerance, const ASRConfig& config,
    const AppLogger& logger);

}  // namespace sondrel
