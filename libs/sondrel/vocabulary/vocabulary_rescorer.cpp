/*
 * Holds the rescorer's supporting parts: the names of its enums, the word-boundary rules for
 * tokens, the default configuration with its length-dependent boost, and creation. The name tables
 * serve both directions, from value to text and back. Creation settles on a tokenizer folder,
 * waits for the tokenizer to load and only then assembles the rescorer, so a failed load yields no
 * half-built object.
 */
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

#include <array>
#include <cmath>
#include <utility>

#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/user_directories.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"

namespace sondrel {
namespace {

constexpr std::string_view kRescorerBoundaryMark = "\u2581";

// A new enumerator needs a row here and a larger array size. Without the row its name comes back
// empty and cannot be parsed.
constexpr std::array<std::pair<VocabularyRescorer::CandidateOrigin, std::string_view>, 4> kCandidateOriginNames{{
    {VocabularyRescorer::CandidateOrigin::wordCentric, "wordCentric"},
    {VocabularyRescorer::CandidateOrigin::termCentricSingleWord, "termCentricSingleWord"},
    {VocabularyRescorer::CandidateOrigin::termCentricMultiWord, "termCentricMultiWord"},
    {VocabularyRescorer::CandidateOrigin::spotterRescue, "spotterRescue"},
}};

constexpr std::array<std::pair<VocabularyRescorer::LegacyApplicationOutcome, std::string_view>, 4>
    kLegacyOutcomeNames{{
        {VocabularyRescorer::LegacyApplicationOutcome::applied, "applied"},
        {VocabularyRescorer::LegacyApplicationOutcome::rejectedByComparison, "rejectedByComparison"},
        {VocabularyRescorer::LegacyApplicationOutcome::unavailableEvidence, "unavailableEvidence"},
        {VocabularyRescorer::LegacyApplicationOutcome::supersededByOverlap, "supersededByOverlap"},
    }};

// Without a folder the tokenizer lies beside the spotter's own models, so a
// rescorer never encodes terms with another variant's tokenizer.
std::filesystem::path rescorerTokenizerFolder(CtcModelVariant variant) {
  const auto support = applicationSupportDirectory();
  // Reached only when the caller gave no folder, as the support directory is not looked up
  // otherwise.
  if (!support) throw CtcTokenizer::Error::applicationSupportNotFound();
  return *support / "Sondrel" / "Models" / std::string(folderName(repo(variant)));
}

}  // namespace

bool isWordBoundary(std::string_view token) {
  return token.starts_with(kRescorerBoundaryMark) || token.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view token) {
  // The mark takes three bytes in UTF-8, so its own size is cut off, not one byte.
  if (token.starts_with(kRescorerBoundaryMark)) return std::string(token.substr(kRescorerBoundaryMark.size()));
  if (token.starts_with(' ')) return std::string(token.substr(1));
  return std::string(token);
}

// The returned view points into a string literal and stays valid for the whole run.
std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin) {
  for (const auto& [value, name] : kCandidateOriginNames) {
    if (value == origin) return name;
  }
  return {};
}

// The match is exact, including case; unknown text gives no value.
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRawValue(std::string_view raw) {
  for (const auto& [value, name] : kCandidateOriginNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome) {
  for (const auto& [value, name] : kLegacyOutcomeNames) {
    if (value == outcome) return name;
  }
  return {};
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view raw) {
  for (const auto& [value, name] : kLegacyOutcomeNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

// A local static is initialized once even when several threads arrive together. The values are
// positional and must keep the field order of Config.
const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
  static const Config value{true,
                            3,
                            ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                            ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                            ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
                            ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
                            ContextBiasingConstants::defaultSpotterRescueEnabled()};
  return value;
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
  if (!useAdaptiveThresholds) return baseCbw;
  // Weakens the boost of short terms. With pivot 4, exponent 1.5 and base 4.5, two tokens give 4.5
  // * 0.5^1.5, about 1.59. A pivot below 2, such as the field's default of 1, turns this off. A
  // count of zero is treated as one. This test comes first, so a term below the pivot is tapered
  // even when it is longer than the reference.
  if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
    const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                        static_cast<float>(shortTermCbwTaperPivot);
    return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
  }
  // Longer terms gain 30 % of the base for each doubling over the reference: with reference 3 and
  // base 4.5, six tokens give 5.85 and twelve give 7.2. Counts up to the reference that are not
  // tapered keep the base.
  if (tokenCount > referenceTokenCount) {
    const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
    return baseCbw * (1.0f + 0.3f * std::log2(ratio));
  }
  return baseCbw;
}

korvello::Task<VocabularyRescorer> VocabularyRescorer::create(CtcKeywordSpotter spotter,
                                                              CustomVocabularyContext vocabulary, Config config,
                                                              std::optional<std::filesystem::path> ctcModelDirectory) {
  // Reads the variant from the spotter, so it has to come before the spotter is moved below.
  const std::filesystem::path folder =
      ctcModelDirectory ? *ctcModelDirectory : rescorerTokenizerFolder(spotter.models().variant);
  std::shared_ptr<const CtcTokenizer> tokenizer = co_await CtcTokenizer::load(folder);
  // Positional, in the order of the fields: debug mode and the BK-tree start off, no tree is
  // built, and its maximum distance is 3.
  co_return VocabularyRescorer{AppLogger("VocabularyRescorer"),
                               std::move(spotter),
                               std::move(vocabulary),
                               std::move(tokenizer),
                               false,
                               false,
                               std::nullopt,
                               3,
                               config};
}

}  // namespace sondrel
