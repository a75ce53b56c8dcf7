// `VocabularyRescorer`: rewrites words of a recognized transcript as terms of
// a custom vocabulary where a constrained CTC comparison over the same audio
// favours the term. Candidates come from string similarity (one word, words
// glued together, multi-word runs) and from the keyword spotter's detections
// (the rescue); each is scored against the recognized words, and the winners
// that do not overlap replace their words.
//
//   auto rescorer = co_await VocabularyRescorer::create(spotter, vocabulary, VocabularyRescorer::Config::defaultConfig());
//   auto output = rescorer.ctcTokenRescore(text, tokenTimings, logProbs, frameDuration, 4.5f, 0.5, 0.5f);
//   if (output.wasModified) show(output.text);
//
// A value: copies share the tokenizer and the spotter's models, which are
// only read, so one rescorer may serve any number of threads. Logs under the
// category "VocabularyRescorer" (nothing is written today).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/vocabulary/bk_tree.h"
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"
#include "libs/sondrel/vocabulary/custom_vocabulary.h"

namespace sondrel {

// A half-open range of indices or byte offsets.
struct IntRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;

  bool isEmpty() const { return upperBound <= lowerBound; }
  std::int64_t count() const { return isEmpty() ? 0 : upperBound - lowerBound; }
  friend bool operator==(const IntRange&, const IntRange&) = default;
};

// The token starts with the word-boundary mark "▁" or a space.
bool isWordBoundary(std::string_view token);
// The token without a leading "▁" or space (only the first one).
std::string stripWordBoundaryPrefix(std::string_view token);

struct VocabularyRescorer {
  using LogProbs = std::vector<std::vector<float>>;

  struct Config {
    bool useAdaptiveThresholds = true;
    std::int64_t referenceTokenCount = 3;
    std::int64_t shortTermCbwTaperPivot = 1;
    float shortTermCbwTaperExponent = 2.0f;
    float spotterRescueMinSimilarity = 0.0f;
    float spotterRescueMultiWordMinSimilarity = 0.0f;
    bool spotterRescueEnabled = true;

    // Read from the environment once, at first use.
    static const Config& defaultConfig();
    // The boost weight for a term of `tokenCount` tokens.
    float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

    friend bool operator==(const Config&, const Config&) = default;
  };

  struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;

    friend bool operator==(const RescoringResult&, const RescoringResult&) = default;
  };

  struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;

    friend bool operator==(const RescoreOutput&, const RescoreOutput&) = default;
  };

  enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
  enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

  struct CandidateEvidence {
    std::int64_t candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    IntRange wordRange;
    std::optional<IntRange> tokenRange;
    std::optional<IntRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    std::string reason;

    friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
  };

  struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;

    friend bool operator==(const CandidateEvidenceOutput&, const CandidateEvidenceOutput&) = default;
  };

  struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    // Indices in the token-timing array; none when a skipped token lies inside.
    std::optional<IntRange> tokenRange;

    friend bool operator==(const WordTiming&, const WordTiming&) = default;
  };

  struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    std::vector<std::int64_t> vocabTokens;
    float similarity = 0;
    std::int64_t spanLength = 0;
    std::vector<std::int64_t> spanIndices;
    std::optional<IntRange> tokenRange;
    double spanStartTime = 0;
    double spanEndTime = 0;

    friend bool operator==(const CTCMatchCandidate&, const CTCMatchCandidate&) = default;
  };

  struct CTCMatchResult {
    bool shouldReplace = false;
    bool comparisonWasPerformed = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::optional<std::string> replacement;
    std::string reason;

    friend bool operator==(const CTCMatchResult&, const CTCMatchResult&) = default;
  };

  struct PendingReplacement {
    std::optional<std::int64_t> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;

    friend bool operator==(const PendingReplacement&, const PendingReplacement&) = default;
  };

  struct NormalizedForm {
    std::string normalized;
    std::int64_t wordCount = 0;
    std::optional<std::string> matchedAlias;

    friend bool operator==(const NormalizedForm&, const NormalizedForm&) = default;
    friend auto operator<=>(const NormalizedForm&, const NormalizedForm&) = default;
  };

  struct EvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<IntRange>> wordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;

    // Accepted records become `applied` when their ID is in the set, else
    // `supersededByOverlap`; the others keep their outcome.
    void markOutcomes(const std::set<std::int64_t>& appliedIDs);
    friend bool operator==(const EvidenceCollector&, const EvidenceCollector&) = default;
  };

  // A word of the transcript being rewritten: replacements change only the text.
  struct WorkingWord {
    std::string text;
    double startTime = 0;
    double endTime = 0;

    friend bool operator==(const WorkingWord&, const WorkingWord&) = default;
  };

  struct CandidateMatch {
    CustomVocabularyTerm term;
    float similarity = 0;
    std::int64_t spanLength = 0;

    friend bool operator==(const CandidateMatch&, const CandidateMatch&) = default;
  };

  AppLogger logger;
  CtcKeywordSpotter spotter;
  CustomVocabularyContext vocabulary;
  std::shared_ptr<const CtcTokenizer> ctcTokenizer;
  bool debugMode = false;
  bool useBKTree = false;
  std::optional<BKTree> bkTree;
  std::int64_t bkTreeMaxDistance = 3;
  Config config;

  // The tokenizer comes from `ctcModelDirectory`, or without one from the
  // default cache folder of the spotter's model variant. Throws
  // CtcTokenizer::Error.
  static korvello::Task<VocabularyRescorer> create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                                   Config config,
                                                   std::optional<std::filesystem::path> ctcModelDirectory);

  // Rescoring operations. A frame duration that is not a positive finite
  // number counts as no log-probabilities.
  RescoreOutput ctcTokenRescore(std::string_view transcript, const std::vector<TokenTiming>& tokenTimings,
                                const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                float minSimilarity) const;
  CandidateEvidenceOutput ctcTokenEvaluateCandidates(std::string_view transcript,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const LogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;

  // Word timings and matching rules.
  static std::vector<WordTiming> makeWordTimings(const std::vector<TokenTiming>& tokenTimings);
  static std::vector<NormalizedForm> makeNormalizedForms(std::string_view text, const std::vector<std::string>& aliases);
  std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term) const;
  std::set<std::string, std::less<>> vocabularyFormSet() const;
  static float lengthAdjustedThreshold(std::string_view word, std::string_view term, float similarity,
                                       float threshold);
  static std::optional<IntRange> spanTokenRange(const std::vector<std::int64_t>& spanIndices,
                                                const std::vector<WordTiming>& words);
  static const std::set<std::string, std::less<>>& singleWordStopwords();
  static const std::set<std::string, std::less<>>& spanStopwords();

  // The constrained comparison of one candidate.
  CTCMatchResult compareCTC(const CTCMatchCandidate& candidate, const LogProbs& logProbs, double frameDuration,
                            float cbw, double marginSeconds) const;
  static std::string transferCapitalization(std::string_view from, std::string_view to);

  // Evidence and application.
  static std::vector<std::optional<IntRange>> wordUTF8Ranges(std::string_view text,
                                                             const std::vector<std::string>& words);
  static std::optional<std::int64_t> recordEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                    EvidenceCollector* evidence);
  static std::string evidenceReason(std::string_view reason, bool comparisonPerformed, bool passed);
  static std::vector<PendingReplacement> selectNonOverlapping(std::vector<PendingReplacement> pending,
                                                              std::set<std::int64_t>& usedIndices);
  static RescoreOutput applyReplacements(const std::vector<PendingReplacement>& pending,
                                         std::vector<WorkingWord>& words, std::set<std::int64_t>& usedIndices,
                                         std::vector<RescoringResult>& replacements, EvidenceCollector* evidence);
  static std::vector<WorkingWord> workingWords(const std::vector<WordTiming>& words);
  // similarity ÷ 0.05 in single precision, rounded: the first sort key of pending replacements.
  static std::int64_t similarityBucket(float similarity);

  // The spotter rescue, for small vocabularies.
  void runSpotterRescue(const std::vector<WordTiming>& words, const LogProbs& logProbs,
                        const std::set<std::string, std::less<>>& vocabularyForms,
                        std::vector<PendingReplacement>& pending, EvidenceCollector* evidence, double frameDuration,
                        float cbw, double marginSeconds) const;
  static std::vector<std::int64_t> wordIndicesOverlapping(double start, double end,
                                                          const std::vector<WordTiming>& words);

  // The two passes.
  RescoreOutput termCentricRescore(std::string_view transcript, const std::vector<WordTiming>& words,
                                   const LogProbs& logProbs, EvidenceCollector* evidence, double frameDuration,
                                   float cbw, double marginSeconds, float minSimilarity) const;
  static bool anyFormMatchesEither(const std::vector<NormalizedForm>& forms, std::string_view first,
                                   std::string_view second);
  RescoreOutput wordCentricRescore(std::string_view transcript, const std::vector<WordTiming>& words,
                                   const LogProbs& logProbs, EvidenceCollector* evidence, double frameDuration,
                                   float cbw, double marginSeconds, float minSimilarity) const;
  std::vector<CandidateMatch> findCandidateMatches(std::string_view word, const std::vector<std::string>& followingWords,
                                                   std::optional<float> searchThreshold, float minSimilarity) const;
};

std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin);
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRawValue(std::string_view raw);
std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome);
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view raw);

}  // namespace sondrel
