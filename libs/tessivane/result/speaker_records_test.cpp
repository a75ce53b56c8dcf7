// The small speaker records: `SpeakerInfo` with its JSON form, the
// strategies, words with speakers and RTTM lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json.h"
#include "libs/tessivane/result/rttm_line.h"
#include "libs/tessivane/result/speaker_info.h"
#include "libs/tessivane/result/speaker_info_strategy.h"
#include "libs/tessivane/result/speaker_word_timing.h"

namespace tessivane {
namespace {

using ::testing::ElementsAre;

// Token 7 and probability 0.5 are fixed, so a test varies only the text and the times.
lomarind::WordTiming recordWord(std::string text, float start, float end) {
  return lomarind::WordTiming{std::move(text), {7}, start, end, 0.5f};
}

TEST(SpeakerInfoTest, TextsIdsAndHashing) {
  EXPECT_EQ(SpeakerInfo::noMatch().description(), "No Speaker Matched");
  // The ids are given out of order to show that the list is printed as passed, not sorted.
  EXPECT_EQ(SpeakerInfo::multiple({3, 1}).description(), "Multiple Speakers: [3, 1]");
  EXPECT_EQ(SpeakerInfo::speaker(0).description(), "Speaker 0");
  EXPECT_THAT(SpeakerInfo::speaker(4).speakerIds(), ElementsAre(4));
  EXPECT_THAT(SpeakerInfo::multiple({1, 2}).speakerIds(), ElementsAre(1, 2));
  EXPECT_TRUE(SpeakerInfo::noMatch().speakerIds().empty());
  EXPECT_EQ(SpeakerInfo::speaker(4).speakerId(), 4);
  // A list of one id still counts as `multiple`, so it yields no single number and differs from
  // `speaker(4)`.
  EXPECT_EQ(SpeakerInfo::multiple({4}).speakerId(), std::nullopt);
  EXPECT_NE(SpeakerInfo::multiple({4}), SpeakerInfo::speaker(4));
  // The repeated `speaker(1)` collapses, which needs hash and equality to agree, while
  // `multiple({1})` stays separate: four entries leave three.
  const std::unordered_set<SpeakerInfo> set = {SpeakerInfo::speaker(1), SpeakerInfo::speaker(1), SpeakerInfo::multiple({1}),
                                               SpeakerInfo::noMatch()};
  EXPECT_EQ(set.size(), 3u);
}

TEST(SpeakerInfoTest, JsonBothWaysAndItsFailures) {
  struct JsonCase {
    SpeakerInfo speaker;
    const char* json;
  };
  const JsonCase cases[] = {{SpeakerInfo::noMatch(), R"({"noMatch":{}})"},
                            {SpeakerInfo::multiple({1, 2}), R"({"multiple":{"_0":[1,2]}})"},
                            {SpeakerInfo::speaker(3), R"({"speakerId":{"_0":3}})"}};
  // Comparing the exact text pins the case names and the payload key; reading the same text back
  // checks the opposite direction.
  for (const JsonCase& c : cases) {
    EXPECT_EQ(korvello::dumpCompact(toJson(c.speaker)), c.json);
    EXPECT_EQ(speakerInfoFromJson(korvello::parseJson(c.json)), c.speaker) << c.json;
  }
  // An unknown key beside a known one does not count towards the one expected key.
  EXPECT_EQ(speakerInfoFromJson(korvello::parseJson(R"({"speakerId":{"_0":2},"other":1})")), SpeakerInfo::speaker(2));
  struct FailureCase {
    const char* json;
    korvello::JsonError::Kind kind;
    const char* message;
  };
  // A null message means that only the kind is checked. The rows cover two known keys, no known
  // key, a payload without "_0", text in place of a number, and a list with one bad element.
  const FailureCase failures[] = {
      {R"({"speakerId":{"_0":2},"noMatch":{}})", korvello::JsonError::Kind::wrongType,
       "Invalid number of keys found, expected one."},
      {R"({"other":{}})", korvello::JsonError::Kind::wrongType, "Invalid number of keys found, expected one."},
      {R"({"speakerId":{}})", korvello::JsonError::Kind::missingKey, nullptr},
      {R"({"speakerId":{"_0":"two"}})", korvello::JsonError::Kind::wrongType, nullptr},
      {R"({"multiple":{"_0":[1,"x"]}})", korvello::JsonError::Kind::wrongType, nullptr},
  };
  for (const FailureCase& f : failures) {
    try {
      speakerInfoFromJson(korvello::parseJson(f.json));
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << f.json << " was read";
    } catch (const korvello::JsonError& error) {
      EXPECT_EQ(error.kind(), f.kind) << f.json;
      if (f.message != nullptr) {
        EXPECT_EQ(error.message(), f.message) << f.json;
      }
    }
  }
}

TEST(SpeakerInfoTest, StrategiesAndWordsWithSpeakers) {
  // Mixed case must match and bring the default threshold, while one extra letter, as in
  // "segments", must give nothing.
  EXPECT_EQ(SpeakerInfoStrategy::fromText("SubSegment"), SpeakerInfoStrategy::subsegment(0.15f));
  EXPECT_EQ(SpeakerInfoStrategy::fromText("SEGMENT"), SpeakerInfoStrategy::segment());
  EXPECT_EQ(SpeakerInfoStrategy::fromText("segments"), std::nullopt);
  EXPECT_NE(SpeakerInfoStrategy::subsegment(0.2f), SpeakerInfoStrategy::subsegment());
  EXPECT_EQ(std::hash<SpeakerInfoStrategy>{}(SpeakerInfoStrategy::subsegment()),
            std::hash<SpeakerInfoStrategy>{}(SpeakerInfoStrategy::subsegment(0.15f)));

  // 0.5 and 0.75 are exact in binary, so they print in short form and survive the round trip
  // unchanged.
  const SpeakerWordTiming word{recordWord("hi", 0.5f, 0.75f), SpeakerInfo::speaker(1)};
  const std::string json = korvello::dumpCompact(toJson(word));
  EXPECT_EQ(json, R"({"wordTiming":{"word":"hi","tokens":[7],"start":0.5,"end":0.75,"probability":0.5},)"
                  R"("speaker":{"speakerId":{"_0":1}}})");
  EXPECT_EQ(speakerWordTimingFromJson(korvello::parseJson(json)), word);
  // Hashing a copy shows that the hash follows the contents and not the addresses of the string
  // and the token list.
  EXPECT_EQ(std::hash<SpeakerWordTiming>{}(word), std::hash<SpeakerWordTiming>{}(SpeakerWordTiming(word)));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((WordWithSpeaker{recordWord("a", 0, 1), std::nullopt}), (WordWithSpeaker{recordWord("a", 0, 1), std::nullopt}));
  EXPECT_NE((WordWithSpeaker{recordWord("a", 0, 1), 1}), (WordWithSpeaker{recordWord("a", 0, 1), std::nullopt}));
}

TEST(RTTMLineTest, LinesNamesAndWordGroups) {
  EXPECT_EQ(RTTMLine::make("meeting", 1, 1.5f, 2.25f, "hello world").description(),
            "SPEAKER meeting 1 1.500 2.250 hello world <NA> B <NA> <NA>");
  // An empty text still has a blank on either side, hence the two blanks before the first <NA>.
  EXPECT_EQ(RTTMLine::make("m", 0, 0, 0, "").description(), "SPEAKER m 1 0.000 0.000  <NA> A <NA> <NA>");
  struct NameCase {
    std::int64_t speaker;
    const char* name;
  };
  // The first entry spells out its type because the bare braces after it give the compiler nothing
  // to deduce one from. 27 leaves remainder 1, so 65 + 1 gives "B".
  for (const NameCase& c : {NameCase{-1, "UNKNOWN"}, {0, "A"}, {25, "Z"}, {26, "A"}, {27, "B"}, {-2, "?"}}) {
    EXPECT_EQ(RTTMLine::speakerNameFor(c.speaker), c.name) << c.speaker;
  }

  // Five words make three lines: the first two join after trimming, "three" has no speaker and
  // vanishes, and "four" opens a new line although speaker 0 spoke before the gap. All times are
  // exact in binary, so the durations can be compared with ==.
  const std::vector<WordWithSpeaker> words = {{recordWord(" one", 0.0f, 0.5f), 0},
                                              {recordWord("two\t", 0.5f, 1.0f), 0},
                                              {recordWord("three", 1.0f, 1.5f), std::nullopt},
                                              {recordWord("four", 2.0f, 2.5f), 0},
                                              {recordWord("five", 3.0f, 3.25f), 1}};
  const std::vector<RTTMLine> lines = RTTMLine::fromWords(words, "f");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (RTTMLine{"f", 0.0f, 1.0f, "one two", "A"}));
  EXPECT_EQ(lines[1], (RTTMLine{"f", 2.0f, 0.5f, "four", "A"}));
  EXPECT_EQ(lines[2], (RTTMLine{"f", 3.0f, 0.25f, "five", "B"}));
  // With no numbered speaker at all, or no words, the closing `emit` adds nothing.
  EXPECT_TRUE(RTTMLine::fromWords({{recordWord("a", 0, 1), std::nullopt}, {recordWord("b", 1, 2), std::nullopt}}, "f").empty());
  EXPECT_TRUE(RTTMLine::fromWords({}, "f").empty());
}

}  // namespace
}  // namespace tessivane
