/*
 * Runs whole boosting sessions on small fixture models and checks the text, the log and the
 * evidence behind each decision. Helpers build matching inputs: timings that give each word half a
 * second, and audio that carries a term's token IDs in chosen frames. The fixture redirects the
 * application support folder to a scratch directory and puts a tokenizer there, which must happen
 * before a session is created. The environment presets are read once per process, so they are
 * tested in child processes.
 */
#include "libs/sondrel/vocabulary/vocabulary_boosting_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/ctc_keyword_test_models.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

using korvello::testing::blockingWait;
using SessionOutput = std::optional<VocabularyRescorer::RescoreOutput>;
constexpr std::size_t kSessionSamples = 240000;  // 15 s, 188 frames of 1277 samples

std::filesystem::path sessionModelFolder() {
  return testing::ctcKeywordModelFolder(KORVELLO_CTC_KEYWORD_MODELS, CtcModelVariant::ctc110m);
}

// Loaded at first use and shared by the tests. A test that needs other models changes a copy.
const CtcModels& sessionModels() {
  static const CtcModels models =
      blockingWait([] { return CtcModels::loadDirect(sessionModelFolder(), CtcModelVariant::ctc110m); });
  return models;
}

// Uses the same "tokenizer.json" that the fixture copies into the cache, so IDs made here agree
// with those of the session's own tokenizer.
std::vector<std::int64_t> sessionIds(std::string_view text) {
  static const auto tokenizer = blockingWait([] { return CtcTokenizer::load(sessionModelFolder()); });
  return tokenizer->encode(text);
}

CustomVocabularyContext sessionVocabulary(std::vector<std::string> texts) {
  CustomVocabularyContext vocabulary;
  for (auto& text : texts) {
    // The IDs are taken before the text is moved into the term on the next line.
    auto ids = sessionIds(text);
    vocabulary.terms.emplace_back(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
  }
  return vocabulary;
}

// The words of `text`, each one token of 0.5 s from 0.5 s on.
std::vector<TokenTiming> sessionTimings(std::string_view text) {
  std::vector<TokenTiming> tokens;
  std::size_t start = 0;
  double at = 0.5;
  while (start < text.size()) {
    // Without a further space, find returns npos and min cuts it to the text's end; start then
    // passes the size and the loop stops. "we run" gives tokens at 0.5 to 1.0 s and 1.0 to 1.5 s.
    // Words must be separated by single spaces, or an empty word would take a time slot.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    // The leading mark makes each token begin a new word, as isWordBoundary tests it.
    tokens.push_back({"\u2581" + std::string(text.substr(start, end - start)), 0, at, at + 0.5, 1.0f});
    at += 0.5;
    start = end + 1;
  }
  return tokens;
}

// `term` coded from just after the start of word `word` of the timings
// above; eleven frames (0.88 s) stay inside two words.
std::vector<float> sessionAudio(std::string_view term, std::size_t word) {
  std::map<std::int64_t, std::int64_t> frames;
  // Rounds up so that the first coded frame starts inside the word. For word 2, which starts at
  // 1.5 s, 1.55 * 16000 / 1277 is 19.4, so frame 20 is used, starting at about 1.6 s. Eleven
  // frames from there end at about 2.47 s, before word 3 ends at 2.5 s.
  const auto first = static_cast<std::int64_t>(std::ceil((0.55 + 0.5 * static_cast<double>(word)) * 16000 / 1277.0));
  const auto ids = sessionIds(term);
  // One token per frame, in consecutive frames without gaps.
  for (std::size_t k = 0; k < ids.size(); ++k) frames[first + static_cast<std::int64_t>(k)] = ids[k];
  return testing::ctcCodedAudio(kSessionSamples, frames);
}

class VocabularyBoostingSessionTest : public ::testing::Test {
protected:
  // The cache folder is looked up in the body, after the override is in place, so it lies in the
  // scratch directory. The tokenizer has to be copied there because create reads it from the
  // cache, although the models are loaded from their own folder.
  VocabularyBoostingSessionTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-boosting")),
        support_(std::filesystem::path(scratch_.path())) {
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(sessionModelFolder() / "tokenizer.json", folder / "tokenizer.json");
  }

  // Both arguments of create are copies, so the shared models stay as they are for the next test.
  static VocabularyBoostingSession created(CustomVocabularyContext vocabulary, CtcModels models = sessionModels()) {
    return blockingWait([&] { return VocabularyBoostingSession::create(vocabulary, models); });
  }

  static SessionOutput rescored(const VocabularyBoostingSession& session, const std::string& text,
                                std::vector<float> audio) {
    return blockingWait([&] { return session.rescore(text, sessionTimings(text), audio); });
  }

  // The session's own steps with evidence in place of the rewrite.
  static VocabularyRescorer::CandidateEvidenceOutput evidenceOf(const VocabularyBoostingSession& session,
                                                                const std::string& text, std::vector<float> audio) {
    const auto spotted = blockingWait(
        [&] { return session.spotter().spotKeywordsWithLogProbs(audio, session.vocabulary(), std::nullopt); });
    // The literals repeat what rescore would pass for a small vocabulary: weight 4.5 from the size
    // configuration and a margin of 0.5 s, with a floor of 0.52. They have to follow the session
    // when its values change, or the evidence would describe another run.
    return session.rescorer().ctcTokenEvaluateCandidates(text, sessionTimings(text), spotted.logProbs,
                                                         spotted.frameDuration, 4.5f, 0.5, 0.52f);
  }

  // Members are built in this order and destroyed in reverse, so the override gets an existing
  // folder and is gone before the directory's owner is.
  korvello::PrivateScratchDirectory scratch_;
  testing::ApplicationSupportOverride support_;
};

TEST_F(VocabularyBoostingSessionTest, TheSpotterRescuesASplitTerm) {
  const VocabularyBoostingSession session = created(sessionVocabulary({"Kubernetes"}));
  // The blank equals the number of entries in the fixture's vocabulary, 40.
  EXPECT_EQ(session.spotter().blankId(), 40);
  EXPECT_EQ(session.vocabSizeConfig(), (ContextBiasingConstants::VocabSizeConfig{0.5f, 4.5f}));
  const auto audio = sessionAudio("Kubernetes", 2);
  const std::string text = "we run cooper netties today";

  testing::LogCapture log;
  const SessionOutput output = rescored(session, text, audio);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->text, "we run Kubernetes today");
  EXPECT_EQ(log.lines("VocabBoosting"), (std::vector<std::string>{"INFO Vocabulary rescoring applied 1 replacement(s)",
                                                                   "DEBUG   'cooper netties' \u2192 'Kubernetes'"}));

  const auto evidence = evidenceOf(session, text, audio);
  ASSERT_EQ(evidence.candidates.size(), 1u);
  const auto& record = evidence.candidates[0];
  EXPECT_EQ(record.origin, VocabularyRescorer::CandidateOrigin::spotterRescue);
  EXPECT_EQ(record.legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::applied);
  // Words 2 and 3 as a half-open range. In bytes, "we run " takes 7 and "cooper netties" 14, hence
  // 7 to 21.
  EXPECT_EQ(record.wordRange, (IntRange{2, 4}));
  EXPECT_EQ(record.baseTextUTF8Range, (IntRange{7, 21}));
  // The phrase is measured with its space here: 7 edits over 14 characters give 0.5, while the
  // glued form has 6 over 13, about 0.54.
  EXPECT_FLOAT_EQ(record.similarity, 0.5f);
}

TEST_F(VocabularyBoostingSessionTest, OverlappingCandidatesLeaveOneReplacement) {
  const VocabularyBoostingSession session = created(sessionVocabulary({"Kubernetes"}));
  const auto audio = sessionAudio("Kubernetes", 2);
  const std::string text = "we run kuber netties today";
  const SessionOutput output = rescored(session, text, audio);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->text, "we run Kubernetes today");

  const auto evidence = evidenceOf(session, text, audio);
  struct EvidenceRow {
    std::string phrase;
    VocabularyRescorer::CandidateOrigin origin;
    std::int64_t bucket;
    VocabularyRescorer::LegacyApplicationOutcome outcome;
  };
  using Origin = VocabularyRescorer::CandidateOrigin;
  using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
  // The buckets are similarity / 0.05, rounded. The term-centric rows fit the glued words:
  // "runkubernetties" is 5 edits over 15, 0.667, bucket 13; "kubernetties" is 2 over 12, 0.833,
  // bucket 17. The rescue row keeps the space: 3 over 13, 0.769, bucket 15. All three share words,
  // so just the highest bucket is applied.
  const std::vector<EvidenceRow> expected{
      {"run kuber netties", Origin::termCentricSingleWord, 13, Outcome::supersededByOverlap},
      {"kuber netties", Origin::termCentricSingleWord, 17, Outcome::applied},
      {"kuber netties", Origin::spotterRescue, 15, Outcome::supersededByOverlap},
  };
  // Stops the test on a wrong count, since the loop below indexes the candidates by the expected
  // rows.
  ASSERT_EQ(evidence.candidates.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const auto& record = evidence.candidates[k];
    EXPECT_EQ(record.basePhrase, expected[k].phrase) << k;
    EXPECT_EQ(record.origin, expected[k].origin) << k;
    EXPECT_EQ(VocabularyRescorer::similarityBucket(record.similarity), expected[k].bucket) << k;
    EXPECT_EQ(record.legacyOutcome, expected[k].outcome) << k;
  }
}

TEST_F(VocabularyBoostingSessionTest, ReturnsNothingWhenNothingChanges) {
  const VocabularyBoostingSession session = created(sessionVocabulary({"Kubernetes"}));
  const auto audio = sessionAudio("Kubernetes", 2);
  {
    testing::LogCapture log;
    // An unchanged prediction count shows that empty timings or empty audio return before a model
    // runs, not merely that the result is empty.
    const std::int64_t before = korvello::MLModel::TEST_predictionCount();
    EXPECT_EQ(blockingWait([&] { return session.rescore("we run", {}, audio); }), std::nullopt);
    EXPECT_EQ(blockingWait([&] { return session.rescore("we run", sessionTimings("we run"), {}); }), std::nullopt);
    EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), before);
    EXPECT_TRUE(log.lines("VocabBoosting").empty());
  }
  // Here the models do run: first the audio holds another word and the text nothing like the term,
  // then the vocabulary has no terms.
  EXPECT_EQ(rescored(session, "we run today", sessionAudio("hello", 1)), std::nullopt);
  EXPECT_EQ(rescored(created(sessionVocabulary({})), "we run cooper netties today", audio), std::nullopt);

  // A copy, so replacing the encoder leaves the shared models intact for other tests.
  CtcModels failing = sessionModels();
  failing.encoder = korvello::MLModel::load(testing::ctcKeywordVariantBundle(KORVELLO_CTC_KEYWORD_MODELS,
                                                                             "EncoderNoCtcOutput"));
  const VocabularyBoostingSession broken = created(sessionVocabulary({"Kubernetes"}), failing);
  testing::LogCapture log;
  EXPECT_EQ(rescored(broken, "we run cooper netties today", audio), std::nullopt);
  const auto lines = log.lines("VocabBoosting");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN Vocabulary rescoring failed: ")) << lines[0];
  // The line must be longer than its prefix, so the error's own message has to be in it.
  EXPECT_GT(lines[0].size(), std::string("WARN Vocabulary rescoring failed: ").size());
}

TEST_F(VocabularyBoostingSessionTest, TheSimilarityFloorFollowsTheVocabularySize) {
  // "kubernxxxxx" is 6/11 ≈ 0.545 like "kubernetes": above 0.52, below 0.55.
  std::vector<std::string> terms{"Kubernetes"};
  // Nine fillers, "a" to "i", bring the count to ten; "fillerj" below makes eleven. Text and audio
  // stay the same, so the changed result comes from the vocabulary's size.
  for (char c = 'a'; c < 'j'; ++c) terms.push_back(std::string("filler") + c);
  const auto audio = sessionAudio("Kubernetes", 2);
  const SessionOutput ten = rescored(created(sessionVocabulary(terms)), "we run kubernxxxxx today", audio);
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->text, "we run Kubernetes today");
  terms.push_back("fillerj");
  const VocabularyBoostingSession eleven = created(sessionVocabulary(terms));
  EXPECT_EQ(eleven.vocabSizeConfig().minSimilarity, 0.55f);
  EXPECT_EQ(rescored(eleven, "we run kubernxxxxx today", audio), std::nullopt);
}

TEST_F(VocabularyBoostingSessionTest, CreationTakesTheBlankFromTheVocabularyAndTheTokenizerFromTheCache) {
  CtcModels wide;
  auto entries = std::make_shared<TokenVocabulary>();
  for (std::int64_t id = 0; id < 1024; ++id) (*entries)[id] = "t" + std::to_string(id);
  wide.vocabulary = entries;
  // Creation needs no loaded encoder here: setting the vocabulary is enough to derive the blank.
  EXPECT_EQ(created(CustomVocabularyContext{}, wide).spotter().blankId(), 1024);

  // Models whose own folder has "tokenizer.json", an empty cache folder.
  const testing::ApplicationSupportOverride empty(std::filesystem::path(scratch_.path()) / "elsewhere");
  try {
    // The terms are encoded with the tokenizer from the model folder, so the error can come only
    // from create looking in the cache.
    created(sessionVocabulary({"Kubernetes"}));
    ADD_FAILURE() << "created with the models' own tokenizer";
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
  }
}

// The initializer of this variable registers the scenario at program start, so that a child
// process can be asked for it by name.
const bool kSessionChildScenarios = testing::serveChildScenarios({
    {"session-itn-config",
     [] {
       // Must be a copy: the function returns a reference to one static object, and comparing that
       // with itself would prove nothing.
       const VocabularyRescorer::Config first = VocabularyBoostingSession::itnDefaultConfig();
       ::setenv("VOSKEL_CBW_TAPER_PIVOT", "9", 1);
       const bool kept = VocabularyBoostingSession::itnDefaultConfig() == first;
       // Nine significant digits identify a float exactly, so 0.3f prints as 0.300000012. The last
       // number is 1 when the later change of the environment had no effect.
       std::printf("%d %lld %.9g %.9g %.9g %.9g %d %d", first.useAdaptiveThresholds ? 1 : 0,
                   static_cast<long long>(first.shortTermCbwTaperPivot), first.shortTermCbwTaperExponent,
                   first.spotterRescueMinSimilarity, first.spotterRescueMultiWordMinSimilarity,
                   static_cast<double>(first.referenceTokenCount), first.spotterRescueEnabled ? 1 : 0, kept ? 1 : 0);
     }},
});

TEST(VocabularyBoostingSessionConfig, ItnPresetReadsThreeSwitchesOnce) {
  testing::ChildOptions options;
  // Both similarity variables are set to 0.9, yet 0.3 and 0.5 are expected, because the preset
  // does not read them; "no" turns the rescue off.
  options.environment = {{"VOSKEL_CBW_TAPER_PIVOT", "4"}, {"VOSKEL_CBW_TAPER_EXP", "1.5"},
                         {"VOSKEL_SPOTTER_MIN_SIM", "0.9"}, {"VOSKEL_SPOTTER_MIN_SIM_MULTI", "0.9"},
                         {"VOSKEL_SPOTTER_RESCUE", "no"}};
  EXPECT_EQ(testing::runChildScenario("session-itn-config", options).standardOutput, "1 4 1.5 0.300000012 0.5 3 0 1");
  testing::ChildOptions plain;
  // Clears the three variables the preset reads, so that the settings of the machine cannot change
  // the expected defaults: pivot 1, exponent 2, rescue on.
  plain.unsetEnvironment = {"VOSKEL_CBW_TAPER_PIVOT", "VOSKEL_CBW_TAPER_EXP", "VOSKEL_SPOTTER_RESCUE"};
  EXPECT_EQ(testing::runChildScenario("session-itn-config", plain).standardOutput, "1 1 2 0.300000012 0.5 3 1 1");
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "VocabularyBoostingSession", answers) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-boosting-probe");
  const testing::ApplicationSupportOverride support(std::filesystem::path(scratch.path()));
  const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE) / "tokenizer.json",
                             folder / "tokenizer.json");
  // Even with empty models and no terms, create loads a tokenizer, which is why one was copied
  // into the cache above.
  const auto session = blockingWait([] { return VocabularyBoostingSession::create({}, CtcModels{}); });
  answers.text("logger.subsystem", session.logger().subsystem());
  answers.text("logger.category", session.logger().category());
}

}  // namespace
}  // namespace sondrel
