/*
 * Checks the formatter by applying its edits to real strings and by comparing exact edits in small
 * worked cases. `Documents` plays the part of the caller: it holds the file as UTF-8 and as UTF-16
 * plus the display text, and replays each change on them. The fixed cases cover the heading
 * offsets, refused updates and a timecode that gains a digit. The randomized case compares the
 * replayed texts and the formatter's counters with a full rendering after every step.
 */
#include "domain/transcription/progressive_transcript_formatter.h"

#include <gtest/gtest.h>

#include <random>

#include "core/text/text.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcript_assembly.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/transcript_document.h"

namespace korvello {
namespace {

using Update = ProgressiveTranscriptUpdate;
const Uuid kCycle = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// The label is set although the formatter writes none, so a label that leaked into the output
// would break the expected texts.
FullAudioTranscriptBlock formatterTimed(std::string text, double start, double end) {
  return {std::move(text), start, end, "Speaker"};
}

// The transcript file and the display text, kept by applying the edits.
struct Documents {
  std::string file;
  std::u16string fileUtf16;
  std::u16string display;

  // Each file edit is applied twice, by byte offset to the UTF-8 copy and by code unit to the
  // UTF-16 copy, so a disagreement between its two positions makes the copies differ. A failed
  // ASSERT leaves this function but not the calling test.
  void apply(const ProgressiveTranscriptChange& change) {
    if (change.resetsDocument) {
      file.clear();
      fileUtf16.clear();
      display.clear();
    }
    for (const auto& edit : change.transcriptEdits) {
      // `replace` throws only when the start lies past the end and silently shortens a range that
      // is too long, so the end of the range is checked first.
      ASSERT_LE(static_cast<std::size_t>(edit.byteOffset + edit.byteLength), file.size());
      file.replace(edit.byteOffset, edit.byteLength, edit.text);
      ASSERT_LE(static_cast<std::size_t>(edit.range.location + edit.range.length), fileUtf16.size());
      fileUtf16.replace(edit.range.location, edit.range.length, text::toUtf16(edit.text));
      EXPECT_TRUE(edit.headingRanges.empty());
    }
    for (const auto& edit : change.displayEdits) {
      EXPECT_EQ(edit.byteOffset, 0);
      EXPECT_EQ(edit.byteLength, 0);
      ASSERT_LE(static_cast<std::size_t>(edit.range.location + edit.range.length), display.size());
      display.replace(edit.range.location, edit.range.length, text::toUtf16(edit.text));
    }
  }
};

TEST(ProgressiveTranscriptFormatter, WorkedExampleInLargeFragments) {
  ProgressiveTranscriptFormatter formatter;
  auto first = formatter.makeChange(Update::reset(1, {formatterTimed("Hello", 5, 12)}, TranscriptFormat::largeFragments), kCycle);
  std::string header(TranscriptDocument::largeFragmentsHeader);
  ASSERT_EQ(first.transcriptEdits.size(), 1u);
  EXPECT_EQ(first.transcriptEdits[0], (ProgressiveTranscriptEdit{0, 0, {0, 0}, header + "\n\n**[00:00:05] - [00:00:12]**\n\nHello", {}}));
  // The heading range is 23 units: two bracketed timecodes of 10 and the 3 characters of " - "
  // between them.
  EXPECT_EQ(first.displayEdits, (std::vector<ProgressiveTranscriptEdit>{{0, 0, {0, 0}, "[00:00:05] - [00:00:12]\nHello", {{0, 23}}}}));
  EXPECT_EQ(formatter.endTimeByteOffset, static_cast<std::int64_t>(header.size() + 2 + 16));
  EXPECT_EQ(formatter.endTimeLength, 8);
  EXPECT_EQ(formatter.displayEndTimeOffset, 14);
  EXPECT_TRUE(first.resetsDocument);
  EXPECT_EQ(first.previousRevision, std::nullopt);
  EXPECT_EQ(first.cycleID, kCycle);

  // Where the file ends after the first update: header, blank line, the 16-byte prefix, the 8-byte
  // end time, "]**", another blank line and "Hello". The same number is expected as the UTF-16
  // position below, which holds as long as the header is ASCII.
  std::int64_t end = static_cast<std::int64_t>(header.size() + 2 + 16 + 8 + 3 + 2 + 5);
  auto second = formatter.makeChange(Update::append(2, {formatterTimed("world", 12, 20)}, TranscriptFormat::largeFragments), kCycle);
  EXPECT_EQ(second.transcriptEdits,
            (std::vector<ProgressiveTranscriptEdit>{
                {formatter.endTimeByteOffset, 8, {formatter.endTimeCharacterOffset, 8}, "00:00:20", {}},
                {end, 0, {end, 0}, " world", {}}}));
  // The end time is overwritten at 14. The append lands at 29, which is the 23-unit heading, one
  // line feed and the five letters of "Hello".
  EXPECT_EQ(second.displayEdits, (std::vector<ProgressiveTranscriptEdit>{{0, 0, {14, 8}, "00:00:20", {{0, 8}}},
                                                                         {0, 0, {29, 0}, " world", {}}}));
  EXPECT_EQ(second.previousRevision, 1);
  EXPECT_FALSE(second.resetsDocument);
}

TEST(ProgressiveTranscriptFormatter, RejectsStaleRevisionsAndFormSwitchesWithoutChange) {
  ProgressiveTranscriptFormatter formatter;
  // An append on a fresh formatter is accepted, since there is no earlier revision or form to
  // conflict with.
  formatter.makeChange(Update::append(5, {formatterTimed("a", 0, 1)}, TranscriptFormat::plain), kCycle);
  EXPECT_EQ(formatter.format, TranscriptFormat::frequentTimecodes) << "plain records get the frequent form";
  ProgressiveTranscriptFormatter before = formatter;
  // Expects the refusal and then compares the whole formatter with the snapshot, so a counter,
  // form or revision changed by a refused call fails the test.
  auto expectInvalidState = [&](const Update& update) {
    try {
      formatter.makeChange(update, kCycle);
      ADD_FAILURE();
    } catch (const FullAudioProgressiveRecognitionError& error) {
      EXPECT_EQ(error.errorCase(), FullAudioProgressiveRecognitionError::Case::invalidState);
    }
    EXPECT_EQ(formatter, before);
  };
  // Three separate grounds for refusal: an equal revision, a lower one even without blocks, and a
  // valid revision whose form differs from the document's.
  expectInvalidState(Update::append(5, {formatterTimed("b", 1, 2)}, TranscriptFormat::frequentTimecodes));
  expectInvalidState(Update::append(4, {}, TranscriptFormat::shortUtterances));
  expectInvalidState(Update::append(6, {formatterTimed("b", 1, 2)}, TranscriptFormat::largeFragments));
  // Revision 6 is still free because the refused append did not use it up, and `shortUtterances`
  // maps to the same form as `plain`.
  EXPECT_NO_THROW(formatter.makeChange(Update::append(6, {}, TranscriptFormat::shortUtterances), kCycle));
  EXPECT_EQ(formatter.revision, 6);

  // A block without a valid time range fails the whole update and changes nothing.
  before = formatter;
  // The first block is valid and the second has no end time, so a formatter that took in blocks
  // one at a time would be caught with a partial change.
  EXPECT_THROW(formatter.makeChange(Update::append(7, {formatterTimed("ok", 1, 2), {"bad", 1.0, std::nullopt, std::nullopt}},
                                                   TranscriptFormat::plain),
                                    kCycle),
               LocalPostRecordingProcessorError);
  EXPECT_EQ(formatter, before);

  // A reset may switch the form, and one without blocks empties everything.
  auto reset = formatter.makeChange(Update::reset(1, {}, TranscriptFormat::largeFragments), kCycle);
  EXPECT_TRUE(reset.resetsDocument);
  EXPECT_TRUE(reset.transcriptEdits.empty());
  EXPECT_TRUE(reset.displayEdits.empty());
  EXPECT_EQ(formatter.format, TranscriptFormat::largeFragments);
}

TEST(ProgressiveTranscriptFormatter, EndTimecodeGrowingPastHundredHours) {
  ProgressiveTranscriptFormatter formatter;
  Documents docs;
  // 359999 seconds is 99:59:59, the last end time that fits eight characters. The Cyrillic letter
  // takes two bytes but one UTF-16 unit, which keeps the byte and unit counters apart.
  docs.apply(formatter.makeChange(Update::reset(1, {formatterTimed("я", 359990, 359999)}, TranscriptFormat::largeFragments), kCycle));
  auto before = formatter;
  auto change = formatter.makeChange(Update::append(2, {formatterTimed("b", 359999, 360000.5)}, TranscriptFormat::largeFragments), kCycle);
  docs.apply(change);
  EXPECT_EQ(change.transcriptEdits[0].byteLength, 8);
  EXPECT_EQ(change.transcriptEdits[0].text, "100:00:00");
  // One for the longer timecode and two for " b". All three counters grow alike because everything
  // added is ASCII.
  EXPECT_EQ(formatter.byteCount - before.byteCount, 1 + 2);
  EXPECT_EQ(formatter.characterCount - before.characterCount, 1 + 2);
  EXPECT_EQ(formatter.displayCount - before.displayCount, 1 + 2);
  EXPECT_EQ(docs.file, TranscriptDocument::markdown({{std::nullopt, "я b", 359990, 360000}}, TranscriptFormat::largeFragments));
  EXPECT_EQ(formatter.byteCount, static_cast<std::int64_t>(docs.file.size()));
  EXPECT_EQ(formatter.characterCount, static_cast<std::int64_t>(docs.fileUtf16.size()));
}

// The oracle: any sequence of resets and appends, replayed as the emitted
// edits, gives the bytes and the UTF-16 texts of a full rendering, and the
// file parses as its document after every change.
TEST(ProgressiveTranscriptFormatter, EditsReplayToTheFullRendering) {
  // The fixed seed lets a failing sequence be repeated under the number printed with the failure.
  std::mt19937 random(7);
  // Mixes list markers, characters that need a backslash, blank texts and characters whose lengths
  // differ by encoding. The emoji sequence, for example, is 11 bytes but 5 UTF-16 units.
  const std::vector<std::string> words = {"word", "- list", "1. Budget", "2)", "+", "= x", "*star*", "a_b", "[x]",
                                          "<tag>", "#", "я", "日本", "👩‍💻", "e\u0301", "  ", "\n", "tail\n", "~&|\\`"};
  const TranscriptFormat formats[] = {TranscriptFormat::plain, TranscriptFormat::frequentTimecodes,
                                      TranscriptFormat::largeFragments, TranscriptFormat::shortUtterances};
  for (int sequence = 0; sequence < 150; ++sequence) {
    ProgressiveTranscriptFormatter formatter;
    Documents docs;
    std::vector<TranscriptDocument::Block> written;  // converted blocks since the last reset
    std::int64_t lastEnd = 0;
    std::int64_t revision = 0;
    TranscriptFormat format = formats[random() % 4];
    for (int step = 0; step < 8; ++step) {
      // About a quarter of the sequences open with an append, so the path without an initial reset
      // is exercised too. Later steps reset about one time in five.
      bool reset = step == 0 ? (random() % 4 != 0) : (random() % 5 == 0);
      // The format changes only together with a reset, since an append that switched the form
      // would throw.
      if (reset) format = formats[random() % 4];
      std::vector<FullAudioTranscriptBlock> blocks;
      int count = static_cast<int>(random() % 4);
      for (int i = 0; i < count; ++i) {
        std::string text = words[random() % words.size()] + (random() % 2 ? " " + words[random() % words.size()] : "");
        // Starts are drawn independently, up to about 37 hours, so blocks often run backwards in
        // time. The formatter must still take the end time from the last block given.
        double start = static_cast<double>(random() % 400000) / 3.0;
        blocks.push_back({text, start, start + static_cast<double>(random() % 100) / 7.0, "S"});
      }
      Update update = reset ? Update::reset(++revision, blocks, format) : Update::append(++revision, blocks, format);
      // Uses the same conversion as the formatter, so the comparison tests the edits and not the
      // normalizing of the texts.
      auto converted = documentBlocks(blocks, false);
      auto change = formatter.makeChange(update, kCycle);
      docs.apply(change);
      if (reset) written.clear();
      written.insert(written.end(), converted.begin(), converted.end());
      // An update that yields no blocks leaves the heading's end time alone, so the previous value
      // is kept.
      if (!converted.empty()) lastEnd = *converted.back().endTime;

      TranscriptFormat form = format == TranscriptFormat::largeFragments ? format : TranscriptFormat::frequentTimecodes;
      std::string expectedFile;
      std::string expectedDisplay;
      if (!written.empty() && form == TranscriptFormat::largeFragments) {
        // The large form is expected to read as one fragment, from the start of the first block
        // since the reset to the end of the latest, with single spaces between texts.
        TranscriptDocument::Block fragment{std::nullopt, "", written.front().startTime, lastEnd};
        for (std::size_t i = 0; i < written.size(); ++i) fragment.text += (i ? " " : "") + written[i].text;
        expectedFile = TranscriptDocument::markdown({fragment}, form);
        expectedDisplay = "[" + TranscriptDocument::timecode(*fragment.startTime) + "] - [" +
                          TranscriptDocument::timecode(lastEnd) + "]\n" + fragment.text;
      } else if (!written.empty()) {
        expectedFile = TranscriptDocument::markdown(written, form);
        for (std::size_t i = 0; i < written.size(); ++i) {
          expectedDisplay += (i ? "\n\n[" : "[") + TranscriptDocument::timecode(*written[i].startTime) + "] " + written[i].text;
        }
      }
      // Stops at the first difference, because every later edit builds on this text and would fail
      // as well.
      ASSERT_EQ(docs.file, expectedFile) << "sequence " << sequence << " step " << step;
      ASSERT_EQ(docs.fileUtf16, text::toUtf16(expectedFile));
      ASSERT_EQ(docs.display, text::toUtf16(expectedDisplay));
      EXPECT_EQ(formatter.byteCount, static_cast<std::int64_t>(docs.file.size()));
      EXPECT_EQ(formatter.characterCount, static_cast<std::int64_t>(docs.fileUtf16.size()));
      EXPECT_EQ(formatter.displayCount, static_cast<std::int64_t>(docs.display.size()));
      // End times out of order can make a large heading end before it starts,
      // which no parser accepts; every other file reads back as its document.
      bool headingInOrder = form != TranscriptFormat::largeFragments || written.empty() || lastEnd >= *written.front().startTime;
      if (!written.empty() && headingInOrder) {
        EXPECT_TRUE(TranscriptDocument::parseTimecoded(docs.file).has_value()) << docs.file;
      }
    }
  }
}

}  // namespace
}  // namespace korvello
