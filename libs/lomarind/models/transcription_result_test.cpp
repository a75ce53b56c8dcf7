/*
 * Tests of the result records, run mainly through their JSON text. `word` and `segment` build
 * records with fixed filler, so a test names only what it is about. The JSON tests write a record,
 * parse the text again and compare the record read back with the first one. The others check the
 * word list, the two log outputs and reading while another thread writes.
 */
#include "libs/lomarind/models/transcription_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json.h"
#include "libs/lomarind/models/transcription_result_json.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;

// The token ids {1, 2} and the probability 0.9 are the same for each word, and the JSON test
// spells them out in its expected text.
WordTiming word(std::string text, float start, float end) { return WordTiming{std::move(text), {1, 2}, start, end, 0.9f}; }

// Each segment holds three tokens whatever its text, so a token count over segments is three times
// their number. Without `words` the member stays nullopt, which is not the same as an empty list.
TranscriptionSegment segment(int64_t id, float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
  TranscriptionSegment s;
  s.id = id;
  s.seek = 480000;
  s.start = start;
  s.end = end;
  s.text = std::move(text);
  s.tokens = {50364, 400, 401};
  // Three shapes in one record: one entry, two entries and none. The middle one lists 400 before
  // 7, while the expected JSON has "7" first: ids are written in numeric order, not in the order
  // given, nor as strings, where "400" would come first.
  s.tokenLogProbs = {{{50364, -0.1f}}, {{400, -2.4f}, {7, -0.5f}}, {}};
  s.temperature = 0.2f;
  s.avgLogprob = -0.3f;
  s.compressionRatio = 1.7f;
  s.noSpeechProb = 0.01f;
  s.words = std::move(words);
  return s;
}

TEST(TranscriptionResultTest, ResultWritesSeekTimeNullAndNeedsTheKey) {
  const TranscriptionResult result("Hi", {segment(0, 0, 1, "Hi")}, "en", TranscriptionTimings{});
  // Going through text checks what a reader of the document gets, not just the value in memory.
  const korvello::Json json = korvello::parseJson(korvello::dumpCompact(toJson(result)));
  ASSERT_TRUE(json.contains("seekTime"));
  EXPECT_TRUE(json["seekTime"].is_null());
  const auto back = transcriptionResultFromJson(json);
  EXPECT_EQ(back->seekTime(), std::nullopt);
  EXPECT_EQ(back->segments(), result.segments());

  // A missing key and a null one differ here: null above read back as no seek time, while the
  // missing key has to throw.
  korvello::Json without = json;
  without.erase("seekTime");
  EXPECT_THROW(transcriptionResultFromJson(without), korvello::JsonError);

  // The plain twin leaves the key out and reads it as optional.
  const TranscriptionResultStruct plain{"Hi", {segment(0, 0, 1, "Hi")}, "en", {}, std::nullopt};
  const korvello::Json plainJson = korvello::parseJson(korvello::dumpCompact(toJson(plain)));
  EXPECT_FALSE(plainJson.contains("seekTime"));
  EXPECT_EQ(transcriptionResultStructFromJson(plainJson), plain);
  // The document the class form has just refused is accepted by the plain form, and gives the same
  // record as one written without the key.
  EXPECT_EQ(transcriptionResultStructFromJson(without), plain);
}

TEST(TranscriptionResultTest, JsonKeysAndNumbersAsOtherReadersSeeThem) {
  // The floats have no exact binary form. Written as widened doubles, 0.1f would show as
  // 0.10000000149011612; the text must instead hold the short form that gives the same float back.
  TranscriptionResult result("a", {segment(3, 0.1f, 2.4f, " a", std::vector{word(" a", 0.1f, 2.4f)})}, "de",
                             TranscriptionTimings{}, 30.02f);
  const std::string text = korvello::dumpCompact(toJson(result));
  // The timings object sits between the two matched ends and is left out here, so this test does
  // not depend on its keys.
  EXPECT_THAT(text, ::testing::StartsWith(R"({"text":"a","segments":[{"id":3,"seek":480000,"start":0.1,"end":2.4,)"
                                          R"("text":" a","tokens":[50364,400,401],)"
                                          R"("tokenLogProbs":[{"50364":-0.1},{"7":-0.5,"400":-2.4},{}],)"
                                          R"("temperature":0.2,"avgLogprob":-0.3,"compressionRatio":1.7,)"
                                          R"("noSpeechProb":0.01,"words":[{"word":" a","tokens":[1,2],)"
                                          R"("start":0.1,"end":2.4,"probability":0.9}]}],"language":"de","timings":{)"));
  EXPECT_THAT(text, ::testing::EndsWith(R"(},"seekTime":30.02})"));

  const auto back = transcriptionResultFromJson(korvello::parseJson(text));
  EXPECT_EQ(back->text(), "a");
  EXPECT_EQ(back->language(), "de");
  EXPECT_EQ(back->timings(), TranscriptionTimings{});
  // Exact comparison on purpose: 30.02 in the text has to read back as the very float that was
  // written.
  EXPECT_EQ(back->seekTime(), 30.02f);
  EXPECT_EQ(back->segments(), result.segments());
}

TEST(TranscriptionResultTest, SegmentWithoutWordsLeavesThemOut) {
  const TranscriptionSegment bare = segment(1, 0, 1, "x");
  const korvello::Json json = korvello::parseJson(korvello::dumpCompact(toJson(bare)));
  EXPECT_FALSE(json.contains("words"));
  EXPECT_EQ(transcriptionSegmentFromJson(json), bare);

  // One fault in each document: a log-probability key that is no decimal number, a fractional
  // token id, a missing "noSpeechProb", and a word that lacks all its keys but "word".
  const char* const broken[] = {
      R"({"id":1,"seek":0,"start":0,"end":1,"text":"x","tokens":[],"tokenLogProbs":[{"one":-1}],)"
      R"("temperature":0,"avgLogprob":0,"compressionRatio":0,"noSpeechProb":0})",
      R"({"id":1,"seek":0,"start":0,"end":1,"text":"x","tokens":[1.5],"tokenLogProbs":[],)"
      R"("temperature":0,"avgLogprob":0,"compressionRatio":0,"noSpeechProb":0})",
      R"({"id":1,"seek":0,"start":0,"end":1,"text":"x","tokens":[],"tokenLogProbs":[],)"
      R"("temperature":0,"avgLogprob":0,"compressionRatio":0})",
      R"({"id":1,"seek":0,"start":0,"end":1,"text":"x","tokens":[],"tokenLogProbs":[],)"
      R"("temperature":0,"avgLogprob":0,"compressionRatio":0,"noSpeechProb":0,"words":[{"word":"x"}]})",
  };
  for (const char* document : broken) {
    EXPECT_THROW(transcriptionSegmentFromJson(korvello::parseJson(document)), korvello::JsonError) << document;
  }
}

TEST(TranscriptionResultTest, AllWordsSkipsSegmentsWithoutWords) {
  // The middle segment has no word list at all; the words around it must keep segment order, then
  // order within the segment.
  const TranscriptionResult result(
      "", {segment(0, 0, 1, "a", std::vector{word("a", 0, 1)}), segment(1, 1, 2, "b"),
           segment(2, 2, 3, "c d", std::vector{word("c", 2, 2.5f), word("d", 2.5f, 3)})},
      "en", {});
  std::vector<std::string> words;
  for (const auto& w : result.allWords()) words.push_back(w.word);
  EXPECT_THAT(words, ElementsAre("a", "c", "d"));
  // A word that ends before it starts keeps its negative duration, 1.5 - 2 = -0.5, with no
  // clamping to zero. These values are exact in binary, so plain equality holds.
  EXPECT_EQ(word("x", 2, 1.5f).duration(), -0.5f);
}

TEST(TranscriptionResultTest, LogSegmentsNumbersByPosition) {
  // The ids 7, 8 and 9 differ from the positions 0, 1 and 2, so a log line built from the id would
  // fail. The second space before each text is the text's own leading one.
  const TranscriptionResult result(
      "", {segment(7, 0, 1.25f, " one"), segment(8, 1.25f, 2.5f, " two"), segment(9, 2.5f, 10, " three")}, "en", {});
  testing::CapturedLog log;
  result.logSegments();
  EXPECT_THAT(log.messages, ElementsAre("[Segment 0] [0.00 --> 1.25]  one", "[Segment 1] [1.25 --> 2.50]  two",
                                        "[Segment 2] [2.50 --> 10.00]  three"));
}

TEST(TranscriptionResultTest, LogTimingsCountsTheTokensOfAllSegments) {
  const TranscriptionResult result("", {segment(0, 0, 1, "a"), segment(1, 1, 2, "b")}, "en", {});
  testing::CapturedLog log(brintholm::Logging::LogLevel::info);
  result.logTimings();
  ASSERT_EQ(log.messages.size(), 1u);
  // The whole report is one message, line feeds included. The count of 6 is two segments of three
  // tokens each.
  EXPECT_EQ(log.messages[0], timingReport(TranscriptionTimings{}, 6));
}

// Run under the thread sanitizer: the two properties have locks of their
// own, and a reader only ever sees values a writer wrote whole.
TEST(TranscriptionResultTest, WritingTextWhileReadingSegmentsSeesOnlyWrittenValues) {
  const std::vector<TranscriptionSegment> one = {segment(0, 0, 1, "a")};
  const std::vector<TranscriptionSegment> two = {segment(0, 0, 1, "a"), segment(1, 1, 2, "b")};
  TranscriptionResult result("start", one, "en", {});
  constexpr int kRounds = 100000;
  std::atomic<bool> bad{false};
  {
    // Both threads are joined where the block closes, so `bad` is checked only after the last read
    // and write.
    std::jthread writer([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Alternating short and long strings makes the property change its storage again and
        // again, so an unlocked read would run into memory being replaced.
        result.setText(i % 2 ? "odd text that is long enough to live on the heap" : "even");
        result.setSegments(i % 2 ? two : one);
      }
    });
    std::jthread reader([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The two reads are separate, so they may come from different rounds. Each value is
        // therefore checked alone, never as a matching pair.
        const auto segments = result.segments();
        const auto text = result.text();
        if ((segments != one && segments != two) ||
            (text != "start" && text != "even" && text != "odd text that is long enough to live on the heap")) {
          bad = true;
        }
      }
    });
  }
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace lomarind
