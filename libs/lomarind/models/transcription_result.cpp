/*
 * Derives the word list and the log lines of a transcription from copies taken through its
 * getters, so later changes to the result do not disturb a running loop.
 */
#include "libs/lomarind/models/transcription_result.h"

#include <fmt/format.h>

#include "libs/brintholm_core/logging.h"

namespace lomarind {

std::vector<WordTiming> TranscriptionResult::allWords() const {
  std::vector<WordTiming> words;
  for (const auto& segment : segments()) {
    if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
  }
  return words;
}

void TranscriptionResult::logSegments() const {
  const auto all = segments();
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& segment = all[i];
    // Numbered by position: ids need not run from 0.
    brintholm::Logging::debug(fmt::format("[Segment {}] [{:.2f} --> {:.2f}] {}", i, segment.start, segment.end,
                                          segment.text));
  }
}

void TranscriptionResult::logTimings() const {
  std::int64_t tokenCount = 0;
  for (const auto& segment : segments()) tokenCount += static_cast<std::int64_t>(segment.tokens.size());
  // The timings are fetched after the segments, under a different lock, so a setter running in
  // between can pair a token count with newer timings.
  brintholm::Logging::info(timingReport(timings(), tokenCount));
}

}  // namespace lomarind
