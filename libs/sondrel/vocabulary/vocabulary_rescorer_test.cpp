/*
 * Tests the vocabulary rescorer stage by stage: configuration and creation, word timings and
 * spelling rules, the acoustic comparison, evidence records, and the final rewriting of words.
 * Most tests are tables of inputs with expected results. Scores come from synthetic frames in
 * which a token costs either 0 or -4, so expected values can be worked out by hand. The helpers
 * build rescorers, candidates and results directly, so a stage can be tested without running the
 * ones before it; the environment-dependent default configuration is examined in a child process.
 */
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/testing/starting_values.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/child_process.h"

namespace sondrel {
namespace {

using Rescorer = VocabularyRescorer;
// The blank takes the id right after the tokenizer's last one, so a frame has 41 columns.
constexpr std::int64_t kRescorerBlank = 40;  // the fixture tokenizer has ids 0...39
constexpr float kRescorerNegInf = -std::numeric_limits<float>::infinity();

// The function-local static loads the tokenizer on first use and shares that one instance with
// later callers.
std::shared_ptr<const CtcTokenizer> rescorerFixtureTokenizer() {
  static const auto tokenizer = korvello::testing::blockingWait(
      [] { return CtcTokenizer::load(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE)); });
  return tokenizer;
}

// Used instead of defaultConfig(), which reads environment variables, so that expected numbers do
// not depend on the machine. The values are positional: reordering the fields of Config would
// silently change their meaning here.
Rescorer::Config rescorerPlainConfig() { return {true, 3, 1, 2.0f, 0.0f, 0.0f, true}; }

// Bypasses create(), so no model or tokenizer folder is needed. Passing false for withTokenizer
// leaves the pointer null, which reaches the branch of compareCTC that reports a missing
// tokenizer.
Rescorer rescorerOver(std::vector<CustomVocabularyTerm> terms, bool withTokenizer = true) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  return Rescorer{AppLogger("VocabularyRescorer"),
                  CtcKeywordSpotter(CtcModels{}, kRescorerBlank),
                  std::move(vocabulary),
                  withTokenizer ? rescorerFixtureTokenizer() : nullptr,
                  false,
                  false,
                  std::nullopt,
                  3,
                  rescorerPlainConfig()};
}

// `count` frames: every token -4 except the blank (0).
Rescorer::LogProbs rescorerFrames(std::size_t count) {
  // With the blank at 0, frames that hold no token cost nothing, and a score shows just how many
  // tokens were missed.
  std::vector<float> frame(kRescorerBlank + 1, -4.0f);
  frame[kRescorerBlank] = 0.0f;
  return Rescorer::LogProbs(count, frame);
}

// Puts one id on each successive frame and leaves earlier placements standing, so several calls
// can build up one scene. The caller keeps firstFrame + ids.size() within the frame count.
void rescorerPlace(Rescorer::LogProbs& frames, const std::vector<std::int64_t>& ids, std::size_t firstFrame) {
  for (std::size_t k = 0; k < ids.size(); ++k) frames[firstFrame + k][static_cast<std::size_t>(ids[k])] = 0.0f;
}

Rescorer::CTCMatchCandidate rescorerCandidate(std::string phrase, std::string term, std::vector<std::int64_t> tokens,
                                              double start, double end, std::int64_t spanLength = 1) {
  Rescorer::CTCMatchCandidate candidate;
  candidate.origin = Rescorer::CandidateOrigin::termCentricSingleWord;
  candidate.originalPhrase = std::move(phrase);
  candidate.vocabTerm = std::move(term);
  candidate.vocabTokens = std::move(tokens);
  candidate.similarity = 0.6f;
  candidate.spanLength = spanLength;
  // Indices start at word 0 whatever the times say; tests that care about the position overwrite
  // them.
  for (std::int64_t k = 0; k < spanLength; ++k) candidate.spanIndices.push_back(k);
  candidate.spanStartTime = start;
  candidate.spanEndTime = end;
  return candidate;
}

// The boundary flag decides whether the encoding starts with the word mark. For "bad" that makes
// four tokens with it and three without, a difference the comparison tests build on.
std::vector<std::int64_t> rescorerIds(std::string_view text, bool boundary) {
  return rescorerFixtureTokenizer()->bpeTokenizer().encodeNormalized(text, boundary);
}

// --- Data model ---

TEST(VocabularyRescorerModel, AdaptiveBoostWeights) {
  const Rescorer::Config plain = rescorerPlainConfig();
  Rescorer::Config tapered = plain;
  tapered.shortTermCbwTaperPivot = 4;
  Rescorer::Config fixed = plain;
  fixed.useAdaptiveThresholds = false;
  struct CbwRow {
    const Rescorer::Config* config;
    std::int64_t tokens;
    float expected;
  };
  // The boost grows by 0.3 per doubling above three tokens: 6 tokens give 4.5 * 1.3 = 5.85 and 12
  // give 4.5 * 1.6 = 7.2. Below the taper pivot it shrinks by the square of tokens / pivot: 2 of 4
  // give 4.5 * 0.25 = 1.125. Zero tokens count as one, hence 4.5 / 16 = 0.28125. Without adaptive
  // thresholds the boost stays 4.5.
  const std::vector<CbwRow> rows{
      {&plain, 3, 4.5f},       {&plain, 4, 5.0603008f},  {&plain, 6, 5.85f},    {&plain, 12, 7.2f},
      {&plain, 0, 4.5f},       {&tapered, 2, 1.125f},    {&tapered, 0, 0.28125f},
      {&tapered, 4, 4.5f * (1.0f + 0.3f * std::log2(4.0f / 3.0f))}, {&fixed, 12, 4.5f}, {&fixed, 1, 4.5f},
  };
  for (const auto& row : rows) {
    EXPECT_FLOAT_EQ(row.config->adaptiveCbw(4.5f, row.tokens), row.expected) << row.tokens;
  }
}

TEST(VocabularyRescorerModel, RawValuesAndBoundaryMarks) {
  // Each value must survive the trip to its string and back, so a new enumerator needs both
  // directions.
  for (const auto origin : {Rescorer::CandidateOrigin::wordCentric, Rescorer::CandidateOrigin::termCentricSingleWord,
                            Rescorer::CandidateOrigin::termCentricMultiWord, Rescorer::CandidateOrigin::spotterRescue}) {
    EXPECT_EQ(candidateOriginFromRawValue(rawValue(origin)), origin);
  }
  EXPECT_EQ(rawValue(Rescorer::CandidateOrigin::spotterRescue), "spotterRescue");
  // Parsing is case-sensitive and answers an unknown spelling with nullopt.
  EXPECT_EQ(candidateOriginFromRawValue("SpotterRescue"), std::nullopt);
  for (const auto outcome :
       {Rescorer::LegacyApplicationOutcome::applied, Rescorer::LegacyApplicationOutcome::rejectedByComparison,
        Rescorer::LegacyApplicationOutcome::unavailableEvidence, Rescorer::LegacyApplicationOutcome::supersededByOverlap}) {
    EXPECT_EQ(legacyApplicationOutcomeFromRawValue(rawValue(outcome)), outcome);
  }
  EXPECT_EQ(rawValue(Rescorer::LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
  EXPECT_EQ(legacyApplicationOutcomeFromRawValue("Applied"), std::nullopt);

  // One leading mark is removed, not a run of them. A plain space counts as a mark as well, and a
  // mark at the end is left alone.
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581a"), "\u2581a");
  EXPECT_EQ(stripWordBoundaryPrefix(" a"), "a");
  EXPECT_EQ(stripWordBoundaryPrefix(""), "");
  EXPECT_EQ(stripWordBoundaryPrefix("a\u2581"), "a\u2581");
  EXPECT_TRUE(isWordBoundary(" x"));
  EXPECT_TRUE(isWordBoundary("\u2581x"));
  EXPECT_FALSE(isWordBoundary("x\u2581"));
  EXPECT_FALSE(isWordBoundary(""));
}

// The initializer runs at program start, so the scenario is registered before any test body. It
// needs a process of its own because defaultConfig() keeps the environment of its first use, and
// another test here might already have used it.
const bool kRescorerChildScenarios = testing::serveChildScenarios({
    {"rescorer-default-config",
     [] {
       // This first use has to come before the setenv calls: it fixes the values, and the later
       // changes must have no effect.
       const Rescorer::Config& first = Rescorer::Config::defaultConfig();
       ::setenv("VOSKEL_CBW_TAPER_EXP", "7", 1);
       ::setenv("VOSKEL_SPOTTER_MIN_SIM", "0.9", 1);
       // Both references may name one object, so the equality flag alone says little; the old
       // numbers printed after the environment changed are the stronger evidence.
       const Rescorer::Config& again = Rescorer::Config::defaultConfig();
       std::printf("%lld %.9g %.9g %.9g %d %d", static_cast<long long>(first.shortTermCbwTaperPivot),
                   first.shortTermCbwTaperExponent, first.spotterRescueMinSimilarity,
                   first.spotterRescueMultiWordMinSimilarity, first.spotterRescueEnabled ? 1 : 0,
                   again == first ? 1 : 0);
     }},
});

TEST(VocabularyRescorerModel, DefaultConfigKeepsTheEnvironmentOfItsFirstUse) {
  testing::ChildOptions options;
  options.environment = {{"VOSKEL_CBW_TAPER_PIVOT", "4"}, {"VOSKEL_CBW_TAPER_EXP", "1.5"},
                         {"VOSKEL_SPOTTER_MIN_SIM", "0.25"}, {"VOSKEL_SPOTTER_MIN_SIM_MULTI", "0.5"},
                         {"VOSKEL_SPOTTER_RESCUE", "off"}};
  const testing::ChildResult result = testing::runChildScenario("rescorer-default-config", options);
  EXPECT_EQ(result.exitStatus, 0);
  // The fields are pivot, exponent, single-word and multi-word minimum similarity, the rescue
  // switch and the equality flag. The exponent is 1.5 and not 7, and the similarity 0.25 and not
  // 0.9, so the later setenv calls were ignored; "off" reads as 0.
  EXPECT_EQ(result.standardOutput, "4 1.5 0.25 0.5 0 1");
}

// Creates rescorers through the real create() path, against tokenizer folders laid out in a
// scratch directory. GoogleTest builds a new fixture object for each test, so folders placed by
// one test are not seen by the next.
class VocabularyRescorerCreate : public ::testing::Test {
protected:
  // Copies just tokenizer.json, which is all these tests need in a model folder for creation to
  // succeed.
  static void putTokenizer(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE) / "tokenizer.json",
                               folder / "tokenizer.json");
  }
  // Sets nothing but the variant, the one property of the models that these tests vary.
  static CtcKeywordSpotter spotterOf(CtcModelVariant variant) {
    CtcModels models;
    models.variant = variant;
    return CtcKeywordSpotter(models, kRescorerBlank);
  }
  // Without a folder, create() has to derive one from the spotter's variant and the application
  // support directory. Errors from the awaited call come out of here as exceptions, which the
  // tests catch.
  static Rescorer created(CtcModelVariant variant, std::optional<std::filesystem::path> folder) {
    return korvello::testing::blockingWait([&] {
      return Rescorer::create(spotterOf(variant), CustomVocabularyContext{}, rescorerPlainConfig(), folder);
    });
  }
  VocabularyRescorerCreate() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-rescorer")) {}
  std::filesystem::path root() const { return std::filesystem::path(scratch_.path()); }
  korvello::PrivateScratchDirectory scratch_;
};

TEST_F(VocabularyRescorerCreate, ReadsTheTokenizerOfTheGivenFolderOrOfTheSpottersVariant) {
  const Rescorer rescorer = created(CtcModelVariant::ctc110m, std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE));
  ASSERT_NE(rescorer.ctcTokenizer, nullptr);
  EXPECT_EQ(rescorer.logger.category(), "VocabularyRescorer");
  EXPECT_FALSE(rescorer.useBKTree);
  EXPECT_FALSE(rescorer.debugMode);
  EXPECT_FALSE(rescorer.bkTree.has_value());
  EXPECT_EQ(rescorer.bkTreeMaxDistance, 3);

  // Has to be in place before the first creation without a folder, or the lookup would go to the
  // real application support directory. The object is named so that it lives until the test ends.
  const testing::ApplicationSupportOverride support(root());
  const auto models = root() / "Sondrel" / "Models";
  // Only the 0.6b folder holds a tokenizer: a 0.6b rescorer must find it,
  // a 110m one must not fall back to it.
  putTokenizer(models / "parakeet-ctc-0.6b-coreml");
  EXPECT_NE(created(CtcModelVariant::ctc06b, std::nullopt).ctcTokenizer, nullptr);
  try {
    created(CtcModelVariant::ctc110m, std::nullopt);
    ADD_FAILURE() << "a 110m rescorer read another variant's tokenizer";
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
    // The error names the folder that was searched, which shows that the lookup used the 110m path
    // and did not merely fail somewhere.
    EXPECT_EQ(error.folder(), models / "parakeet-ctc-110m-coreml");
  }
  // Once the folder is filled, the call that just threw succeeds, so the failure was not
  // remembered.
  putTokenizer(models / "parakeet-ctc-110m-coreml");
  EXPECT_NE(created(CtcModelVariant::ctc110m, std::nullopt).ctcTokenizer, nullptr);
}

TEST_F(VocabularyRescorerCreate, WithoutAnApplicationSupportFolderCreationFails) {
  // An override of nullopt stands for a system without such a directory. That must be reported as
  // its own case, distinct from a tokenizer missing in a known folder.
  const testing::ApplicationSupportOverride support(std::nullopt);
  try {
    created(CtcModelVariant::ctc110m, std::nullopt);
    ADD_FAILURE() << "created without a folder";
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::applicationSupportNotFound);
  }
}

// --- Word timings and matching rules ---

TokenTiming rescorerToken(std::string text, double start, double end) { return {std::move(text), 0, start, end, 1.0f}; }

TEST(VocabularyRescorerRules, WordTimingsFromTokens) {
  using Words = std::vector<Rescorer::WordTiming>;
  struct TimingRow {
    std::vector<TokenTiming> tokens;
    Words expected;
  };
  // Token ranges are half-open, so "Hello" from tokens 0 and 1 has 0..<2. A blank inside a word
  // leaves its text and times intact but drops the range, because tokens 0 and 2 are not
  // contiguous. Padding at the end does not stretch the last word, a lone mark adds neither time
  // nor index to the word after it, and an unmarked first token still opens a word.
  const std::vector<TimingRow> rows{
      {{rescorerToken("\u2581Hel", 0.0, 0.2), rescorerToken("lo", 0.2, 0.3), rescorerToken("\u2581world", 0.4, 0.6)},
       {{"Hello", 0.0, 0.3, IntRange{0, 2}}, {"world", 0.4, 0.6, IntRange{2, 3}}}},
      {{rescorerToken("\u2581Hel", 0.0, 0.2), rescorerToken("<blank>", 0.2, 0.25), rescorerToken("lo", 0.25, 0.3)},
       {{"Hello", 0.0, 0.3, std::nullopt}}},
      {{rescorerToken("<blank>", 0.0, 0.1), rescorerToken("\u2581Hi", 0.1, 0.2), rescorerToken("<pad>", 0.2, 0.9)},
       {{"Hi", 0.1, 0.2, IntRange{1, 2}}}},
      {{rescorerToken("ab", 0.0, 0.1), rescorerToken("c", 0.1, 0.2)}, {{"abc", 0.0, 0.2, IntRange{0, 2}}}},
      {{rescorerToken(" ", 0.0, 0.1), rescorerToken("\u2581a", 0.1, 0.2)}, {{"a", 0.1, 0.2, IntRange{1, 2}}}},
      {{rescorerToken("\u2581", 0.0, 0.1), rescorerToken("x", 0.1, 0.2)}, {{"x", 0.1, 0.2, IntRange{1, 2}}}},
      {{rescorerToken("\u2581a\t ", 0.0, 0.1), rescorerToken("", 0.1, 0.2)}, {{"a", 0.0, 0.1, IntRange{0, 1}}}},
      {{rescorerToken("<blank>", 0.0, 0.1)}, {}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(Rescorer::makeWordTimings(rows[i].tokens), rows[i].expected) << "row " << i;
  }
}

TEST(VocabularyRescorerRules, FormsOfATermAndOfTheVocabulary) {
  using Forms = std::vector<Rescorer::NormalizedForm>;
  // Forms are compared after normalization, so the alias "kubernetes" repeats the term and is
  // dropped. The third field holds the alias as written and is empty for the term itself.
  EXPECT_EQ(Rescorer::makeNormalizedForms("Kubernetes", {"kubernetes", "K8s"}),
            (Forms{{"kubernetes", 1, std::nullopt}, {"k8s", 1, "K8s"}}));
  EXPECT_EQ(Rescorer::makeNormalizedForms("New York", {"NYC", "nyc!"}),
            (Forms{{"new york", 2, std::nullopt}, {"nyc", 1, "NYC"}}));
  // Nothing but punctuation leaves no form at all; termCentricRescore skips such a term.
  EXPECT_TRUE(Rescorer::makeNormalizedForms("?!", {"..."}).empty());

  // One term listed twice matches through the aliases of both entries.
  const Rescorer rescorer = rescorerOver({CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"K8s"}),
                                          CustomVocabularyTerm("Postgres"),
                                          CustomVocabularyTerm("kubernetes", std::nullopt, std::vector<std::string>{"kube"})});
  // The entries "Kubernetes" and "kubernetes" normalize alike, so the first one also gets "kube"
  // from the third. The unrelated "Postgres" adds nothing here but does appear in the set for the
  // whole vocabulary.
  EXPECT_EQ(rescorer.normalizedForms(rescorer.vocabulary.terms[0]),
            (Forms{{"kubernetes", 1, std::nullopt}, {"k8s", 1, "K8s"}, {"kube", 1, "kube"}}));
  EXPECT_EQ(rescorer.vocabularyFormSet(), (std::set<std::string, std::less<>>{"k8s", "kube", "kubernetes", "postgres"}));
}

TEST(VocabularyRescorerRules, StopWordsAndThresholds) {
  // The sizes are pinned, so adding or removing a stopword means updating the number here on
  // purpose.
  EXPECT_EQ(Rescorer::singleWordStopwords().size(), 122u);
  EXPECT_EQ(Rescorer::spanStopwords().size(), 83u);
  struct RuleRow {
    std::string word;
    std::string term;
    float threshold;
    float expected;
  };
  // Rule 5: short words much shorter than the term need 0.8.
  const std::vector<RuleRow> rows{{"cat", "catalyst", 0.6f, 0.8f}, {"catal", "catalyst", 0.6f, 0.6f},
                                  {"cat", "catalyst", 0.9f, 0.9f}, {"Cat!", "catalyst", 0.3f, 0.8f},
                                  {"abc", "abcd", 0.6f, 0.6f}};
  // "cat" has 3 of the 8 letters of "catalyst" and is raised to 0.8, while "catal" with 5 of 8 and
  // "abc" with 3 of 4 keep 0.6. A threshold already at 0.9 is not lowered.
  for (const auto& row : rows) {
    EXPECT_FLOAT_EQ(Rescorer::lengthAdjustedThreshold(row.word, row.term, 0.5f, row.threshold), row.expected) << row.word;
  }
  // The two lists serve different rules: a single-word stopword is not replaced alone, whereas a
  // span stopword only makes a merged span harder to accept.
  EXPECT_TRUE(Rescorer::singleWordStopwords().contains("the"));
  EXPECT_TRUE(Rescorer::spanStopwords().contains("to"));
  EXPECT_TRUE(Rescorer::spanStopwords().contains("be"));
  EXPECT_TRUE(Rescorer::spanStopwords().contains("why"));
  EXPECT_FALSE(Rescorer::spanStopwords().contains("just"));
}

// A span has a token range only if its words are neighbours and their ranges join without a gap:
// 0..<2 and 2..<4 give 0..<4. Words 0 to 2 keep no range on purpose, and index 6 lies past the
// end, which must give nullopt instead of a read out of bounds.
TEST(VocabularyRescorerRules, SpanTokenRanges) {
  std::vector<Rescorer::WordTiming> words(6);
  words[3].tokenRange = IntRange{0, 2};
  words[4].tokenRange = IntRange{2, 4};
  words[5].tokenRange = IntRange{5, 6};
  EXPECT_EQ(Rescorer::spanTokenRange({3, 4}, words), (IntRange{0, 4}));
  EXPECT_EQ(Rescorer::spanTokenRange({4, 5}, words), std::nullopt);  // 2..<4 then 5..<6
  EXPECT_EQ(Rescorer::spanTokenRange({3, 5}, words), std::nullopt);  // not consecutive
  EXPECT_EQ(Rescorer::spanTokenRange({}, words), std::nullopt);
  EXPECT_EQ(Rescorer::spanTokenRange({6}, words), std::nullopt);
  EXPECT_EQ(Rescorer::spanTokenRange({2, 3}, words), std::nullopt);  // first word without a range
  EXPECT_EQ(Rescorer::spanTokenRange({5}, words), (IntRange{5, 6}));
}

// --- Constrained comparison ---

TEST(VocabularyRescorerComparison, TheWindowIsTheSpanWidenedByTheMarginAndCutAtTheFrames) {
  // The vocabulary can stay empty, because the comparison takes the term and its tokens from the
  // candidate.
  const Rescorer rescorer = rescorerOver({});
  const auto bad = rescorerIds("bad", false);  // stored without the mark: one tokenization only
  struct WindowRow {
    double start;
    double end;
    std::size_t frames;
    std::size_t placedAt;
    bool inside;
  };
  // Span 1.0-2.0 s at 0.08 s: frames 12...25, widened by 6 (0.5 / 0.08 = 6.25) to 6..<31.
  const std::vector<WindowRow> rows{
      {1.0, 2.0, 40, 6, true},  {1.0, 2.0, 40, 5, false}, {1.0, 2.0, 40, 28, true}, {1.0, 2.0, 40, 29, false},
      {0.3, 0.5, 40, 0, true},  // 3 - 6 starts at frame 0
      {1.0, 5.0, 20, 17, true},  // cut at the frame count
  };
  // "bad" fills three frames. Placed at 28 it ends on frame 30, the last inside 6..<31; at 29 it
  // would need frame 31. With 20 frames, placement at 17 uses the final three.
  for (const auto& row : rows) {
    auto frames = rescorerFrames(row.frames);
    rescorerPlace(frames, bad, row.placedAt);
    const auto result =
        rescorer.compareCTC(rescorerCandidate("cog", "bad", bad, row.start, row.end), frames, 0.08, 4.5f, 0.5);
    ASSERT_TRUE(result.rawVocabularyCTCScore.has_value());
    // The score is exactly 0 only if the window holds all three tokens; losing even one makes it
    // negative.
    EXPECT_EQ(*result.rawVocabularyCTCScore == 0.0f, row.inside) << row.start << " placed at " << row.placedAt;
  }

  auto frames = rescorerFrames(20);
  // A start of 3.0 s is frame 37, and 37 - 6 = 31 lies beyond the 20 frames, so the window is
  // empty. Both sides then score minus infinity, which is not a win for the term. The raw scores
  // are left unset, yet the comparison still counts as performed.
  const auto empty = rescorer.compareCTC(rescorerCandidate("cog", "bad", bad, 3.0, 4.0), frames, 0.08, 4.5f, 0.5);
  EXPECT_TRUE(empty.comparisonWasPerformed);
  EXPECT_FALSE(empty.shouldReplace);
  EXPECT_EQ(empty.originalScore, kRescorerNegInf);
  EXPECT_EQ(empty.boostedVocabScore, kRescorerNegInf);
  EXPECT_EQ(empty.rawVocabularyCTCScore, std::nullopt);
  EXPECT_EQ(empty.rawOriginalCTCScore, std::nullopt);
  EXPECT_EQ(empty.reason, "CTC-vs-CTC: 'bad'=-inf <= 'cog'=-inf");
}

// Follows one small scene through the possible decisions. The frames gain placements along the
// way, so the order of the steps matters.
TEST(VocabularyRescorerComparison, DecisionReasonAndTheSecondTokenization) {
  const Rescorer rescorer = rescorerOver({});
  const auto withMark = rescorerIds("bad", true);
  const auto withoutMark = rescorerIds("bad", false);
  ASSERT_NE(withMark, withoutMark);

  // The term alone is explained: v = 0, o = -4 per token.
  auto frames = rescorerFrames(30);
  rescorerPlace(frames, withoutMark, 10);
  auto result = rescorer.compareCTC(rescorerCandidate("cog", "bad", withoutMark, 0.8, 1.2), frames, 0.08, 4.5f, 0.5);
  EXPECT_TRUE(result.shouldReplace);
  // The term scores 0 plus the boost of 4.5, which is unscaled because three tokens are the
  // reference length. The recognized word gets no boost.
  EXPECT_EQ(result.reason, "CTC-vs-CTC: 'bad'=4.50 > 'cog'=-4.00");
  EXPECT_EQ(result.replacement, "bad");
  EXPECT_EQ(result.effectiveBoost, 4.5f);
  EXPECT_EQ(result.rawOriginalCTCScore, -4.0f);

  result = rescorer.compareCTC(rescorerCandidate("co go", "bad", withoutMark, 0.8, 1.2, 2), frames, 0.08, 4.5f, 0.5);
  // Two words change the label of the reason but not the decision. The original still scores
  // -4.00, as scores are averaged over tokens and not summed.
  EXPECT_EQ(result.reason, "CTC-vs-CTC (multi-word): 'bad'=4.50 > 'co go'=-4.00");

  // Stored ids with the mark score -1 here; the plain encoding scores 0 and
  // wins, and its three tokens set the boost.
  result = rescorer.compareCTC(rescorerCandidate("cog", "bad", withMark, 0.8, 1.2), frames, 0.08, 4.5f, 0.5);
  EXPECT_EQ(result.rawVocabularyCTCScore, 0.0f);
  EXPECT_EQ(result.effectiveBoost, 4.5f);

  // Both tokenizations score 0: the stored four tokens set the boost.
  rescorerPlace(frames, withMark, 9);
  // Frame 9 supplies the mark in front of the letters already standing at 10 to 12. Before that,
  // one missing token of four cost -4 / 4 = -1.
  result = rescorer.compareCTC(rescorerCandidate("cog", "bad", withMark, 0.8, 1.2), frames, 0.08, 4.5f, 0.5);
  EXPECT_EQ(result.rawVocabularyCTCScore, 0.0f);
  // Four tokens give 4.5 * (1 + 0.3 * log2(4 / 3)), about 5.06, which tells the stored encoding
  // apart from the three-token one with 4.5.
  EXPECT_FLOAT_EQ(*result.effectiveBoost, 5.0603008f);

  // A tie keeps the words: boost 0 and the recognized words explained as well.
  auto tied = rescorerFrames(30);
  // Frame 4 is where the window opens: 0.8 s is frame 10, less the margin of 6. "cog" starts at
  // 12, so the two placements share no frame.
  rescorerPlace(tied, withoutMark, 4);
  rescorerPlace(tied, rescorerIds("cog", true), 12);
  result = rescorer.compareCTC(rescorerCandidate("Cog", "bad", withoutMark, 0.8, 1.2), tied, 0.08, 0.0f, 0.5);
  EXPECT_FALSE(result.shouldReplace);
  EXPECT_TRUE(result.comparisonWasPerformed);
  EXPECT_EQ(result.reason, "CTC-vs-CTC: 'bad'=0.00 <= 'Cog'=0.00");
  // The replacement takes its capital from "Cog" even though it was turned down, so the result
  // shows what would have been inserted.
  EXPECT_EQ(result.replacement, "Bad");

  const Rescorer without = rescorerOver({}, false);
  result = without.compareCTC(rescorerCandidate("cog", "bad", withoutMark, 0.8, 1.2), frames, 0.08, 4.5f, 0.5);
  EXPECT_FALSE(result.shouldReplace);
  // Marks the result as not compared, as opposed to compared and lost; recordEvidence turns this
  // into unavailableEvidence and not into a rejection.
  EXPECT_FALSE(result.comparisonWasPerformed);
  EXPECT_EQ(result.reason, "No tokenizer available");
  EXPECT_EQ(result.originalScore, kRescorerNegInf);
  EXPECT_EQ(result.boostedVocabScore, 0.0f);
  EXPECT_EQ(result.rawVocabularyCTCScore, 0.0f);
  EXPECT_EQ(result.effectiveBoost, std::nullopt);
  EXPECT_EQ(result.replacement, "bad");
}

// A capital at the start of the recognized word raises the first letter of the term, but a small
// one never lowers it: "orange" leaves "eBay" as it is. Raising the first letter can lengthen the
// text, since sharp s becomes "SS". An empty word or an empty term passes the term through.
TEST(VocabularyRescorerComparison, CapitalisationFollowsTheRecognizedWord) {
  const std::vector<std::array<std::string, 3>> rows{
      {"kubernetes", "Kubernetes", "Kubernetes"}, {"Orange", "ebay", "Ebay"}, {"orange", "eBay", "eBay"},
      {"Stra\u00DFe", "\u00DFtra\u00DFe", "SStra\u00DFe"}, {"", "abc", "abc"}, {"Orange", "", ""},
      {"\u00C9t\u00E9", "ecole", "Ecole"},
  };
  for (const auto& [from, to, expected] : rows) {
    EXPECT_EQ(Rescorer::transferCapitalization(from, to), expected) << from << " " << to;
  }
}

// --- Evidence and application ---

TEST(VocabularyRescorerEvidence, WordsLocatedInTheTranscript) {
  using Ranges = std::vector<std::optional<IntRange>>;
  struct LocateRow {
    std::string text;
    std::vector<std::string> words;
    Ranges expected;
  };
  // Ranges are half-open byte offsets, not characters: "é" takes two bytes, so "café" ends at 5.
  // The curly quote takes three, so "hi" sits at 7..<9, without its quotes. In "a b a" and "x - -"
  // neither word gets a range, not even the one that occurs once.
  const std::vector<LocateRow> rows{
      {"Hello, \u201Cworld\u201D!", {"Hello,", "\u201Cworld\u201D!"}, {IntRange{0, 5}, std::nullopt}},
      {"Say \u201Chi\u201D.", {"Say", "\u201Chi\u201D."}, {IntRange{0, 3}, IntRange{7, 9}}},
      {"a b a", {"a", "b"}, {std::nullopt, std::nullopt}},
      {"x - -", {"x", "-"}, {std::nullopt, std::nullopt}},
      {"we run cooper netties", {"we", "run", "cooper", "netties"},
       {IntRange{0, 2}, IntRange{3, 6}, IntRange{7, 13}, IntRange{14, 21}}},
      {"caf\u00E9 ok", {"caf\u00E9", "ok"}, {IntRange{0, 5}, IntRange{6, 8}}},
      {"a  b", {"a", ""}, {std::nullopt, std::nullopt}},
      {"(x) 5$", {"(x)", "5$"}, {std::nullopt, IntRange{4, 6}}},
  };
  for (const auto& row : rows) EXPECT_EQ(Rescorer::wordUTF8Ranges(row.text, row.words), row.expected) << row.text;

  // Forty dashes over sixty, then a word that is nowhere: no placement, and
  // the search stays quick.
  std::string dashes;
  // Trying each way to pick 40 dashes out of 60 would take about 4 * 10^15 attempts, so a plain
  // backtracking search would not finish.
  for (int i = 0; i < 60; ++i) dashes += "- ";
  std::vector<std::string> words(40, "-");
  words.push_back("x");
  // The one word that cannot be placed takes the range from all 41, including dashes that would
  // fit.
  EXPECT_EQ(Rescorer::wordUTF8Ranges(dashes, words), Ranges(41));
}

// Lets a test combine flags, scores and reason freely, even in ways the comparison itself would
// not produce. A missing raw score becomes minus infinity in the plain score fields, and the boost
// is stored without being added to them.
Rescorer::CTCMatchResult rescorerResult(bool performed, bool replace, std::optional<float> v, std::optional<float> o,
                                        std::optional<float> b, std::string reason) {
  Rescorer::CTCMatchResult result;
  result.comparisonWasPerformed = performed;
  result.shouldReplace = replace;
  result.rawVocabularyCTCScore = v;
  result.rawOriginalCTCScore = o;
  result.effectiveBoost = b;
  result.originalScore = o.value_or(kRescorerNegInf);
  result.boostedVocabScore = v.value_or(kRescorerNegInf);
  result.replacement = "Kubernetes";
  result.reason = std::move(reason);
  return result;
}

TEST(VocabularyRescorerEvidence, RecordsCarryRangesOutcomesAndReasons) {
  const std::string text = "we run cooper netties";
  const std::vector<std::string> words{"we", "run", "cooper", "netties"};
  Rescorer::EvidenceCollector collector{text, words, Rescorer::wordUTF8Ranges(text, words), {}};
  const auto passed = rescorerResult(true, true, -1.0f, -3.0f, 4.5f, "CTC-vs-CTC: 'x'=3.50 > 'y'=-3.00");

  auto candidate = rescorerCandidate("cooper netties", "Kubernetes", {1}, 0.5, 1.0, 2);
  // Points the candidate at "cooper netties" instead of the words 0 and 1 that the helper filled
  // in.
  candidate.spanIndices = {2, 3};
  // Without a collector nothing is recorded and no id is given out. With one, ids count from 0 and
  // match the position in candidates.
  EXPECT_EQ(Rescorer::recordEvidence(candidate, passed, nullptr), std::nullopt);
  EXPECT_EQ(Rescorer::recordEvidence(candidate, passed, &collector), 0);
  EXPECT_EQ(collector.candidates[0].wordRange, (IntRange{2, 4}));
  // Runs from the start of "cooper" at byte 7 to the end of "netties" at 21, including the space
  // between them.
  EXPECT_EQ(collector.candidates[0].baseTextUTF8Range, (IntRange{7, 21}));
  // This outcome is provisional: it says the comparison passed, and applyReplacements may still
  // change it to supersededByOverlap.
  EXPECT_EQ(collector.candidates[0].legacyOutcome, Rescorer::LegacyApplicationOutcome::applied);
  EXPECT_EQ(collector.candidates[0].reason, passed.reason);

  candidate.spanIndices = {1, 3};  // a gap
  EXPECT_EQ(Rescorer::recordEvidence(candidate, passed, &collector), 1);
  // Indices with a gap have no single range, so the record carries the empty range 0..<0 and no
  // byte range. The candidate is still recorded and uses up an id.
  EXPECT_EQ(collector.candidates[1].wordRange, (IntRange{0, 0}));
  EXPECT_EQ(collector.candidates[1].baseTextUTF8Range, std::nullopt);

  candidate.spanIndices = {2, 3};
  candidate.originalPhrase = "kuber netties";  // the text there reads otherwise
  Rescorer::recordEvidence(candidate, passed, &collector);
  // The word range depends on the indices alone and survives; the byte range also requires the
  // transcript to read like the phrase at that place.
  EXPECT_EQ(collector.candidates[2].wordRange, (IntRange{2, 4}));
  EXPECT_EQ(collector.candidates[2].baseTextUTF8Range, std::nullopt);

  Rescorer::EvidenceCollector inside{"caf\u00E9 ok", {"caf\u00E9"}, {IntRange{0, 4}}, {}};  // ends inside "é"
  candidate.originalPhrase = "caf";
  candidate.spanIndices = {0};
  Rescorer::recordEvidence(candidate, passed, &inside);
  // Byte 4 falls between the two bytes of the accented letter, so the range would cut a character
  // in half and is dropped.
  EXPECT_EQ(inside.candidates[0].baseTextUTF8Range, std::nullopt);

  struct ReasonRow {
    Rescorer::CTCMatchResult result;
    Rescorer::LegacyApplicationOutcome outcome;
    std::string reason;
  };
  // The two flags choose the outcome, while the reason depends on the scores too. When a raw score
  // is missing, a reason quoting infinite numbers is exchanged for a general sentence, but "No
  // tokenizer available" is kept because it already names the cause.
  const std::vector<ReasonRow> rows{
      {rescorerResult(true, false, std::nullopt, -3.2f, 4.5f, "CTC-vs-CTC: 'X'=-inf <= 'y'=-3.20"),
       Rescorer::LegacyApplicationOutcome::rejectedByComparison,
       "CTC comparison rejected: one or more finite diagnostic scores were unavailable"},
      {rescorerResult(true, true, -1.0f, std::nullopt, 4.5f, "CTC-vs-CTC: 'X'=3.50 > 'y'=-inf"),
       Rescorer::LegacyApplicationOutcome::applied,
       "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
      {rescorerResult(false, false, -1.0f, std::nullopt, std::nullopt, "No tokenizer available"),
       Rescorer::LegacyApplicationOutcome::unavailableEvidence, "No tokenizer available"},
      {rescorerResult(false, false, std::nullopt, std::nullopt, std::nullopt, "CTC-vs-CTC: 'X'=-inf <= 'y'=-inf"),
       Rescorer::LegacyApplicationOutcome::unavailableEvidence,
       "CTC comparison unavailable: required finite score evidence was missing"},
      {rescorerResult(true, false, -1.0f, 2.0f, 4.5f, "CTC-vs-CTC: 'X'=3.50 <= 'y'=3.50"),
       Rescorer::LegacyApplicationOutcome::rejectedByComparison, "CTC-vs-CTC: 'X'=3.50 <= 'y'=3.50"},
  };
  for (const auto& row : rows) {
    // A new collector per row keeps the record under test at index 0.
    Rescorer::EvidenceCollector fresh{text, words, collector.wordUTF8Ranges, {}};
    Rescorer::recordEvidence(candidate, row.result, &fresh);
    EXPECT_EQ(fresh.candidates[0].legacyOutcome, row.outcome) << row.result.reason;
    EXPECT_EQ(fresh.candidates[0].comparisonPassed, row.result.comparisonWasPerformed && row.result.shouldReplace);
    EXPECT_EQ(fresh.candidates[0].reason, row.reason);
  }
}

// Builds an already approved replacement. Similarity goes into both the candidate and the pending
// entry, just as termCentricRescore fills them.
Rescorer::PendingReplacement rescorerPending(float similarity, std::vector<std::int64_t> span, std::string term,
                                             std::optional<std::int64_t> id = std::nullopt) {
  Rescorer::PendingReplacement pending;
  pending.candidateID = id;
  pending.candidate.spanIndices = std::move(span);
  pending.candidate.spanLength = static_cast<std::int64_t>(pending.candidate.spanIndices.size());
  pending.candidate.similarity = similarity;
  // Copies the term, since it is moved into the result further down.
  pending.candidate.vocabTerm = term;
  pending.candidate.originalPhrase = "phrase";
  pending.result.shouldReplace = true;
  pending.result.replacement = std::move(term);
  pending.similarity = similarity;
  return pending;
}

TEST(VocabularyRescorerEvidence, BucketsOrderAndOverlap) {
  // Buckets are 0.05 wide and rounded to the nearest: 0.875 / 0.05 = 17.5 goes up to 18, while
  // 0.775 is stored as a float just below its decimal value and falls to 15. Both 0.86 and 0.84
  // land in 17, so a small difference in similarity does not outrank a shorter span.
  EXPECT_EQ(Rescorer::similarityBucket(0.875f), 18);
  EXPECT_EQ(Rescorer::similarityBucket(0.775f), 15);
  EXPECT_EQ(Rescorer::similarityBucket(0.86f), 17);
  EXPECT_EQ(Rescorer::similarityBucket(0.84f), 17);

  // Starts with no used words on each call, so one expectation cannot block spans in the next.
  const auto kept = [](std::vector<Rescorer::PendingReplacement> pending) {
    std::set<std::int64_t> used;
    std::vector<std::string> terms;
    for (const auto& replacement : Rescorer::selectNonOverlapping(std::move(pending), used)) {
      terms.push_back(replacement.candidate.vocabTerm);
    }
    return terms;
  };
  using Terms = std::vector<std::string>;
  // Same bucket: fewer words first.
  EXPECT_EQ(kept({rescorerPending(0.86f, {0, 1}, "two"), rescorerPending(0.84f, {1}, "one")}), Terms{"one"});
  // The higher bucket wins; then the higher similarity; identical keys keep pass order.
  EXPECT_EQ(kept({rescorerPending(0.80f, {0}, "low"), rescorerPending(0.90f, {0}, "high")}), Terms{"high"});
  // 0.81 and 0.82 share bucket 16 and cover one word each, so the plain similarity is what
  // decides.
  EXPECT_EQ(kept({rescorerPending(0.81f, {0}, "a"), rescorerPending(0.82f, {0}, "b")}), Terms{"b"});
  EXPECT_EQ(kept({rescorerPending(0.8f, {0}, "first"), rescorerPending(0.8f, {0}, "second")}), Terms{"first"});
  // The spans do not touch, so both stay; "a" comes back ahead of "c" although it was passed in
  // second.
  EXPECT_EQ(kept({rescorerPending(0.6f, {2}, "c"), rescorerPending(0.9f, {0}, "a")}), (Terms{"a", "c"}));
}

TEST(VocabularyRescorerEvidence, ApplicationRewritesWordsAndMarksOutcomes) {
  // Hands out a new copy for each scene, because applyReplacements edits the words it is given.
  const auto working = [] {
    return Rescorer::workingWords({{"we", 0, 0.1, std::nullopt}, {"kuber", 0.1, 0.2, std::nullopt},
                                   {"net", 0.2, 0.3, std::nullopt}, {"ties", 0.3, 0.4, std::nullopt},
                                   {"today", 0.4, 0.5, std::nullopt}});
  };
  auto words = working();
  std::set<std::int64_t> used;
  std::vector<Rescorer::RescoringResult> results;
  auto output = Rescorer::applyReplacements({rescorerPending(0.8f, {1, 2, 3}, "Kubernetes")}, words, used, results,
                                            nullptr);
  // Three words collapse into one, and the text is joined again with single spaces and no gap
  // where the other two stood.
  EXPECT_EQ(output.text, "we Kubernetes today");
  EXPECT_TRUE(output.wasModified);
  ASSERT_EQ(output.replacements.size(), 1u);
  EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
  EXPECT_TRUE(output.replacements[0].shouldReplace);
  // All words of the span are claimed, not just its first, so a later candidate touching any of
  // them is refused.
  EXPECT_EQ(used, (std::set<std::int64_t>{1, 2, 3}));

  words = working();
  used.clear();
  results.clear();
  output = Rescorer::applyReplacements({}, words, used, results, nullptr);
  // With nothing pending, the text is still rebuilt from the words, but it is reported as
  // unmodified.
  EXPECT_EQ(output, (Rescorer::RescoreOutput{"we kuber net ties today", {}, false}));

  Rescorer::EvidenceCollector collector;
  collector.candidates.resize(3);
  for (std::int64_t id = 0; id < 3; ++id) {
    collector.candidates[static_cast<std::size_t>(id)].candidateID = id;
    // Candidate 2 plays a rejected comparison. It is not passed in as pending, so its outcome must
    // come through untouched.
    collector.candidates[static_cast<std::size_t>(id)].comparisonPassed = id != 2;
    collector.candidates[static_cast<std::size_t>(id)].legacyOutcome =
        id != 2 ? Rescorer::LegacyApplicationOutcome::applied : Rescorer::LegacyApplicationOutcome::rejectedByComparison;
  }
  words = working();
  used.clear();
  results.clear();
  // "Nets" at 0.9 ranks above "Kubernetes" at 0.7 and takes word 2. "Kubernetes" needs words 1 and
  // 2 and is dropped as a whole, which leaves "kuber" as recognized.
  output = Rescorer::applyReplacements(
      {rescorerPending(0.7f, {1, 2}, "Kubernetes", 0), rescorerPending(0.9f, {2}, "Nets", 1)}, words, used, results,
      &collector);
  EXPECT_EQ(output.text, "we kuber Nets ties today");
  EXPECT_EQ(collector.candidates[0].legacyOutcome, Rescorer::LegacyApplicationOutcome::supersededByOverlap);
  EXPECT_EQ(collector.candidates[1].legacyOutcome, Rescorer::LegacyApplicationOutcome::applied);
  EXPECT_EQ(collector.candidates[2].legacyOutcome, Rescorer::LegacyApplicationOutcome::rejectedByComparison);
}

// Checks nothing itself: it reports the logger's subsystem and category of a newly built rescorer
// under fixed keys. No tokenizer is loaded, since the logger does not need one.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "VocabularyRescorer", answers) {
  const Rescorer rescorer = rescorerOver({}, false);
  answers.text("logger.subsystem", rescorer.logger.subsystem());
  answers.text("logger.category", rescorer.logger.category());
}

}  // namespace
}  // namespace sondrel
