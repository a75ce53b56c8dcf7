/*
 * Ties keyword spotting and rescoring together for one vocabulary. Creation derives the blank ID
 * and the size-dependent thresholds, builds the spotter and then the rescorer from it, and keeps
 * them all in the session. Each rescoring runs the spotter on the audio first and hands its
 * log-probabilities, not its detections, to the rescorer. Spotting that fails or is cancelled, and
 * a pass that changes nothing, end in an empty optional, so the caller keeps its own text.
 */
#include "libs/sondrel/vocabulary/vocabulary_boosting_session.h"

#include <exception>
#include <utility>

#include "core/concurrency/cancellation.h"

namespace sondrel {
namespace {

// The session widens each span by half a second, more than the library's
// default margin, so that a term split across words still fits its window.
constexpr double kSessionMarginSeconds = 0.5;

}  // namespace

VocabularyBoostingSession::VocabularyBoostingSession(AppLogger logger, CustomVocabularyContext vocabulary,
                                                     CtcKeywordSpotter spotter, VocabularyRescorer rescorer,
                                                     ContextBiasingConstants::VocabSizeConfig vocabSizeConfig)
    : logger_(std::move(logger)),
      vocabulary_(std::move(vocabulary)),
      spotter_(std::move(spotter)),
      rescorer_(std::move(rescorer)),
      vocabSizeConfig_(vocabSizeConfig) {}

// Differs from Config::defaultConfig() in the two rescue similarities, fixed here at 0.3 and 0.5.
// The initializer is positional and must follow the field order of Config.
const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
  static const VocabularyRescorer::Config value{true,
                                                3,
                                                ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                                                ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                                                0.3f,
                                                0.5f,
                                                ContextBiasingConstants::defaultSpotterRescueEnabled()};
  return value;
}

korvello::Task<VocabularyBoostingSession> VocabularyBoostingSession::create(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config) {
  AppLogger logger("VocabBoosting");
  // Token IDs run from 0 to size - 1, so the blank takes the next one: 1024 entries give blank
  // 1024. This and the variant are read before the models are moved into the spotter.
  const auto blankId = static_cast<std::int64_t>(ctcModels.vocabulary ? ctcModels.vocabulary->size() : 0);
  const CtcModelVariant variant = ctcModels.variant;
  CtcKeywordSpotter spotter(std::move(ctcModels), blankId);
  const auto sizeConfig = ContextBiasingConstants::rescorerConfig(static_cast<int>(vocabulary.terms.size()));
  const VocabularyRescorer::Config rescorerConfig = config.value_or(VocabularyRescorer::Config::defaultConfig());
  VocabularyRescorer rescorer = co_await VocabularyRescorer::create(spotter, vocabulary, rescorerConfig,
                                                                    CtcModels::defaultCacheDirectory(variant));
  co_return VocabularyBoostingSession(std::move(logger), std::move(vocabulary), std::move(spotter),
                                      std::move(rescorer), sizeConfig);
}

korvello::Task<std::optional<VocabularyRescorer::RescoreOutput>> VocabularyBoostingSession::rescore(
    std::string text, std::vector<TokenTiming> tokenTimings, std::vector<float> audioSamples) const {
  if (tokenTimings.empty() || audioSamples.empty()) co_return std::nullopt;
  CtcKeywordSpotter::SpotKeywordsResult spotted;
  // Handlers are tried in order, so cancellation is caught before the two that log a warning. The
  // samples are moved into the call and must not be used after it.
  try {
    spotted = co_await spotter_.spotKeywordsWithLogProbs(std::move(audioSamples), vocabulary_, std::nullopt);
  } catch (const korvello::CancellationError&) {
    // Cancellation is the caller's choice, not a failure worth a warning.
    co_return std::nullopt;
  } catch (const std::exception& error) {
    logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
    co_return std::nullopt;
  } catch (...) {
    logger_.warning("Vocabulary rescoring failed: unknown error");
    co_return std::nullopt;
  }
  if (spotted.logProbs.empty()) {
    logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
    co_return std::nullopt;
  }
  // The stricter floor wins: with 0.52 from the vocabulary and 0.55 from its size, 0.55 applies. A
  // vocabulary can raise the floor but not lower it.
  const float minSimilarity = std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
  VocabularyRescorer::RescoreOutput output =
      rescorer_.ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration, vocabSizeConfig_.cbw,
                                kSessionMarginSeconds, minSimilarity);
  if (!output.wasModified) co_return std::nullopt;
  logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
  for (const VocabularyRescorer::RescoringResult& replacement : output.replacements) {
    if (!replacement.shouldReplace) continue;
    // Words of the transcript are logged at debug level; the info line carries just a count.
    logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
  }
  co_return output;
}

}  // namespace sondrel
