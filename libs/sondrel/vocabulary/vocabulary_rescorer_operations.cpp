/*
 * Runs a transcript and its token timings through one of two rescoring passes. Both operations
 * turn the tokens into words, swap in an empty set of log-probabilities when the frame duration is
 * unusable, and let useBKTree pick the word-centric or the term-centric pass. One returns the
 * rescored text; the other hands the pass a collector and returns what was recorded in it.
 */
#include <cmath>

#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

// Frames cannot be placed in time without a positive finite frame duration,
// so such a call is treated as one without log-probabilities.
const VocabularyRescorer::LogProbs& operationsUsableLogProbs(const VocabularyRescorer::LogProbs& logProbs,
                                                             double frameDuration) {
  // The function returns a reference, so the empty fallback has to outlive the call.
  static const VocabularyRescorer::LogProbs none;
  // NaN and both infinities fail isfinite; zero and negative durations fail the second test.
  return std::isfinite(frameDuration) && frameDuration > 0 ? logProbs : none;
}

}  // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(std::string_view transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
  const std::vector<WordTiming> words = makeWordTimings(tokenTimings);
  const LogProbs& frames = operationsUsableLogProbs(logProbs, frameDuration);
  if (useBKTree) {
    return wordCentricRescore(transcript, words, frames, nullptr, frameDuration, cbw, marginSeconds, minSimilarity);
  }
  return termCentricRescore(transcript, words, frames, nullptr, frameDuration, cbw, marginSeconds, minSimilarity);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    std::string_view transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const std::vector<WordTiming> words = makeWordTimings(tokenTimings);
  std::vector<std::string> baseWords;
  baseWords.reserve(words.size());
  for (const WordTiming& word : words) baseWords.push_back(word.word);
  // The candidate list starts empty and is filled by the pass through the pointer given below.
  EvidenceCollector collector{std::string(transcript), baseWords, wordUTF8Ranges(transcript, baseWords), {}};
  const LogProbs& frames = operationsUsableLogProbs(logProbs, frameDuration);
  if (useBKTree) {
    // The pass's own result is dropped. Its arguments match those of ctcTokenRescore, apart from
    // the collector, so the records describe the same decisions.
    wordCentricRescore(transcript, words, frames, &collector, frameDuration, cbw, marginSeconds, minSimilarity);
  } else {
    termCentricRescore(transcript, words, frames, &collector, frameDuration, cbw, marginSeconds, minSimilarity);
  }
  return {std::string(transcript), std::move(baseWords), std::move(collector.candidates)};
}

}  // namespace sondrel
