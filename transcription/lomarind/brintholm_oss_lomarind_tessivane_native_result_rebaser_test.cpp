// The fragment rebaser: a 10 s fragment from 20 s (frames 320,000-480,000),
// clipping and dropping at its end, the failures, and the validation of
// stored payloads, seeded random rebased results among them.
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_native_result_rebaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>

#include "core/json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "libs/lomarind/models/transcription_result_json.h"

namespace korvello {
namespace {

using Rebaser = BrintholmOSSLomarindTessivaneNativeResultRebaser;
using lomarind::TranscriptionResult;
using lomarind::TranscriptionSegment;
using lomarind::WordTiming;
using RebaseResults = std::vector<std::shared_ptr<TranscriptionResult>>;
using RebaseCase = FullAudioProgressiveRecognitionError::Case;

const std::vector<float> kTenSecondSamples(160000, 0.0f);

TranscriptionSegment rebaseSegment(std::int64_t seek, float start, float end, std::string text = "s",
                                   std::optional<std::vector<WordTiming>> words = std::nullopt) {
  TranscriptionSegment segment;
  segment.seek = seek;
  segment.start = start;
  segment.end = end;
  segment.text = std::move(text);
  segment.words = std::move(words);
  segment.temperature = 0.2f;
  return segment;
}

std::shared_ptr<TranscriptionResult> rebaseResult(std::vector<TranscriptionSegment> segments,
                                                  std::optional<float> seekTime = std::nullopt) {
  return std::make_shared<TranscriptionResult>("input", std::move(segments), "de", lomarind::TranscriptionTimings{},
                                               seekTime);
}

std::optional<RebaseCase> rebaseFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

std::string rebasePayload(const RebaseResults& results) {
  OrderedJson list = OrderedJson::array();
  for (const auto& result : results) list.push_back(lomarind::toJson(*result));
  return dumpCompact(list);
}

TEST(NativeResultRebaserTest, SegmentsMoveOntoTheRecordingAndStopAtTheFragmentEnd) {
  const auto rebased = Rebaser::rebase(
      {rebaseResult({rebaseSegment(0, 2.0f, 12.5f, "a"), rebaseSegment(0, 10.0f, 11.0f, "late")}, 1.5f)},
      kTenSecondSamples, 320000, 480000);
  ASSERT_EQ(rebased.results.size(), 1u);
  const auto segments = rebased.results[0]->segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].seek, 320000);
  EXPECT_FLOAT_EQ(segments[0].start, 22.0f);
  EXPECT_FLOAT_EQ(segments[0].end, 30.0f);
  EXPECT_FLOAT_EQ(segments[0].temperature, 0.2f);
  EXPECT_FLOAT_EQ(*rebased.results[0]->seekTime(), 21.5f);
  EXPECT_EQ(rebased.results[0]->text(), "a");
  EXPECT_EQ(rebased.results[0]->language(), "de");
  EXPECT_EQ(rebased.blocks, (std::vector<FullAudioTranscriptBlock>{{"a", 22.0, 30.0, std::nullopt}}));
}

TEST(NativeResultRebaserTest, WordsPastTheAudioGoAndSegmentsWithoutWordsGoWithThem) {
  const auto rebased = Rebaser::rebase(
      {rebaseResult({rebaseSegment(0, 1.0f, 2.0f, " before"),
                     rebaseSegment(16000, 9.0f, 10.4f, "old",
                                   std::vector<WordTiming>{{" one", {1}, 9.0f, 9.5f, 0.9f}, {" two", {2}, 9.5f, 10.4f, 0.8f},
                                                           {" three", {3}, 10.0f, 10.4f, 0.7f}}),
                     rebaseSegment(16000, 9.9f, 10.4f, "lost", std::vector<WordTiming>{{" x", {4}, 10.0f, 10.2f, 1}}),
                     rebaseSegment(32000, 3.0f, 4.0f, " empty", std::vector<WordTiming>{})}),
       rebaseResult({rebaseSegment(0, 10.0f, 11.0f, "gone")})},
      kTenSecondSamples, 320000, 480000);
  ASSERT_EQ(rebased.results.size(), 1u);
  const auto segments = rebased.results[0]->segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].text, " one two");
  ASSERT_EQ(segments[1].words->size(), 2u);
  EXPECT_FLOAT_EQ((*segments[1].words)[1].start, 29.5f);
  EXPECT_FLOAT_EQ((*segments[1].words)[1].end, 30.0f);
  EXPECT_EQ(segments[1].seek, 336000);
  EXPECT_EQ(segments[2].words, std::vector<WordTiming>{});
  EXPECT_EQ(rebased.results[0]->text(), " before one two empty");
  ASSERT_EQ(rebased.blocks.size(), 3u);
  EXPECT_EQ(rebased.blocks[1].text, " one two");
}

TEST(NativeResultRebaserTest, AnyBrokenRuleFailsTheWholeRebase) {
  struct RebaseRow {
    const char* name;
    RebaseResults results;
    std::size_t samples;
  };
  const RebaseRow rows[] = {
      {"end before start", {rebaseResult({rebaseSegment(0, 2.0f, 1.0f)})}, 160000},
      {"negative start", {rebaseResult({rebaseSegment(0, -0.1f, 1.0f)})}, 160000},
      {"seek at the sample count", {rebaseResult({rebaseSegment(160000, 1.0f, 2.0f)})}, 160000},
      {"seek time past 30 s", {rebaseResult({rebaseSegment(0, 1.0f, 2.0f)}, 30.5f)}, 160000},
      {"end past seek + 30 s", {rebaseResult({rebaseSegment(16000, 1.0f, 31.5f)})}, 160000},
      {"non-finite word", {rebaseResult({rebaseSegment(0, 1.0f, 2.0f, "w",
                                                       std::vector<WordTiming>{{"w", {}, 1.0f, NAN, 1}})})},
       160000},
      {"too many samples", {}, 480001},
  };
  for (const RebaseRow& row : rows) {
    const std::vector<float> samples(row.samples, 0.0f);
    EXPECT_EQ(rebaseFailure([&] { (void)Rebaser::rebase(row.results, samples, 320000, 480000); }),
              RebaseCase::invalidTimeRange)
        << row.name;
  }
  const std::vector<float> full(480000, 0.0f);
  const auto empty = Rebaser::rebase({}, full, 0, 480000);
  EXPECT_TRUE(empty.results.empty());
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(rebaseFailure([] {
              (void)Rebaser::rebase({rebaseResult({rebaseSegment(1, 0.0f, 0.0f)})}, kTenSecondSamples,
                                    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max());
            }),
            RebaseCase::invalidTimeRange);
}

TEST(NativeResultRebaserTest, StoredPayloadsAreCheckedAgainstTheirFragment) {
  const auto payloadOf = [](std::int64_t seek, float start, float end) {
    return rebasePayload({rebaseResult({rebaseSegment(seek, start, end)})});
  };
  EXPECT_NO_THROW(Rebaser::validate(payloadOf(320000, 20.0f, 30.0f), 320000, 480000));
  EXPECT_NO_THROW(Rebaser::validate("[]", 320000, 480000));
  for (const std::string& bad : {payloadOf(480000, 21.0f, 22.0f), payloadOf(319999, 21.0f, 22.0f),
                                 payloadOf(320000, 19.9f, 22.0f), payloadOf(320000, 21.0f, 30.1f),
                                 payloadOf(320000, 22.0f, 21.0f)}) {
    EXPECT_EQ(rebaseFailure([&] { Rebaser::validate(bad, 320000, 480000); }), RebaseCase::invalidState) << bad;
  }
  EXPECT_EQ(rebaseFailure([] {
              Rebaser::validate(rebasePayload({rebaseResult({rebaseSegment(320000, 21.0f, 22.0f)}, 31.0f)}), 320000,
                                480000);
            }),
            RebaseCase::invalidState);
  // The JSON reader's own errors come through as they are.
  EXPECT_THROW(Rebaser::validate("{\"text\": 1", 0, 1), JsonError);
  EXPECT_THROW(Rebaser::validate("{}", 0, 1), JsonError);
  EXPECT_THROW(Rebaser::validate("[{\"text\": \"a\"}]", 0, 1), JsonError);
}

TEST(NativeResultRebaserTest, SeededRandomRebasedResultsPassTheirOwnValidation) {
  const unsigned seed = std::random_device{}();
  std::cout << "rebaser seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int round = 0; round < 200; ++round) {
    const std::int64_t n = std::uniform_int_distribution<std::int64_t>(1, 480000)(random);
    const std::int64_t startFrame = std::uniform_int_distribution<std::int64_t>(0, 1'000'000'000)(random);
    const std::vector<float> samples(static_cast<std::size_t>(n), 0.0f);
    const float seconds = static_cast<float>(n) / 16000;
    RebaseResults results;
    for (int r = 0; r < 3; ++r) {
      std::vector<TranscriptionSegment> segments;
      for (int s = 0; s < 4; ++s) {
        const std::int64_t seek = std::uniform_int_distribution<std::int64_t>(0, n - 1)(random);
        // Some start past the audio; every end stays within 30 s of the seek.
        const float start = std::min(unit(random) * seconds * 1.1f, 24.0f);
        const float end = start + unit(random) * 5;
        std::vector<WordTiming> words;
        for (float w = start; w < end; w += 0.3f + unit(random)) words.push_back({" w", {1}, w, std::min(w + 0.4f, end), 1});
        segments.push_back(rebaseSegment(seek, start, end, "t", words));
      }
      results.push_back(rebaseResult(segments, unit(random) * seconds));
    }
    const auto rebased = Rebaser::rebase(results, samples, startFrame, startFrame + n);
    ASSERT_NO_THROW(Rebaser::validate(rebasePayload(rebased.results), startFrame, startFrame + n)) << round;
  }
}

}  // namespace
}  // namespace korvello
