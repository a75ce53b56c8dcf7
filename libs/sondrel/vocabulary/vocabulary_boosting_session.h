// `VocabularyBoostingSession`: what a recognizer calls to bias its output
// towards a custom vocabulary. Made once per vocabulary from a loaded CTC
// model set; each `rescore` spots the terms in the audio and lets the
// rescorer replace words where the acoustic evidence favours a term.
//
//   VocabularyBoostingSession session = co_await VocabularyBoostingSession::create(vocabulary, models);
//   if (auto output = co_await session.rescore(text, tokenTimings, samples)) result = output->text;
//
// Immutable after creation: copies share the models and the tokenizer, and
// any number of `rescore` calls may run at once. Logs under "VocabBoosting".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"
#include "libs/sondrel/vocabulary/ctc_models.h"
#include "libs/sondrel/vocabulary/custom_vocabulary.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {

class VocabularyBoostingSession {
public:
  // The tokenizer is read from the default cache folder of the models'
  // variant, wherever the models came from. Throws CtcTokenizer::Error.
  static korvello::Task<VocabularyBoostingSession> create(
      CustomVocabularyContext vocabulary, CtcModels ctcModels,
      std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // The rescoring preset for transcripts after inverse text normalization;
  // read from the environment once, at first use.
  static const VocabularyRescorer::Config& itnDefaultConfig();

  // The rescored output when at least one word was replaced, else none
  // (empty input, no log-probabilities, a failed spotting, nothing replaced).
  // Never throws.
  korvello::Task<std::optional<VocabularyRescorer::RescoreOutput>> rescore(std::string text,
                                                                           std::vector<TokenTiming> tokenTimings,
                                                                           std::vector<float> audioSamples) const;

  const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
  const CtcKeywordSpotter& spotter() const { return spotter_; }
  const VocabularyRescorer& rescorer() const { return rescorer_; }
  const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }
  const AppLogger& logger() const { return logger_; }

private:
  VocabularyBoostingSession(AppLogger logger, CustomVocabularyContext vocabulary, CtcKeywordSpotter spotter,
                            VocabularyRescorer rescorer, ContextBiasingConstants::VocabSizeConfig vocabSizeConfig);

  AppLogger logger_;
  CustomVocabularyContext vocabulary_;
  CtcKeywordSpotter spotter_;
  VocabularyRescorer rescorer_;
  ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace sondrel
