/*
 * Fixes which detections CanaryKeywordBooster::boost writes into a transcript, and where. Most
 * tests swap the acoustic spotter for one that returns scripted detections, so terms, scores and
 * times are exact inputs and the audio counts only through its length. The last test instead loads
 * model files from a prepared cache and follows the whole path from coded audio to corrected text.
 */
#include "libs/sondrel/engines/canary/canary_keyword_booster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/ctc_keyword_test_models.h"
#include "libs/sondrel/vocabulary/string_similarity.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;
using BoostResult = CanaryKeywordBooster::Result;

fs::path boosterCtcFolder() { return testing::ctcKeywordModelFolder(KORVELLO_CTC_KEYWORD_MODELS, CtcModelVariant::ctc110m); }

const std::shared_ptr<const CtcTokenizer>& boosterTokenizer() {
  // Loaded once, on first use, and shared by the tests, since reading the tokenizer again for each
  // case would gain nothing.
  static const auto tokenizer = blockingWait([] { return CtcTokenizer::load(boosterCtcFolder()); });
  return tokenizer;
}

struct BoosterScriptedDetection {
  std::string term;
  float score;
  double startTime;
};

// Answers every pass with the scripted detections and keeps the vocabulary it was given.
class BoosterScriptedSpotter : public KeywordSpotting {
public:
  explicit BoosterScriptedSpotter(std::vector<BoosterScriptedDetection> detections) : detections_(std::move(detections)) {}

  korvello::Task<CtcSpotKeywordsResult> spotKeywordsWithLogProbs(std::vector<float>,
                                                                 CustomVocabularyContext customVocabulary,
                                                                 std::optional<float>) const override {
    // Stored so a test can see the terms as boost() passed them on, with their token ids filled
    // in. The member is mutable because this override is const.
    received_ = customVocabulary;
    CtcSpotKeywordsResult result;
    // The requested minimum score is ignored on purpose: detections below it and with a NaN score
    // reach boost(), whose own filter is then what the test exercises.
    for (const auto& d : detections_) {
      // The three zeros fill fields that boost() does not read; it uses the term, the score and
      // the start time.
      result.detections.push_back({CustomVocabularyTerm(d.term), d.score, 0, 0, 0, d.startTime, d.startTime + 0.5});
    }
    co_return result;
  }

  mutable CustomVocabularyContext received_;  // test only: one pass at a time

private:
  std::vector<BoosterScriptedDetection> detections_;
};

// Runs one boost over silent audio with a minimum score of -5, a minimum similarity of 0.6 and an
// insertion floor of -3. The default 128000 samples are 8 s at 16 kHz, which is the length the
// start times in the cases are measured against.
BoostResult boosted(const std::string& transcript, std::vector<BoosterScriptedDetection> detections,
                    std::size_t samples = 128000, bool insertOnMiss = true, float maxSimilarity = 0.97f) {
  const CanaryKeywordBooster booster{std::make_shared<BoosterScriptedSpotter>(std::move(detections)),
                                    boosterTokenizer(), -5.0f, 0.6f, maxSimilarity, insertOnMiss, -3.0f};
  return blockingWait([&]() -> Task<BoostResult> {
    co_return co_await booster.boost(transcript, std::vector<float>(samples), CustomVocabularyContext{});
  });
}

TEST(CanaryKeywordBoosterTest, DetectionsChooseWhatIsWrittenAndWhere) {
  // Ten words over 8 s make positions easy to follow: a start at 2 s gives 2.5, rounded to 3, and
  // a start at 6 s gives 7.5, rounded to 8, so the term lands after "eight".
  const std::string ten = "one two three four five six seven eight nine ten";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct BoosterCase {
    const char* name;
    std::string transcript;
    std::vector<BoosterScriptedDetection> detections;
    BoostResult result;
  };
  // Expected results list the text, the detected terms and the applied terms. A term can be
  // detected without being applied, as when it is already present or scores -4, under the floor of
  // -3. A start at 20 s is clamped to the end of the audio. In the "York" case the three-word term
  // goes first despite its lower score, and the single word is then found present.
  const std::vector<BoosterCase> cases = {
      {"no detection at or above the score keeps the text as it came", "  deploy  it ",
       {{"Kubernetes", -5.5f, 1.0}, {"Helm", nan, 1.0}}, {"  deploy  it ", {}, {}}},
      {"a term present in another case is detected, not applied; spacing re-joined", "  deploy   KUBERNETES now ",
       {{"Kubernetes", -1.0f, 1.0}}, {"deploy KUBERNETES now", {"Kubernetes"}, {}}},
      {"a similar word is replaced", "deploy kubernetis now", {{"Kubernetes", -1.0f, 1.0}},
       {"deploy Kubernetes now", {"Kubernetes"}, {"Kubernetes"}}},
      {"2.5 rounds to 3: inserted before the fourth word", ten, {{"Zyx", -1.0f, 2.0}},
       {"one two three Zyx four five six seven eight nine ten", {"Zyx"}, {"Zyx"}}},
      {"equal scores keep the first detection's time", ten, {{"Zyx", -1.0f, 2.0}, {"Zyx", -1.0f, 6.0}},
       {"one two three Zyx four five six seven eight nine ten", {"Zyx"}, {"Zyx"}}},
      {"a higher score takes over with its time", ten, {{"Zyx", -2.0f, 2.0}, {"Zyx", -1.0f, 6.0}},
       {"one two three four five six seven eight Zyx nine ten", {"Zyx"}, {"Zyx"}}},
      {"terms differing only in case share the best one's entry", ten, {{"zyx", -2.0f, 0.0}, {"ZYX", -1.0f, 0.0}},
       {"ZYX one two three four five six seven eight nine ten", {"ZYX"}, {"ZYX"}}},
      {"after the end of the audio: at the end", "one two", {{"Zyx", -1.0f, 20.0}}, {"one two Zyx", {"Zyx"}, {"Zyx"}}},
      {"below the insertion floor: dropped", "one two", {{"Zyx", -4.0f, 0.0}}, {"one two", {"Zyx"}, {}}},
      {"an empty transcript never receives an insertion", "", {{"Zyx", -1.0f, 0.0}}, {"", {"Zyx"}, {}}},
      {"longer terms first: the contained one is then present", "we visited new yorc city today",
       {{"York", -0.5f, 1.0}, {"New York City", -2.0f, 1.0}},
       {"we visited New York City today", {"New York City", "York"}, {"New York City"}}},
      {"a term inside a longer word is not present", "we are planning the launch", {{"Ann", -1.0f, 0.0}},
       {"Ann we are planning the launch", {"Ann"}, {"Ann"}}},
      {"a term beside punctuation is present", "thanks ann, see you", {{"Ann", -1.0f, 0.0}},
       {"thanks ann, see you", {"Ann"}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boosted(c.transcript, c.detections), c.result) << c.name;
  }
}

TEST(CanaryKeywordBoosterTest, ASimilarityAtTheCeilingIsInsertedNotReplaced) {
  // Computed with the same function boost() uses, so the window "cut" hits the ceiling exactly and
  // tests that the upper bound is exclusive.
  const float ceiling = normalizedSimilarity("cut", "cat");
  // Refused as a replacement, the term is inserted instead; its start at 0 s puts it before the
  // first word, and "cut" stays.
  EXPECT_EQ(boosted("a cut here", {{"Cat", -1.0f, 0.0}}, 128000, true, ceiling),
            (BoostResult{"Cat a cut here", {"Cat"}, {"Cat"}}));
  // With insertion off as well, the text is unchanged although the term is still listed as
  // detected.
  EXPECT_EQ(boosted("a cut here", {{"Cat", -1.0f, 0.0}}, 128000, false, ceiling),
            (BoostResult{"a cut here", {"Cat"}, {}}));
  // The ordinary ceiling lets the same pair through, which shows that the ceiling alone blocked
  // the replacement above.
  EXPECT_EQ(boosted("a cut here", {{"Cat", -1.0f, 0.0}}, 128000, false, 0.97f),
            (BoostResult{"a Cat here", {"Cat"}, {"Cat"}}));
}

TEST(CanaryKeywordBoosterTest, TermsWithoutCtcIdsAreEncodedAndTheRestKept) {
  // Scripted with no detections: only the vocabulary that reaches the spotter matters here.
  auto spotter = std::make_shared<BoosterScriptedSpotter>(std::vector<BoosterScriptedDetection>{});
  const CanaryKeywordBooster booster{spotter, boosterTokenizer(), -5.0f, 0.6f, 0.97f, false, -3.0f};
  CustomVocabularyContext vocabulary;
  vocabulary.alpha = 0.9f;
  vocabulary.terms = {CustomVocabularyTerm("Kubernetes"),
                      CustomVocabularyTerm("Helm", 2.0f, std::nullopt, std::nullopt, std::vector<std::int64_t>{5})};
  // The audio is empty too, so this also passes through the lower bound that boost() puts on the
  // duration.
  blockingWait([&]() -> Task<BoostResult> { co_return co_await booster.boost("x", {}, vocabulary); });
  ASSERT_EQ(spotter->received_.terms.size(), 2u);
  // The term without ids receives the tokenizer's encoding, while the one that came with {5} keeps
  // it along with its weight. Context settings such as alpha must pass through unchanged.
  EXPECT_EQ(spotter->received_.terms[0].ctcTokenIds, boosterTokenizer()->encode("Kubernetes"));
  EXPECT_EQ(spotter->received_.terms[1].ctcTokenIds, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(spotter->received_.terms[1].weight, 2.0f);
  EXPECT_EQ(spotter->received_.alpha, 0.9f);
}

TEST(CanaryKeywordBoosterTest, LoadsTheCachedCtcModelsOfflineAndBoostsCodedAudio) {
  const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-canary-boost");
  // Must exist before the cache directory is asked for, so that the path leads into the scratch
  // directory.
  const testing::ApplicationSupportOverride support{fs::path(scratch.path())};
  const fs::path cache = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
  // Only the parent is created; the recursive copy then makes the cache folder itself.
  fs::create_directories(cache.parent_path());
  fs::copy(boosterCtcFolder(), cache, fs::copy_options::recursive);
  // Switched on before loading, so load() has to find the copied models instead of downloading
  // them, and switched off again straight after.
  ModelHub::setOfflineMode(true);
  const auto booster = blockingWait(
      []() -> Task<CanaryKeywordBooster> { co_return co_await CanaryKeywordBooster::load(-10.0f, 0.6f, false, -5.0f); });
  ModelHub::setOfflineMode(false);
  EXPECT_EQ(booster.maxSimilarity, 0.97f);

  std::map<std::int64_t, std::int64_t> frames;
  const auto ids = boosterTokenizer()->encode("Kubernetes");
  // Places the term's tokens on consecutive frames from frame 20 on: the first id at 20, the
  // second at 21, and so forth.
  for (std::size_t k = 0; k < ids.size(); ++k) frames[20 + static_cast<std::int64_t>(k)] = ids[k];
  CustomVocabularyContext vocabulary;
  vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
  const BoostResult result = blockingWait([&]() -> Task<BoostResult> {
    co_return co_await booster.boost("deploy kubernetis now", testing::ctcCodedAudio(240000, frames), vocabulary);
  });
  // Insertion is off in this booster, so the term can only have come in by replacing "kubernetis".
  EXPECT_EQ(result, (BoostResult{"deploy Kubernetes now", {"Kubernetes"}, {"Kubernetes"}}));
}

}  // namespace
}  // namespace sondrel
