/*
 * Runs `SpeakerAttributor` over small hand-timed tables and compares the blocks, times, labels and
 * plain text it returns. One table uses segments without word times, so each segment is judged as
 * a whole. A second builds timed words through two helpers and reaches the rules for sentences,
 * overlaps and brief stretches. A last test covers text clean-up and ordering, through both the
 * attributed and the unattributed path. Times are in seconds, and many sit just beside a
 * threshold, so shifting one by a few tenths can move a case to a different rule.
 */
#include "transcription/whisper/speaker_attributor.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

// Spelt out here rather than read from `SpeakerAttributor::unknownSpeakerLabel`, so that a change
// to the label's wording fails these tests.
const std::string kUnknown = "Неизвестный спикер";

// The number is the speaker's rank by first start time among the diarized segments that are not
// brief; ties fall to the earlier end, then to the identifier. It does not follow input order.
std::string speaker(int n) { return "Спикер " + std::to_string(n); }

// Without words, `piecesOf` makes one piece of the whole segment with `timedWord` false, and
// `attributeSentences` closes it as a sentence of its own. The rules for short answers and
// unfinished sentences ask for timed words, so they play no part here.
TEST(SpeakerAttributorTest, SegmentsWithoutWordTimesGoToTheSpeakerWhoCoversMostOfThem) {
  struct Case {
    const char* name;
    std::vector<BatchTranscriptSegment> segments;
    std::vector<DiarizedSpeakerSegment> speakers;
    std::vector<std::string> labels;  // one per block, in block order
  };
  // A share must exceed half, not reach it: over 0 to 10, a speaker with 5 s leaves the block
  // unknown, while 7 s wins. Separate intervals of one speaker add up: 9 to 10.5 and 11 to 13
  // cover 0.5 + 1 = 1.5 s of the segment 10 to 12, above the 1 s needed. A segment at 3 without
  // length is widened to 2.99 to 3.01 before it is judged. Where S1 and S2 both hold 0 to 1, even
  // the second around the segment is a tie, so nobody gets it.
  const std::vector<Case> cases = {
      {"no speaker segments", {{0, 1, "a"}, {1, 2, "b"}}, {}, {kUnknown, kUnknown}},
      {"a speaker that only touches does not count",
       {{10, 12, "x"}},
       {{"A", 9, 10, 0}, {"B", 10.5, 12, 0}},
       {speaker(2)}},
      {"a sliver of a second speaker does not make it unknown",
       {{10, 12, "x"}},
       {{"A", 10, 11.9, 0}, {"B", 11.9, 12, 0}},
       {speaker(1)}},
      {"the larger of two shares wins", {{0, 10, "x"}}, {{"A", 0, 7, 0}, {"B", 7, 10, 0}}, {speaker(1)}},
      {"no share above half is unknown", {{0, 10, "x"}}, {{"A", 0, 5, 0}, {"B", 5, 10, 0}}, {kUnknown}},
      {"a speaker who covers less than half is unknown", {{0, 10, "x"}}, {{"A", 0, 4, 0}}, {kUnknown}},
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
      {"a segment without length takes the speaker heard at its time",
       {{3, 3, "x"}, {12, 12, "y"}},
       {{"A", 0, 10, 0}},
       {speaker(1), kUnknown}},
      {"composed and decomposed identifiers are one speaker",
       {{0.5, 3, "x"}},
       {{"\xC3\xA9", 0, 1, 0}, {"e\xCC\x81", 2, 3, 0}},
       {speaker(1)}},
  };
  SpeakerAttributor attributor;
  for (const Case& c : cases) {
    // Adds the case name to a failure message, since all cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    FullAudioTranscriptionResult result = attributor.attribute(c.segments, c.speakers);
    EXPECT_EQ(result.attribution, FullAudioAttributionOutcome::available());
    // Stops the test on a wrong count, because the loop below indexes `result.blocks` by the
    // expected labels.
    ASSERT_EQ(result.blocks.size(), c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(result.blocks[i].speaker, c.labels[i]) << i;
  }
}

// Times are plain doubles here, while a result block holds optional ones, so the comparison below
// has to unwrap them.
struct ExpectedAttributedBlock {
  std::string label;
  std::string text;
  double startTime;
  double endTime;
};

// Words 0.5 s long, one after another from `start`.
std::vector<BatchTranscriptWord> halfSecondWords(double start, std::initializer_list<const char*> texts) {
  std::vector<BatchTranscriptWord> words;
  for (const char* text : texts) {
    // The words touch: each ends exactly where the next begins, so no pause between them can close
    // a sentence.
    words.push_back({text, start, start + 0.5});
    start += 0.5;
  }
  return words;
}

// Needs at least one word, since the segment's bounds come from the first and last. The words
// carry their own leading spaces, so plain concatenation gives readable text. That text must not
// be blank, or `attribute` drops the segment along with its words.
BatchTranscriptSegment timedSegment(std::vector<BatchTranscriptWord> words) {
  std::string text;
  for (const auto& word : words) text += word.text;
  return {words.front().startTime, words.back().endTime, text, words};
}

// Words first get speakers one by one in `speakerOf`, then `attributeSentence` may override them,
// so an expected label can differ from the speaker who covers the word. A fifth value of true in a
// speaker segment marks a brief stretch, which numbers no speaker. That is why some cases add a
// late turn, such as B at 12 to 15: without it, B's brief stretch would be ignored.
TEST(SpeakerAttributorTest, EachWordGoesToTheSpeakerWhoCoversMostOfIt) {
  struct Case {
    const char* name;
    std::vector<BatchTranscriptSegment> segments;
    std::vector<DiarizedSpeakerSegment> speakers;
    std::vector<ExpectedAttributedBlock> blocks;
  };
  // Under A 0 to 6 and B 2.0 to 2.4, both cover all of "then", 0.3 s. With a second added on each
  // side, 1.05 to 3.35, A holds 2.3 s and B 0.4 s, so the word is A's even before its sentence is
  // judged.
  auto turn = halfSecondWords(0, {" We", " met", " on", " Monday,", " then", " we", " went", " home."});
  turn[4] = {" then", 2.05, 2.35};  // wholly under the backchannel
  // With A until 10.3 and B from 9.4, "Please" alone would go to A, who holds 1.71 s of the time
  // around it against B's 1.21 s. The clear words "about" and "delivery." name B for the sentence,
  // and "Please" follows them.
  auto twoSentences =
      halfSecondWords(7.5, {" We", " close", " at", " noon.", " Please", " also", " ask", " about", " delivery."});
  twoSentences[4] = {" Please", 9.6, 9.6};  // no length, inside the overlap
  // Three sentences in one segment, closed by their own marks. The middle one, 5.1 to 5.9, is the
  // short answer whose speaker is tested.
  std::vector<BatchTranscriptWord> askedAndAnswered = halfSecondWords(3, {" Can", " you", " send", " it?"});
  for (const BatchTranscriptWord& word : std::vector<BatchTranscriptWord>{
           {" Sure,", 5.1, 5.4}, {" no", 5.4, 5.6}, {" problem.", 5.6, 5.9}}) {
    askedAndAnswered.push_back(word);
  }
  for (const BatchTranscriptWord& word : halfSecondWords(6, {" Thanks,", " that", " helps."})) {
    askedAndAnswered.push_back(word);
  }
  // Shared by three diarizations that reach B by different routes. B alone covers more than half
  // of the answer; or A and B both cover its 0.8 s and B holds less of 4.1 to 6.9, 1.2 s against
  // 2.8 s; or no turn covers it, but B's brief stretch holds 0.7 s of it.
  const std::vector<ExpectedAttributedBlock> answered = {{speaker(1), "Can you send it?", 3, 5},
                                                         {speaker(2), "Sure, no problem.", 5.1, 5.9},
                                                         {speaker(1), "Thanks, that helps.", 6, 7.5}};
  // "Sure." at 8.11 lies between A's turn, ending at 7.71, and B's, starting at 9.15. The gap
  // ahead, 1.04 s, is under 1.5 s, and B's brief stretch falls in the last second of A's turn, so
  // `comingTurn` gives B. In the ten-word sentence B has more clear words and owns it, yet A's
  // four words before the change exceed the short run of three and stay A's; with three they would
  // have gone to B.
  const std::vector<Case> cases = {
      {"90/10 keeps a word with the speaker who says nine tenths of it; the segment splits at the change",
       {timedSegment(halfSecondWords(0, {" one", " two", " three", " four"}))},
       {{"A", 0, 1.05, 0}, {"B", 1.05, 3, 0}},
       {{speaker(1), "one two", 0, 1}, {speaker(2), "three four", 1, 2}}},
      {"50/50 is unknown, and so is the block around it",
       {timedSegment(halfSecondWords(0, {" left", " both", " right"}))},
       {{"A", 0, 0.75, 0}, {"B", 0.75, 2, 0}},
       {{speaker(1), "left", 0, 0.5}, {kUnknown, "both", 0.5, 1}, {speaker(2), "right", 1, 1.5}}},
      {"a 0.4 s backchannel inside a 6 s turn takes no word from it",
       {timedSegment(turn), timedSegment(halfSecondWords(4, {" Good,", " good."}))},
       {{"A", 0, 6, 0}, {"B", 2.0, 2.4, 0}},
       {{speaker(1), "We met on Monday, then we went home.", 0, 4}, {speaker(1), "Good, good.", 4, 5}}},
      {"a speaker that touches a word's edge does not share it",
       {timedSegment(halfSecondWords(0, {" yes", " no"}))},
       {{"A", 0, 0.5, 0}, {"B", 0.5, 1, 0}},
       {{speaker(1), "yes", 0, 0.5}, {speaker(2), "no", 0.5, 1}}},
      {"two speakers at once for the whole word is unknown",
       {timedSegment(halfSecondWords(0, {" together"}))},
       {{"A", 0, 0.5, 0}, {"B", 0, 0.5, 0}},
       {{kUnknown, "together", 0, 0.5}}},
      {"no speaker is unknown",
       {timedSegment(halfSecondWords(10, {" late", " words"}))},
       {{"A", 0, 5, 0}},
       {{kUnknown, "late words", 10, 11}}},
      // Overlaps and changes of speaker: a sentence is one speaker's.
      {"a sentence that starts inside an overlap goes whole to the speaker of its clear words",
       {timedSegment(twoSentences)},
       {{"A", 0, 10.3, 0}, {"B", 9.4, 14, 0}},
       {{speaker(1), "We close at noon.", 7.5, 9.5}, {speaker(2), "Please also ask about delivery.", 9.6, 12}}},
      {"a one-word tail past the diarized change stays with its sentence",
       {timedSegment(halfSecondWords(0, {" The", " staff", " parking", " is", " full."})),
        timedSegment(halfSecondWords(2.6, {" Then", " we", " park", " outside."}))},
       {{"A", 0, 1.75, 0}, {"B", 1.75, 6, 0}},
       {{speaker(1), "The staff parking is full.", 0, 2.5}, {speaker(2), "Then we park outside.", 2.6, 4.6}}},
      {"a short answer with a segment of its own between two turns of another speaker",
       {timedSegment(askedAndAnswered)},
       {{"A", 0, 5.4, 0}, {"B", 5.0, 6.2, 0}, {"A", 5.9, 10, 0}},
       answered},
      {"a short answer inside a turn that the diarizer runs on over it",
       {timedSegment(askedAndAnswered)},
       {{"A", 0, 10, 0}, {"B", 5.0, 6.2, 0}},
       answered},
      {"a short answer the diarizer gave only a brief stretch goes to the speaker its frames favour",
       {timedSegment(askedAndAnswered)},
       {{"A", 0, 5.0, 0}, {"B", 5.1, 5.8, 0, true}, {"A", 6.0, 10, 0}, {"B", 12, 15, 0}},
       answered},
      {"a short answer after a turn's end goes to the speaker heard over that end, not to a brief stretch of the one before",
       {timedSegment(halfSecondWords(5.1, {" I", " would", " rather", " wait."})), timedSegment({{" Sure.", 8.11, 8.11}}),
        timedSegment({{" No", 8.89, 9.0}, {" problem.", 9.0, 9.17}}),
        timedSegment(halfSecondWords(9.9, {" The", " museum", " said", " Monday."}))},
       {{"A", 4.99, 7.71, 0}, {"B", 7.08, 7.54, 0, true}, {"A", 8.12, 8.93, 0, true}, {"B", 9.15, 12.04, 0}},
       {{speaker(1), "I would rather wait.", 5.1, 7.1},
        {speaker(2), "Sure.", 8.11, 8.11},
        {speaker(2), "No problem.", 8.89, 9.17},
        {speaker(2), "The museum said Monday.", 9.9, 11.9}}},
      {"a sentence that no clear word decides goes to the speaker who covers most of it",
       {timedSegment(halfSecondWords(4.7, {" The", " room", " holds", " about", " fifty."}))},
       {{"A", 0, 5.5, 0}, {"B", 3.5, 7.8, 0}, {"A", 6.2, 10, 0}},
       {{speaker(2), "The room holds about fifty.", 4.7, 7.2}}},
      {"a brief stretch inside a sentence takes none of its words; one of no speaker's names none",
       {timedSegment(halfSecondWords(0, {" We", " met", " on", " Monday", " and", " then", " went", " home."})),
        timedSegment(halfSecondWords(20, {" Hm."}))},
       {{"A", 0, 2.0, 0}, {"B", 2.0, 2.6, 0, true}, {"A", 2.6, 8, 0}, {"B", 10, 12, 0}, {"C", 19.9, 20.6, 0, true}},
       {{speaker(1), "We met on Monday and then went home.", 0, 4}, {kUnknown, "Hm.", 20, 20.5}}},
      {"a short sentence that no turn holds most of goes to the speaker heard in it, not to unknown",
       {timedSegment({{" Fair", 4.9, 5.2}, {" enough.", 5.2, 5.5}}), timedSegment(halfSecondWords(6, {" So", " then."}))},
       {{"A", 0, 5.0, 0}, {"A", 5.8, 10, 0}},
       {{speaker(1), "Fair enough.", 4.9, 5.5}, {speaker(1), "So then.", 6, 7}}},
      {"a backchannel that breaks a long turn takes no word of its sentence",
       {timedSegment(halfSecondWords(0, {" We", " met", " on", " Monday", " and", " then", " we", " went", " home."}))},
       {{"A", 0, 3.0, 0}, {"B", 3.0, 3.8, 0}, {"A", 3.8, 8, 0}},
       {{speaker(1), "We met on Monday and then we went home.", 0, 4.5}}},
      {"the rest of a sentence cut at its segment's end stays with its speaker over brief stretches of others",
       {timedSegment(halfSecondWords(0, {" I", " will", " bring", " the", " form", " to", " the", " staff", " room"})),
        timedSegment(halfSecondWords(4.6, {" On", " Monday."}))},
       {{"A", 0, 4.7, 0}, {"B", 4.7, 5.2, 0, true}, {"A", 5.2, 5.3, 0, true}, {"B", 5.3, 5.6, 0, true}, {"B", 8, 12, 0}},
       {{speaker(1), "I will bring the form to the staff room", 0, 4.5}, {speaker(1), "On Monday.", 4.6, 5.6}}},
      {"a segment that goes on in lower case with the sentence the previous one left is one sentence with it",
       {timedSegment(halfSecondWords(0, {" I", " will", " bring", " the", " form", " to", " the", " staff", " room"})),
        timedSegment(halfSecondWords(4.6, {" on", " Monday."}))},
       {{"A", 0, 4.4, 0}, {"B", 4.4, 5.7, 0}, {"B", 8, 12, 0}},
       {{speaker(1), "I will bring the form to the staff room", 0, 4.5}, {speaker(1), "on Monday.", 4.6, 5.6}}},
      {"a capitalized answer after a segment left unfinished is a sentence of its own",
       {timedSegment(halfSecondWords(0, {" So", " we", " meet", " at", " noon"})),
        timedSegment({{" Sure.", 2.7, 3.1}})},
       {{"A", 0, 2.55, 0}, {"B", 2.55, 3.4, 0}, {"A", 3.4, 8, 0}},
       {{speaker(1), "So we meet at noon", 0, 2.5}, {speaker(2), "Sure.", 2.7, 3.1}}},
      {"words that only their speaker's brief stretch covers follow their sentence",
       {timedSegment(halfSecondWords(0, {" The", " trucks", " can", " leave", " which", " I", " still", " doubt."}))},
       {{"A", 0, 1.6, 0}, {"A", 2.0, 4.0, 0, true}, {"B", 6, 9, 0}},
       {{speaker(1), "The trucks can leave which I still doubt.", 0, 4}}},
      {"a change that holds for more than a short run stands inside a sentence",
       {timedSegment(halfSecondWords(0, {" okay", " so", " we", " start", " thanks", " I", " will", " present", " the",
                                         " plan"}))},
       {{"A", 0, 2.0, 0}, {"B", 2.0, 6, 0}},
       {{speaker(1), "okay so we start", 0, 2}, {speaker(2), "thanks I will present the plan", 2, 5}}},
      {"separate segments of one speaker stay separate blocks, timed by their words",
       {{0, 3, " first", {{" first", 0.4, 0.9}}}, {3, 9, " second part", {{" second", 3.2, 3.6}, {" part", 3.6, 4}}}},
       {{"A", 0, 10, 0}},
       {{speaker(1), "first", 0.4, 0.9}, {speaker(1), "second part", 3.2, 4}}},
  };
  SpeakerAttributor attributor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullAudioTranscriptionResult result = attributor.attribute(c.segments, c.speakers);
    std::string blocks;
    // Lists what came out on one line for the failure message. A dash stands for a block with no
    // speaker at all, which differs from one labelled unknown.
    for (const auto& block : result.blocks) blocks += block.speaker.value_or("-") + ": " + block.text + " | ";
    // Records the failure by hand instead of asserting, so the remaining cases still run while the
    // indexing below is skipped.
    if (result.blocks.size() != c.blocks.size()) {
      ADD_FAILURE() << "blocks: " << blocks;
      continue;
    }
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(result.blocks[i].speaker, c.blocks[i].label) << i;
      EXPECT_EQ(result.blocks[i].text, c.blocks[i].text) << i;
      // Compares within rounding, as repeated additions of 0.5 to starts such as 4.6 may not be
      // exact. The fallback -1 matches no expected time, so a missing time fails.
      EXPECT_DOUBLE_EQ(result.blocks[i].startTime.value_or(-1), c.blocks[i].startTime) << i;
      EXPECT_DOUBLE_EQ(result.blocks[i].endTime.value_or(-1), c.blocks[i].endTime) << i;
    }
  }
  // Without speakers the blocks keep their segments but take their words' times.
  FullAudioTranscriptionResult plain = attributor.unattributed(
      cases.back().segments,
      FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed()));
  // Relies on the last case of the table holding two timed segments; a case appended after it
  // changes what is checked here. The second segment spans 3 to 9, but its words run from 3.2 to
  // 4, and the block takes the words' times.
  ASSERT_EQ(plain.blocks.size(), 2u);
  EXPECT_EQ(plain.blocks[1].startTime, 3.2);
  EXPECT_EQ(plain.blocks[1].endTime, 4);
}

TEST(SpeakerAttributorTest, TextsAreCollapsedOrderedByStartAndJoinedByLines) {
  // Three segments start at 1, one of them blank. The blank one collapses to nothing and yields
  // neither a block nor a line, and the no-break space followed by a space shrinks to a single
  // space.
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

  // Both paths must agree on order, text and dropped segments, whatever they say about speakers.
  for (const FullAudioTranscriptionResult* result : {&attributed, &plainResult}) {
    EXPECT_EQ(result->plainText, plain);
    ASSERT_EQ(result->blocks.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(result->blocks[i].text, texts[i]) << i;
  }
  // This is the later of the two equal starts. It ends at 1.5, before the other's 3, so its place
  // shows that ties keep input order and are not settled by end time.
  EXPECT_EQ(attributed.blocks[2].startTime, 1);
  EXPECT_EQ(attributed.blocks[2].endTime, 1.5);
  // The unattributed path leaves the speaker empty instead of using the unknown label, so the two
  // situations can be told apart.
  for (const auto& block : plainResult.blocks) EXPECT_FALSE(block.speaker.has_value());
  EXPECT_EQ(plainResult.attribution, FullAudioAttributionOutcome::unavailable(reason));

  // A blank segment adds no stray newline to the plain text, and an empty list yields no blocks
  // even when the outcome passed in says `available`.
  EXPECT_EQ(attributor.attribute({{0, 1, " \n "}}, {}).plainText, "");
  EXPECT_TRUE(attributor.unattributed({}, FullAudioAttributionOutcome::available()).blocks.empty());
}

}  // namespace
}  // namespace korvello
