// `CanaryKeywordBooster`: writes the terms of a custom vocabulary into a
// Canary transcript (plain text, no token timings) on acoustic evidence: the
// CTC keyword spotter runs over the same audio, each term keeps its best
// detection, and every detected term the transcript lacks either replaces
// the most similar run of words or, when allowed, is inserted at the word
// position matching its time.
//
//   auto booster = co_await CanaryKeywordBooster::load(-8.0f, 0.6f, true, -6.0f);
//   auto result = co_await booster.boost("deploy kubernetis now", samples, vocabulary);
//
// A term counts as present when its words occur as consecutive words of the
// transcript (both lowercased, punctuation removed), never as a piece of a
// longer word.
//
// A value: copies share the spotter and the tokenizer and hold no mutable
// state, so one booster serves any number of tasks at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"
#include "libs/sondrel/vocabulary/custom_vocabulary.h"

namespace sondrel {

struct CanaryKeywordBooster {
  struct Result {
    std::string text;
    // One per distinct lowercased term text, in ascending order.
    std::vector<std::string> detected;
    // In the order applied, each at most once.
    std::vector<std::string> applied;
    friend bool operator==(const Result&, const Result&) = default;
  };

  std::shared_ptr<const KeywordSpotting> spotter;
  std::shared_ptr<const CtcTokenizer> tokenizer;
  float minScore;
  float minSimilarity;
  float maxSimilarity;
  bool insertOnMiss;
  float insertScoreFloor;

  // The default 110m CTC models (downloaded unless present) with the
  // tokenizer of the same folder; `maxSimilarity` 0.97. Their failures pass
  // through. Runs on the caller's task.
  static korvello::Task<CanaryKeywordBooster> load(float minScore, float minSimilarity, bool insertOnMiss,
                                                   float insertScoreFloor);

  // Only the spotter can fail; its error passes through.
  korvello::Task<Result> boost(std::string transcript, std::vector<float> audioSamples,
                               CustomVocabularyContext vocabulary) const;
};

}  // namespace sondrel
