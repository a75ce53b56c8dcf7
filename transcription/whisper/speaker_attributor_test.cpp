#include "transcription/whisper/speaker_attributor.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

const std::string kUnknown = "Неизвестный спикер";

std::string speaker(int n) { return "Спикер " + std::to_string(n); }

TEST(SpeakerAttributorTest, LabelsFollowTheOnlySpeakerThatOverlapsEachSegment) {
  struct Case {
    const char* name;
    std::vector<BatchTranscriptSegment> segments;
    std::vector<DiarizedSpeakerSegment> speakers;
    std::vector<std::string> labels;  // one per block, in block order
  };
  const std::vector<Case> cases = {
      {"no speaker segments", {{0, 1, "a"}, {1, 2, "b"}}, {}, {kUnknown, kUnknown}},
      {"a speaker that only touches does not count",
       {{10, 12, "x"}},
       {{"A", 9, 10, 0}, {"B", 10.5, 11, 0}},
       {speaker(2)}},
      {"two distinct speakers make it unknown, however small one overlap",
       {{10, 12, "x"}},
       {{"A", 10, 11.9, 0}, {"B", 11.9, 12, 0}},
       {kUnknown}},
      {"one speaker overlapping twice keeps its label",
       {{10, 12, "x"}},
       {{"A", 9, 10.5, 0}, {"A", 11, 13, 0}},
       {speaker(1)}},
      {"numbering follows time, not input order",
       {{1.5, 2, "first"}, {6, 7, "second"}},
       {{"B", 5, 9, 0}, {"A", 1, 4, 0}},
       {speaker(1), speaker(2)}},
      {"equal first segments are numbered by identifier",
       {{0.2, 0.4, "one"}, {5, 6, "two"}},
       {{"S2", 0, 1, 0}, {"S1", 0, 1, 0}, {"S2", 4, 7, 0}},
       {kUnknown, speaker(2)}},
      {"every diarized speaker is numbered, used or not",
       {{20, 21, "late"}},
       {{"quiet", 0, 1, 0}, {"talker", 19, 22, 0}},
       {speaker(2)}},
      {"a segment without length has no speaker", {{3, 3, "x"}}, {{"A", 0, 10, 0}}, {kUnknown}},
      {"composed and decomposed identifiers are one speaker",
       {{0, 4, "x"}},
       {{"\xC3\xA9", 0, 1, 0}, {"e\xCC\x81", 2, 3, 0}},
       {speaker(1)}},
  };
  SpeakerAttributor attributor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullAudioTranscriptionResult result = attributor.attribute(c.segments, c.speakers);
    EXPECT_EQ(result.attribution, FullAudioAttributionOutcome::available());
    ASSERT_EQ(result.blocks.size(), c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(result.blocks[i].speaker, c.labels[i]) << i;
  }
}

TEST(SpeakerAttributorTest, TextsAreCollapsedOrderedByStartAndJoinedByLines) {
  const std::vector<BatchTranscriptSegment> segments = {
      {5, 6, "  later\u00A0 text\t\n"},
      {1, 2, "  \n \t "},
      {1, 3, "same start, first"},
      {0, 1, "one  two\nthree"},
      {1, 1.5, "same start, second"},
  };
  const std::vector<std::string> texts = {"one two three", "same start, first", "same start, second", "later text"};
  const std::string plain = "one two three\nsame start, first\nsame start, second\nlater text";

  SpeakerAttributor attributor;
  FullAudioTranscriptionResult attributed = attributor.attribute(segments, {{"A", 0, 10, 0.5f}});
  auto reason = FullAudioAttributionUnavailableReason::diarizationFailed();
  FullAudioTranscriptionResult plainResult =
      attributor.unattributed(segments, FullAudioAttributionOutcome::unavailable(reason));

  for (const FullAudioTranscriptionResult* result : {&attributed, &plainResult}) {
    EXPECT_EQ(result->plainText, plain);
    ASSERT_EQ(result->blocks.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(result->blocks[i].text, texts[i]) << i;
  }
  EXPECT_EQ(attributed.blocks[2].startTime, 1);
  EXPECT_EQ(attributed.blocks[2].endTime, 1.5);
  for (const auto& block : plainResult.blocks) EXPECT_FALSE(block.speaker.has_value());
  EXPECT_EQ(plainResult.attribution, FullAudioAttributionOutcome::unavailable(reason));

  EXPECT_EQ(attributor.attribute({{0, 1, " \n "}}, {}).plainText, "");
  EXPECT_TRUE(attributor.unattributed({}, FullAudioAttributionOutcome::available()).blocks.empty());
}

}  // namespace
}  // namespace korvello
