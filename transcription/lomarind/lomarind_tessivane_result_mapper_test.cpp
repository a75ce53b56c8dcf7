// The result mapper: white space, speaker numbering by first appearance,
// the mapping without speakers and the labels in two interface languages.
#include "transcription/lomarind/lomarind_tessivane_result_mapper.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

using MapperBlocks = std::vector<LomarindTessivaneAttributedBlock>;

// A fixed wording in place of the interface texts, so the expected labels depend only on the
// numbers the mapper passes.
LomarindTessivaneResultMapper numberingMapper() {
  return {{[](std::int64_t number) { return "Speaker " + std::to_string(number); }}};
}

std::vector<std::optional<std::string>> mapperSpeakersOf(const FullAudioTranscriptionResult& result) {
  std::vector<std::optional<std::string>> speakers;
  for (const FullAudioTranscriptBlock& block : result.blocks) speakers.push_back(block.speaker);
  return speakers;
}

TEST(ResultMapperTest, WhiteSpaceCollapsesAndBlankLinesGo) {
  // The blank line and the gap inside "\r\n" both vanish, and no line feed is left at the end.
  EXPECT_EQ(LomarindTessivaneResultMapper::normalizedText("  one\n\n  two  \r\n"), "one\ntwo");
  EXPECT_EQ(LomarindTessivaneResultMapper::normalizedText("a\u2028b\u0085c\u000Bd\re"), "a\nb\nc\nd\ne");
  EXPECT_EQ(LomarindTessivaneResultMapper::normalizedText(" \n\t\n"), "");
  // Here the line feed is ordinary white space and becomes a space; only normalizedText keeps
  // lines apart.
  EXPECT_EQ(LomarindTessivaneResultMapper::collapsedWhitespace("a\tb\n c"), "a b c");
  // No-break and ideographic spaces are white space too; punctuation stays.
  EXPECT_EQ(LomarindTessivaneResultMapper::collapsedWhitespace("\u00A0Да,\u3000нет!\u2029"), "Да, нет!");
}

TEST(ResultMapperTest, SpeakersAreNumberedByFirstAppearanceAmongBlocksWithText) {
  const LomarindTessivaneResultMapper mapper = numberingMapper();
  const LomarindTessivaneTranscription transcription{"  first line \n\n second  ", std::nullopt, {}};
  // Speaker IDs 4, 4, none, 9, 4. Labels follow first appearance and not the ID's value, so 9
  // becomes "Speaker 2", and the block without an ID takes no number.
  const MapperBlocks blocks = {{"a", 0.0, 1.0, 4}, {"b", 1.0, 2.0, 4}, {"c", std::nullopt, std::nullopt, std::nullopt},
                               {"d", 3.0, 4.0, 9}, {" e\t f ", 4.0, 5.0, 4}};
  const FullAudioTranscriptionResult result = mapper.map(transcription, blocks);
  EXPECT_EQ(result.plainText, "first line\nsecond");
  EXPECT_EQ(mapperSpeakersOf(result), (std::vector<std::optional<std::string>>{"Speaker 1", "Speaker 1", std::nullopt,
                                                                          "Speaker 2", "Speaker 1"}));
  // Text is cleaned while the times pass through unchanged; absent times stay absent, as in the
  // next check.
  EXPECT_EQ(result.blocks[4], (FullAudioTranscriptBlock{"e f", 4.0, 5.0, "Speaker 1"}));
  EXPECT_EQ(result.blocks[2], (FullAudioTranscriptBlock{"c", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(result.attribution.isAvailable());

  // A speaker heard only in blank blocks takes no number; each call starts at 1.
  const FullAudioTranscriptionResult second = mapper.map(transcription, {{" \n ", 0.0, 1.0, 3}, {"x", 1.0, 2.0, 5}, {"y", 2.0, 3.0, 3}});
  // ID 3 comes first but with a blank block, so 5 gets number 1 and 3 gets number 2 when its text
  // "y" arrives.
  EXPECT_EQ(mapperSpeakersOf(second), (std::vector<std::optional<std::string>>{"Speaker 1", "Speaker 2"}));
  EXPECT_EQ(second.blocks[0].text, "x");
  // The named type selects the overload for attributed blocks. Without blocks the plain text is
  // still returned.
  const FullAudioTranscriptionResult none = mapper.map(transcription, MapperBlocks{});
  EXPECT_TRUE(none.blocks.empty());
  EXPECT_EQ(none.plainText, "first line\nsecond");
}

// The input has a block with a speaker, a blank one and one without a start time. The blank block
// goes, both speaker names are cleared and the absent start is kept.
TEST(ResultMapperTest, WithoutAttributionTheRecognizedBlocksLoseTheirSpeakers) {
  const LomarindTessivaneTranscription transcription{
      "text", std::string("native"),
      {{" a  b ", 0.5, 1.0, "Someone"}, {"  ", 1.0, 2.0, std::nullopt}, {"c", std::nullopt, 3.0, "Else"}}};
  const FullAudioAttributionOutcome outcome =
      FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed());
  const FullAudioTranscriptionResult result = numberingMapper().map(transcription, outcome);
  EXPECT_EQ(result.blocks, (std::vector<FullAudioTranscriptBlock>{{"a b", 0.5, 1.0, std::nullopt},
                                                                  {"c", std::nullopt, 3.0, std::nullopt}}));
  // The given outcome must come back as it was, and not as `available`, which the other overload
  // sets.
  EXPECT_EQ(result.attribution, outcome);
  EXPECT_EQ(result.plainText, "text");
}

TEST(ResultMapperTest, LabelsComeFromTheInterfaceTextsOfEachCall) {
  const AppStrings english(AppLanguage::en);
  // Numbers below 1 are raised to 1, so 0 and -3 both give the first label.
  EXPECT_EQ(LomarindTessivaneSpeakerLabelFormatter::label(0, english), "Speaker 1");
  EXPECT_EQ(LomarindTessivaneSpeakerLabelFormatter::label(-3, english), "Speaker 1");
  EXPECT_EQ(LomarindTessivaneSpeakerLabelFormatter::label(12, english), "Speaker 12");
  AppLanguage language = AppLanguage::en;
  // The lambda holds `language` by reference, so the assignment below changes what the next label
  // reads; a copy would stay English. The variable must outlive `current`.
  const LomarindTessivaneSpeakerLabelFormatter current =
      LomarindTessivaneSpeakerLabelFormatter::current([&language] { return AppStrings(language); });
  EXPECT_EQ(current.formatter(2), "Speaker 2");
  language = AppLanguage::ru;
  EXPECT_EQ(current.formatter(2), "Спикер 2");
}

}  // namespace
}  // namespace korvello
