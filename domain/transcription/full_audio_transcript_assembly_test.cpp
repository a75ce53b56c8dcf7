/*
 * Checks the assembly from the outside: cleaned blocks and their times, paragraph lengths, the
 * Markdown of each format, and the turns, speakers and attribution of the final output. Small
 * builders make timed blocks and texts of an exact byte length, so the expected paragraph lengths
 * can be worked out by adding block lengths and joining spaces. Rejected times are observed
 * through a helper that recognises one error case.
 */
#include "domain/transcription/full_audio_transcript_assembly.h"

#include "core/json.h"
#include <gtest/gtest.h>

#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/post_recording_processing_output.h"

namespace korvello {
namespace {

using Block = TranscriptDocument::Block;
using Blocks = std::vector<Block>;

FullAudioTranscriptBlock timed(std::string text, double start, double end, std::optional<std::string> speaker = {}) {
  return {std::move(text), start, end, std::move(speaker)};
}

// Returns false both when nothing is thrown and when the same error type carries another case.
// Exceptions of other types pass through and fail the test.
bool failsWithInvalidTimecodes(const std::function<void()>& body) {
  try {
    body();
    return false;
  } catch (const LocalPostRecordingProcessorError& error) {
    return error.errorCase() == LocalPostRecordingProcessorError::Case::invalidTranscriptTimecodes;
  }
}

// A text of `length` bytes: capitalised words (so that a full stop before it
// ends a sentence), ending with `ending`.
std::string textOf(std::size_t length, const std::string& ending) {
  // The ending's bytes count towards the length. A length of 7 with "." first grows to "Wwwww " at
  // six bytes, then the final space becomes a letter and the result is "Wwwwww.".
  std::string text = "W";
  while (text.size() + ending.size() < length) text += (text.size() % 6 == 5) ? ' ' : 'w';
  if (text.back() == ' ') text.back() = 'w';
  return text + ending;
}

// Makes consecutive five-second blocks without speakers, so that grouping treats them all as one
// run.
Blocks run(const std::vector<std::pair<std::size_t, std::string>>& specs) {
  Blocks blocks;
  std::int64_t t = 0;
  for (const auto& [length, ending] : specs) {
    blocks.push_back({std::nullopt, textOf(length, ending), t, t + 5});
    t += 5;
  }
  return blocks;
}

// Measures bytes, which equal characters for ASCII texts but not for the row with the ellipsis:
// its 300 bytes hold 297 characters.
std::vector<std::size_t> paragraphLengths(const Blocks& paragraphs) {
  std::vector<std::size_t> out;
  for (const auto& p : paragraphs) out.push_back(p.text.size());
  return out;
}

TEST(FullAudioTranscriptAssembly, DocumentBlocksTable) {
  // Covers ordering by unrounded start, 1.9 before 2.2, and rounding down, where 2.9 becomes 2.
  // The two blank blocks have no valid times and must vanish without an error, and a blank speaker
  // must become no label.
  auto blocks = documentBlocks({timed("  b\t two ", 2.2, 2.9, " Anna \n"), timed("a", 1.9, 2.2), timed("   ", NAN, NAN),
                                {"\n", std::nullopt, std::nullopt, std::nullopt}, timed("same", 3.0, 3.0, "  ")},
                               true);
  EXPECT_EQ(blocks, (Blocks{{std::nullopt, "a", 1, 2}, {"Anna", "b two", 2, 2}, {std::nullopt, "same", 3, 3}}));
  EXPECT_EQ(documentBlocks({timed("x", 1, 2, "Anna")}, false), (Blocks{{std::nullopt, "x", 1, 2}}));

  // Each row breaks one condition: a missing start or end, a negative start, an end before its
  // start, NaN, infinity, or an end at the excluded limit of 2^63. A valid block goes first to
  // show that one bad block fails the whole call.
  for (const auto& bad : std::vector<FullAudioTranscriptBlock>{
           {"x", std::nullopt, 1.0, std::nullopt}, {"x", 1.0, std::nullopt, std::nullopt}, timed("x", -0.5, 1),
           timed("x", 2, 1), timed("x", NAN, 1), timed("x", 1, INFINITY), timed("x", 0, 9223372036854775808.0)}) {
    EXPECT_TRUE(failsWithInvalidTimecodes([&] { documentBlocks({timed("ok", 0, 1), bad}, false); }));
  }
}

TEST(FullAudioTranscriptAssembly, ParagraphTable) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> run;
    std::vector<std::size_t> lengths;
  };
  // Expected lengths include the joining spaces. Two blocks of 300 make 601, and three of 200 make
  // 602, where any block may end the paragraph. For 480 and 230 the joined 711 misses by 11
  // against 20 and wins; for 480 and 300 the joined 781 misses by 81, so 480 stands alone. A short
  // run is cut at its last sentence end, and what follows becomes its own paragraph.
  std::vector<Row> rows = {
      {"three blocks of 300, first two end sentences", {{300, "."}, {300, "."}, {300, ""}}, {601, 300}},
      {"one block of 900", {{900, ""}}, {900}},
      {"four blocks of 200 without sentence ends", {{200, ""}, {200, ""}, {200, ""}, {200, ""}}, {602, 200}},
      {"short run ending a sentence at its last block", {{100, "."}, {100, "!"}}, {201}},
      {"short run with a sentence end before its end", {{100, "."}, {100, ""}}, {100, 100}},
      {"the closer candidate above 700 wins", {{480, "."}, {230, "."}}, {711}},
      {"the candidate below 500 wins on a closer distance", {{480, "."}, {300, "."}}, {480, 300}},
      {"ellipsis with a closing quote ends a sentence", {{300, "\u2026\u00bb"}, {300, ""}}, {300, 300}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(paragraphLengths(groupedIntoParagraphs(run(row.run))), row.lengths) << row.name;
  }
  // Graphemes, not bytes, are counted: 300 two-byte letters count 300.
  std::string cyrillic = "Я";
  // Adds 298 characters between the first letter and the full stop, 49 of them spaces. Each block
  // is thus 300 characters but 550 bytes, so counting bytes would end a paragraph at every block
  // and give three instead of two.
  for (int i = 1; i < 299; ++i) cyrillic += (i % 6 == 5) ? " " : "я";
  cyrillic += ".";
  Blocks wide = {{std::nullopt, cyrillic, 0, 1}, {std::nullopt, cyrillic, 1, 2}, {std::nullopt, cyrillic, 2, 3}};
  EXPECT_EQ(groupedIntoParagraphs(wide).size(), 2u);

  // Runs of one speaker are grouped separately; times and labels come from the ends.
  Blocks speakers = {{"A", "One.", 0, 1}, {"A", "Two.", 1, 2}, {"B", "Three.", 2, 3}, {std::nullopt, "Four", 3, 9}};
  // The first two blocks share a label and merge, taking the start of one and the end of the
  // other. The block without a label stays apart from its labelled neighbour.
  EXPECT_EQ(groupedIntoParagraphs(speakers),
            (Blocks{{"A", "One. Two.", 0, 2}, {"B", "Three.", 2, 3}, {std::nullopt, "Four", 3, 9}}));
}

TEST(FullAudioTranscriptAssembly, FormatsAndFallbacks) {
  FullAudioTranscriptionResult empty{"   \n", {}, FullAudioAttributionOutcome::available()};
  EXPECT_EQ(assembleTranscript(empty, TranscriptFormat::largeFragments), "");

  FullAudioTranscriptionResult plainOnly{"Hello there. How are you?\nFine", {}, FullAudioAttributionOutcome::available()};
  // The text is present but has no blocks to take times from, so a timecoded format must refuse
  // it.
  EXPECT_TRUE(failsWithInvalidTimecodes([&] { assembleTranscript(plainOnly, TranscriptFormat::largeFragments); }));
  // The sentences measure 12 characters, or 25 when joined, and the longer candidate is closer to
  // 500. "Fine" ends no sentence, so it is left over as a paragraph of its own.
  EXPECT_EQ(assembleTranscript(plainOnly, TranscriptFormat::plain),
            "<!-- Korvello transcript format=plain -->\n\nHello there. How are you?\n\nFine");
  EXPECT_EQ(assembleTranscript(plainOnly, TranscriptFormat::shortUtterances),
            "<!-- Korvello transcript format=shortUtterances -->\n\nHello there.\n\nHow are you?\n\nFine");

  // The blocks are out of order, the last is blank, and attribution is unavailable, so the
  // transcripts below must be sorted, skip the blank block and show no labels.
  FullAudioTranscriptionResult unordered{
      "", {timed("second", 5, 6, "B"), timed("first", 1, 2, "A"), timed(" ", 0, 0, "C")},
      FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed())};
  EXPECT_EQ(assembleTranscript(unordered, TranscriptFormat::shortUtterances),
            "<!-- Korvello transcript format=shortUtterances -->\n\nfirst\n\nsecond");
  EXPECT_EQ(assembleTranscript(unordered, TranscriptFormat::frequentTimecodes),
            "<!-- Korvello transcript format=frequentTimecodes -->\n\n[00:00:01] first\n\n[00:00:05] second");

  FullAudioTranscriptionResult attributed = unordered;
  attributed.attribution = FullAudioAttributionOutcome::available();
  EXPECT_EQ(assembleTranscript(attributed, TranscriptFormat::largeFragments),
            "<!-- Korvello transcript format=largeFragments -->\n\n**A [00:00:01] - [00:00:02]**\n\nfirst\n\n"
            "**B [00:00:05] - [00:00:06]**\n\nsecond");
  // One start time missing: plain keeps the engine order.
  attributed.blocks.push_back({"third", std::nullopt, std::nullopt, "A"});
  // This format does not group blocks, so the two neighbouring blocks of one speaker each keep
  // their own label.
  EXPECT_EQ(assembleTranscript(attributed, TranscriptFormat::shortUtterances),
            "<!-- Korvello transcript format=shortUtterances -->\n\n**B**\n\nsecond\n\n**A**\n\nfirst\n\n**A**\n\nthird");
}

TEST(FullAudioTranscriptAssembly, OutputTurnsAndAttribution) {
  auto engineError = FullAudioTranscriptionEngineError::processingFailed("e", FullAudioTranscriptionEngineError::Component::speakerDiarization);
  FullAudioTranscriptionResult result{
      "", {timed(" hi\n there ", 0, 1, "  Anna\n"), timed("again", 1, 2, "Anna"), timed("x", 2, 3, " "), timed("  ", 3, 4, "Boris")},
      FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::fromEngineError(engineError))};
  auto output = PostRecordingProcessingOutput::make(result, TranscriptFormat::frequentTimecodes);
  // Turns exist although attribution is unavailable. The blank speaker and the blank text each
  // rule out a turn.
  EXPECT_EQ(output.turns, (std::vector<AttributedTranscriptTurn>{{"Anna", "hi there"}, {"Anna", "again"}}));
  EXPECT_EQ(output.transcript.find("Anna"), std::string::npos) << "no labels without attribution";
  EXPECT_TRUE(output.unresolvedRanges.empty());
  EXPECT_EQ(output.attributionStatus, RecordSpeakerAttributionStatus::unavailable);
  EXPECT_EQ(output.attributionReason, RecordSpeakerAttributionReason::diarizationFailed);
  EXPECT_EQ(output.attributionEngineError, engineError);

  result.attribution = FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed());
  output = PostRecordingProcessingOutput::make(result, TranscriptFormat::plain);
  EXPECT_EQ(output.attributionReason, RecordSpeakerAttributionReason::diarizationFailed);
  EXPECT_EQ(output.attributionEngineError, std::nullopt);

  result.attribution = FullAudioAttributionOutcome::available();
  output = PostRecordingProcessingOutput::make(result, TranscriptFormat::plain);
  EXPECT_EQ(output.attributionStatus, RecordSpeakerAttributionStatus::available);
  EXPECT_EQ(output.attributionReason, std::nullopt);
  // Neither of the first two texts ends a sentence, so any block may end the paragraph and the
  // longer choice joins both. The blank speaker leaves "x" without a label.
  EXPECT_EQ(output.transcript, "<!-- Korvello transcript format=plain -->\n\n**Anna**\n\nhi there again\n\nx");

  result.blocks.push_back({"no times", std::nullopt, std::nullopt, std::nullopt});
  // The same untimed block would be accepted in the plain format; here the error from assembling
  // the transcript must come through.
  EXPECT_TRUE(failsWithInvalidTimecodes([&] { PostRecordingProcessingOutput::make(result, TranscriptFormat::largeFragments); }));
}

// The speakers are the transcript's labels: what the transcript names,
// nothing more and nothing less, in the order of their first block in time.
TEST(FullAudioTranscriptAssembly, OutputSpeakersAreTheTranscriptsLabels) {
  const std::string unknown(kUnknownSpeakerLabel);
  FullAudioTranscriptionResult result{
      "",
      {timed("later", 10, 14, "Спикер 2"), timed("first", 0, 2.5, "Спикер 1"), timed("both at once", 3, 4, unknown),
       timed("again", 4, 5, " Спикер 1 "), timed("  ", 6, 9, "Спикер 3"), timed("untimed", 0, 0, "Спикер 2")},
      FullAudioAttributionOutcome::available()};
  const auto output = PostRecordingProcessingOutput::make(result, TranscriptFormat::largeFragments);
  // The first speaker's 2.5 and 1 seconds add up to 3.5 once the spaces around the label are gone.
  // The second has 4 seconds, as its block from 0 to 0 adds nothing. Both first blocks start at 0,
  // so the stable sort keeps their input order.
  EXPECT_EQ(output.speakers, (std::vector<AttributedSpeaker>{{"Спикер 1", 3.5}, {"Спикер 2", 4.0}}));
  for (const auto& speaker : output.speakers) {
    // Looks for the label as the timecoded heading writes it, in bold and followed by the time in
    // brackets.
    EXPECT_NE(output.transcript.find("**" + speaker.label + " ["), std::string::npos) << speaker.label;
  }
  // This speaker's only block is blank, so neither the list nor the transcript may name it.
  EXPECT_EQ(output.transcript.find("Спикер 3"), std::string::npos);

  // One voice told apart: one speaker, however many blocks it has.
  result.blocks = {timed("one", 0, 3, "Спикер 1"), timed("two", 5, 6, "Спикер 1")};
  EXPECT_EQ(PostRecordingProcessingOutput::make(result, TranscriptFormat::plain).speakers,
            (std::vector<AttributedSpeaker>{{"Спикер 1", 4.0}}));
  // Only the unknown speaker, or no attribution: none.
  result.blocks = {timed("overlapped", 0, 3, unknown)};
  EXPECT_TRUE(PostRecordingProcessingOutput::make(result, TranscriptFormat::plain).speakers.empty());
  result.blocks = {timed("one", 0, 3, "Спикер 1")};
  result.attribution =
      FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed());
  EXPECT_TRUE(PostRecordingProcessingOutput::make(result, TranscriptFormat::plain).speakers.empty());
}

}  // namespace
}  // namespace korvello
