// Shared vocabulary components used from many threads at once, and the beam
// search over frames shorter than the first, deep term indexes and frame
// times that fit no frame, for the sanitizer builds.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <thread>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/text/text.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/ctc_keyword_test_models.h"
#include "libs/sondrel/vocabulary/bk_tree.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"
#include "libs/sondrel/vocabulary/ctc_decoding.h"
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"
#include "libs/sondrel/vocabulary/vocabulary_boosting_session.h"

namespace sondrel {
namespace {

// Takes reference results on the main thread, then has eight threads repeat the same calls on the
// same objects. Exact float comparison is right here because identical input should give identical
// results.
TEST(VocabularyThreads, EightThreadsShareOneTokenizerAndOneSpotter) {
  const auto tokenizer = korvello::testing::blockingWait(
      [] { return CtcTokenizer::load(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE)); });
  const CtcKeywordSpotter spotter(CtcModels{}, 3);
  // Index 3 scores 0 in all twelve frames, while tokens 0 and 1 reach 0 only in frames 4 and 5.
  // The term {0, 1} therefore has one clear place to be found.
  CtcKeywordSpotter::LogProbs frames(12, {-9.0f, -9.0f, -9.0f, 0.0f});
  frames[4][0] = 0.0f;
  frames[5][1] = 0.0f;
  CustomVocabularyContext vocabulary;
  vocabulary.terms.emplace_back("term", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{0, 1});
  const auto expectedIds = tokenizer->encodeVariants("Hello World aa");
  const auto expectedSpot = spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, std::nullopt);
  // Must be an assertion that ends the test, because the threads read element 0 of these
  // detections.
  ASSERT_EQ(expectedSpot.detections.size(), 1u);
  const float expectedExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();

  // Each thread counts in its own element, so no lock is needed, and the totals are read only
  // after the joins. A vector of bool would pack neighbours into shared bytes and create a race in
  // the test itself.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        if (tokenizer->encodeVariants("Hello World aa") != expectedIds) ++mismatches[i];
        if (ContextBiasingConstants::defaultShortTermCbwTaperExponent() != expectedExponent) ++mismatches[i];
        const auto spot = spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, std::nullopt);
        // The size is tested first so that a missing detection counts as a mismatch instead of
        // being indexed.
        if (spot.detections.size() != 1 || spot.detections[0].startFrame != expectedSpot.detections[0].startFrame ||
            spot.detections[0].score != expectedSpot.detections[0].score) {
          ++mismatches[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// The first frame holds four scores, the next two only one and two, so a search that assumed the
// first frame's width would read past their ends.
TEST(VocabularyThreads, BeamSearchReadsShortFramesAsImpossibleWithoutReadingPastThem) {
  const TokenVocabulary vocabulary{{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}};
  // The best tokens are 2, then 0, then 1. The mark U+2581 starts a word, so the pieces join to "c
  // ab" with no space before the b.
  const std::vector<std::vector<float>> frames{{-20.0f, -20.0f, 0.0f, -20.0f}, {0.0f}, {-20.0f, 0.0f}};
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 4, 0.0f, 0.0f, 3, 3), "c ab");
}

// Building, copying, the wide search and destruction all have to cope with the full chain, so a
// version that recursed once per level could exhaust the stack.
TEST(VocabularyThreads, ATermIndexOfTermsOneEditApartBuildsWithoutDeepRecursion) {
#if defined(__SANITIZE_THREAD__)
  // One thread and no shared state: the thread sanitizer would spend twenty
  // seconds on the 5,000-deep chain and can see nothing that the main
  // build's run does not.
  GTEST_SKIP() << "single-threaded; the main build runs it";
#endif
  // 5,000 different single characters: every pair is one edit apart, so
  // each term lands under key 1 of the one before, a chain 5,000 deep.
  std::vector<CustomVocabularyTerm> terms;
  for (char32_t c = 0x4E00; terms.size() < 5000; ++c) terms.emplace_back(korvello::text::fromUtf32(std::u32string(1, c)));
  const BKTree tree(terms);
  EXPECT_EQ(tree.count(), 5000);
  // Radius 0 accepts only the exact character, the second one inserted.
  EXPECT_EQ(tree.search("\u4E01", 0).size(), 1u);
  // The copy is searched rather than the source, which shows that all levels were copied.
  const BKTree copy = tree;
  // The letter is not among the terms but is one substitution away from each, so radius 1 has to
  // return all 5,000.
  EXPECT_EQ(copy.search("y", 1).size(), 5000u);
}

// Feeds times whose division by the frame duration gives infinity, NaN or a value too large for an
// integer. Such a window must yield no scores and no replacement.
TEST(VocabularyThreads, FrameTimesThatCannotBeFramesLeaveTheWindowEmpty) {
  const auto tokenizer = korvello::testing::blockingWait(
      [] { return CtcTokenizer::load(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE)); });
  const VocabularyRescorer rescorer{AppLogger("VocabularyRescorer"),
                                    CtcKeywordSpotter(CtcModels{}, 40),
                                    {},
                                    tokenizer,
                                    false,
                                    false,
                                    std::nullopt,
                                    3,
                                    {true, 3, 1, 2.0f, 0.0f, 0.0f, true}};
  // Thirty frames of 0.08 seconds cover 2.4 seconds, so 0.1 to 0.5 would be an ordinary window if
  // the duration were valid. The equal scores favour no token.
  const VocabularyRescorer::LogProbs frames(30, std::vector<float>(41, 0.0f));
  VocabularyRescorer::CTCMatchCandidate candidate;
  candidate.originalPhrase = "cog";
  candidate.vocabTerm = "bad";
  candidate.vocabTokens = tokenizer->encode("bad");
  candidate.spanLength = 1;
  candidate.spanIndices = {0};
  struct UnframedRow {
    double start;
    double end;
    double frameDuration;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In order: zero duration, NaN start, NaN end, a span wholly beyond the frames, and one that
  // covers them all.
  for (const UnframedRow& row : {UnframedRow{0.1, 0.5, 0.0}, UnframedRow{nan, 0.5, 0.08}, UnframedRow{0.1, nan, 0.08},
                                 UnframedRow{1e300, 2e300, 0.08}, UnframedRow{-1e300, 1e300, 0.08}}) {
    candidate.spanStartTime = row.start;
    candidate.spanEndTime = row.end;
    const auto result = rescorer.compareCTC(candidate, frames, row.frameDuration, 4.5f, 0.5);
    // Exact comparison works because the value is the same literal, never computed.
    if (row.start == -1e300) {
      // Clamped to all frames rather than converted out of range.
      EXPECT_TRUE(result.rawVocabularyCTCScore.has_value());
      continue;
    }
    EXPECT_FALSE(result.shouldReplace) << row.start << " " << row.frameDuration;
    // An absent score differs from a poor one: nothing was measured, so both must be empty.
    EXPECT_EQ(result.rawVocabularyCTCScore, std::nullopt);
    EXPECT_EQ(result.rawOriginalCTCScore, std::nullopt);
  }
  // The zero duration must be tolerated by the token-based entry points too: the transcript comes
  // back unchanged and no candidate is listed.
  const std::vector<TokenTiming> tokens{{"\u2581cog", 0, 0.1, 0.5, 1.0f}};
  EXPECT_EQ(rescorer.ctcTokenRescore("cog", tokens, frames, 0.0, 4.5f, 0.5, 0.5f),
            (VocabularyRescorer::RescoreOutput{"cog", {}, false}));
  EXPECT_TRUE(rescorer.ctcTokenEvaluateCandidates("cog", tokens, frames, 0.0, 4.5f, 0.5, 0.5f).candidates.empty());
}

// Runs one rescoring alone as the reference, then four at once on the same session. The reference
// has to contain a real replacement, or equal outputs would prove little.
TEST(VocabularyThreads, ConcurrentRescoringOnOneSessionEqualsOneCallAlone) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-boosting-threads");
  // Set up before the default cache directory is looked up, so that the files below are meant for
  // the scratch folder; it has to outlive the session's work.
  const testing::ApplicationSupportOverride support(std::filesystem::path(scratch.path()));
  const auto modelFolder = testing::ctcKeywordModelFolder(KORVELLO_CTC_KEYWORD_MODELS, CtcModelVariant::ctc110m);
  const auto cache = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
  // Copying a file doesn't create missing parent folders.
  std::filesystem::create_directories(cache);
  std::filesystem::copy_file(modelFolder / "tokenizer.json", cache / "tokenizer.json");
  const CtcModels models = korvello::testing::blockingWait(
      [&] { return CtcModels::loadDirect(modelFolder, CtcModelVariant::ctc110m); });
  const auto tokenizer = korvello::testing::blockingWait([&] { return CtcTokenizer::load(modelFolder); });
  CustomVocabularyContext vocabulary;
  vocabulary.terms.emplace_back("Kubernetes", std::nullopt, std::nullopt, std::nullopt, tokenizer->encode("Kubernetes"));
  const auto session =
      korvello::testing::blockingWait([&] { return VocabularyBoostingSession::create(vocabulary, models); });

  std::map<std::int64_t, std::int64_t> coded;
  const auto ids = tokenizer->encode("Kubernetes");
  // Places the term's token ids at consecutive positions from 20 on, so the audio carries the term
  // that the transcript misspells.
  for (std::size_t k = 0; k < ids.size(); ++k) coded[20 + static_cast<std::int64_t>(k)] = ids[k];
  const std::vector<float> audio = testing::ctcCodedAudio(240000, coded);
  std::vector<TokenTiming> tokens;
  const std::vector<std::string> words{"we", "run", "cooper", "netties", "today"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words last half a second each without gaps: "cooper" runs from 1.5 to 2.0 and "netties" from
    // 2.0 to 2.5, which makes them a contiguous two-word span.
    tokens.push_back({"\u2581" + words[i], 0, 0.5 + 0.5 * static_cast<double>(i), 1.0 + 0.5 * static_cast<double>(i), 1});
  }
  const auto alone = korvello::testing::blockingWait([&] { return session.rescore("we run cooper netties today", tokens, audio); });
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->text, "we run Kubernetes today");

  // Sized before the threads start, so each writes its own element and nothing reallocates.
  std::vector<std::optional<VocabularyRescorer::RescoreOutput>> outputs(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([&, i] {
      outputs[i] = korvello::testing::blockingWait(
          [&] { return session.rescore("we run cooper netties today", tokens, audio); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& output : outputs) EXPECT_EQ(output, alone);
}

}  // namespace
}  // namespace sondrel
