// CTC decoding: greedy (best token per frame, repeats and blanks collapsed),
// a prefix beam search with an optional ARPA word language model, and token
// ids to text with the "▁" word marker. Model output arrays are read as
// float32 or float16 [1, frames, vocabulary] through their strides; any
// other array gives the empty text.
//
//   std::string text = ctcBeamSearch(frames, vocabulary, &lm, 8, 0.5f, 1.0f, blankId, 10);
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/runtime/token_vocabulary.h"
#include "libs/sondrel/vocabulary/arpa_language_model.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& tokenIds, const TokenVocabulary& vocabulary);

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                            std::int64_t blankId);
std::string ctcGreedyDecode(const korvello::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            std::int64_t blankId);

// b when a is −∞, a when b is −∞, else the log of the summed probabilities.
float logAddExp(float a, float b);

struct CtcBeam {
  std::vector<std::int64_t> prefix;
  float pBlank;
  float pNonBlank;
  float lmScore = 0.0f;
  std::vector<std::string> wordPieces;
  std::optional<std::string> prevWord;

  float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
  float total() const { return totalAcoustic() + lmScore; }
  std::optional<std::int64_t> lastToken() const {
    return prefix.empty() ? std::nullopt : std::optional<std::int64_t>(prefix.back());
  }
};

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);
std::string ctcBeamSearch(const korvello::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);

}  // namespace sondrel
