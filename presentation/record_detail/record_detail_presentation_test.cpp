/*
 * Checks the functions that turn transcripts, live recording activity and recording state into the
 * text and notices of the record detail. They are called directly with made-up values, without a
 * loop, a clock or files, and most tests walk a table whose case text names the row that failed.
 * Styled ranges are counted in UTF-16 units, while the expected texts are UTF-8 literals. Audio
 * positions are frame counts at 16000 per second, which the code under test turns into whole
 * seconds or clock times.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text/text.h"
#include "presentation/record_detail/live_transcript_text.h"
#include "presentation/record_detail/recording_presentation.h"
#include "presentation/record_detail/transcript_display_builder.h"

namespace korvello {
namespace {

// One fixed language for the tests here, so expected texts can be looked up by key, or written out
// as English words, and still match.
const AppStrings kPresentationStrings{AppLanguage::en};

// Turns the UTF-16 display text into UTF-8 for comparison with plain literals. Ranges must still
// be checked against the UTF-16 text, as the two count non-ASCII letters differently.
std::string shownText(const StyledDisplayText& text) { return text::toUtf8(text.text); }
std::string shownText(const LiveTranscriptText& text) { return text::toUtf8(text.text); }

// Feeds transcript text to the builder and compares whole blocks: start and end in seconds, label,
// speaker and lines. The cases cover when two lines become one block and what becomes of lines
// that do not fit the timed form.
TEST(TranscriptDisplayBuilderTest, MergesLinesOfOneSpeakerWithinTheGapAndKeepsEverythingElseApart) {
  // The first two arguments are the labels recognised as the user and as the other side; another
  // label counts as an unknown speaker. The last is the largest gap, in seconds, that is still
  // merged.
  const TranscriptDisplayBuilder builder{"Я", "Собеседники", 5};
  struct BuilderCase {
    const char* name;
    const char* text;
    std::vector<TranscriptDisplayBlock> blocks;
  };
  // The gap runs from the end of one line to the start of the next: 9 - 4 = 5 merges into a block
  // from 1 to 12, while 10 - 4 = 6 starts a new one. Line ends may be \n, \r\n, \r or U+2028. A
  // timed line with blank text is kept whole as a line of the block before it, whose end stays at
  // 2. 01:15:00 is 4500 s. Labels A and B are both unknown speakers, so they merge under the
  // first.
  const BuilderCase cases[] = {
      {"within the gap",
       "[00:00:01 - 00:00:04] [Я] one\n[00:00:09 - 00:00:12] [Я] two",
       {{1, 12, "Я", TranscriptSpeaker::me, {"one", "two"}}}},
      {"beyond the gap",
       "[00:00:01 - 00:00:04] [Я] one\n[00:00:10 - 00:00:12] [Я] two",
       {{1, 4, "Я", TranscriptSpeaker::me, {"one"}}, {10, 12, "Я", TranscriptSpeaker::me, {"two"}}}},
      {"another speaker between",
       "[00:00:01 - 00:00:02] [Я] a\r\n[00:00:02 - 00:00:03] [Собеседники] b\r[00:00:03 - 00:00:04] [Я] c",
       {{1, 2, "Я", TranscriptSpeaker::me, {"a"}},
        {2, 3, "Собеседники", TranscriptSpeaker::others, {"b"}},
        {3, 4, "Я", TranscriptSpeaker::me, {"c"}}}},
      {"blank text joins the previous block untrimmed",
       "[00:00:01 - 00:00:02] [Я] a\n[00:00:02 - 00:00:03] [Я]    ",
       {{1, 2, "Я", TranscriptSpeaker::me, {"a", "[00:00:02 - 00:00:03] [Я]    "}}}},
      {"text before the first timed line",
       "intro\u2028[01:15:00 - 01:15:02] [Guest] [x] hi",
       {{0, 0, "", TranscriptSpeaker::unknown, {"intro"}},
        {4500, 4502, "Guest", TranscriptSpeaker::unknown, {"[x] hi"}}}},
      {"two unknown labels merge under the first", "[00:00:01 - 00:00:02] [A] a\n[00:00:02 - 00:00:03] [B] b",
       {{1, 3, "A", TranscriptSpeaker::unknown, {"a", "b"}}}},
      {"blank lines only", "\n  \n\n", {}},
  };
  for (const BuilderCase& c : cases) EXPECT_EQ(builder.blocks(c.text), c.blocks) << c.name;
}

// Renders two blocks and checks the text together with the position of each styled run. A block
// without a label gets its time line alone and no label run.
TEST(TranscriptDisplayBuilderTest, RendersTheLabelSemiboldAndTheTimesSmallWithBlankLinesBetweenBlocks) {
  const std::vector<TranscriptDisplayBlock> blocks = {{0, 0, "", TranscriptSpeaker::unknown, {" intro "}},
                                                      {65, 3725.9, "Я", TranscriptSpeaker::me, {"a", "  ", "b"}}};
  const StyledDisplayText text = TranscriptDisplayBuilder::attributedText(blocks);
  // " intro " is trimmed, the blank middle line is dropped, and the remaining lines are joined by
  // one space into "a b". 3725.9 s is cut to 3725, which is 01:02:05.
  EXPECT_EQ(shownText(text), "00:00:00 - 00:00:00\nintro\n\nЯ 00:01:05 - 01:02:05\na b");
  using Style = StyledDisplayText::Style;
  // A time range is 8 + 3 + 8 = 19 units long. The first one is followed by a line break, the five
  // letters of "intro" and two more breaks, so the label starts at 19 + 1 + 5 + 2 = 27. It is one
  // UTF-16 unit long, though two bytes in UTF-8, and after a space the second range starts at 29.
  const std::vector<StyledDisplayText::Run> runs = {
      {{0, 19}, Style::timeRange}, {{27, 1}, Style::sourceLabel}, {{29, 19}, Style::timeRange}};
  EXPECT_EQ(text.runs, runs);
  // A negative time is shown as zero.
  EXPECT_EQ(TranscriptDisplayBuilder::timeText(-3), "00:00:00");
  // Hours are neither wrapped at a day nor limited to two digits: 360000 s is 100 hours, and the
  // half second is cut.
  EXPECT_EQ(TranscriptDisplayBuilder::timeText(360000.5), "100:00:00");
  EXPECT_TRUE(TranscriptDisplayBuilder::attributedText({}).text.empty());
}

// The layout depends on which times a block has: both give a heading line with a range, a start
// alone gives one line with the time in front, and none gives just the speaker above the text.
TEST(LiveTranscriptTextTest, BlocksRenderByTheTimesTheyHave) {
  using Block = TranscriptDocument::Block;
  struct LiveTextCase {
    Block block;
    const char* text;
    std::vector<Utf16Range> headings;
  };
  // Heading ranges are start and length. "S [00:01:05] - [00:02:10]" has 2 + 10 + 3 + 10 = 25
  // units. With a start alone, the heading is "S:" at 11, after the ten units of the time and a
  // space. Without a speaker and times there is nothing to mark.
  const LiveTextCase cases[] = {
      {{"S", "T", 65, 130}, "S [00:01:05] - [00:02:10]\nT", {{0, 25}}},
      {{"S", "T", 5, std::nullopt}, "[00:00:05] S: T", {{11, 2}}},
      {{"S", "T", std::nullopt, std::nullopt}, "S\nT", {{0, 1}}},
      {{std::nullopt, "T", std::nullopt, std::nullopt}, "T", {}},
  };
  for (const LiveTextCase& c : cases) {
    const LiveTranscriptText text = attributedTranscriptText({c.block});
    EXPECT_EQ(shownText(text), c.text);
    EXPECT_EQ(text.headingRanges, c.headings) << c.text;
  }
  // Blocks are separated by a blank line, with none after the last.
  EXPECT_EQ(shownText(attributedTranscriptText({{std::nullopt, "a", {}, {}}, {std::nullopt, "b", {}, {}}})), "a\n\nb");
}

// Builds an activity with one fragment at work and several queued, and checks which rows come out
// and in which order: fragments first, then how far the text is behind, and last whether the
// recording listens or is paused.
TEST(LiveTranscriptTextTest, ActivityRowsComeFromTheProgressivePartOfTheActivity) {
  using Row = ProgressiveTranscriptActivityRow;
  ProgressiveRecordingActivity live;
  // The three numbers are ordinal, first frame and end frame. 80000 to 96000 frames are seconds 5
  // to 6.
  live.currentRange = RecognitionAudioRange{5, 80000, 96000};
  // Fragment 3 is already published, as its ordinal is not above 4, and fragment 5 is the current
  // one. That leaves only 6 to be shown as queued.
  live.queuedRanges = {{3, 48000, 64000}, {5, 80000, 96000}, {6, 96000, 112000}};
  live.publishedThroughOrdinal = 4;
  live.capturedFrameCount = 59614400;  // 3725.9 s
  const auto processing = PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::recognizing, {}, live);
  const std::vector<Row> rows = Row::rows(processing, true, false);
  // Fragment rows carry their start time: 80000 / 16000 = 5 and 96000 / 16000 = 6. The lag is the
  // captured time less the end of the current fragment, 3725.9 - 6 = 3719.9, cut to 3719.
  const std::vector<Row> expected = {{"fragment-5", 5, 5, Row::Kind::transcribing},
                                     {"fragment-6", 6, 6, Row::Kind::queued},
                                     {"behind", std::nullopt, 3725.9, Row::Kind::behind, 3719},
                                     {"listening", std::nullopt, 3725.9, Row::Kind::listening}};
  EXPECT_EQ(rows, expected);
  // The last argument swaps the closing row from listening to paused.
  EXPECT_EQ(Row::rows(processing, true, true).back().kind, Row::Kind::paused);
  // With the second argument false, both closing rows go and the two fragment rows stay.
  EXPECT_EQ(Row::rows(processing, false, false).size(), 2u);
  EXPECT_TRUE(Row::rows(PostRecordingProcessingActivity{PostRecordingProcessingActivity::Queued{}}, true, false).empty());
  // This activity holds the same live part as the one above, yet gives no rows while the job waits
  // for models.
  EXPECT_TRUE(
      Row::rows(PostRecordingProcessingActivity{PostRecordingProcessingActivity::WaitingForModels{
                    ModelResourceConfiguration(FullAudioTranscriptionEngineID::whisperCppSondrel,
                                               WhisperModel::largeV3TurboQ5_0, LomarindModel::largeV3TurboF16),
                    live}},
                true, false)
          .empty());
  EXPECT_TRUE(Row::rows(std::nullopt, true, false).empty());

  // Returns the text together with the length of its transcript part, so a caller can tell words
  // from activity rows. Here there are rows only, and the length is 0.
  const auto [document, length] =
      makeDocumentText("", {{"paused", std::nullopt, 3725.9, Row::Kind::paused}}, kPresentationStrings);
  EXPECT_EQ(shownText(document),
            "[01:02:05] " + kPresentationStrings.text(StringKey::progressiveWaitingForContinuation));
  EXPECT_EQ(length, 0);
  // A listening row is shown without its time, unlike the paused one above, which begins with
  // 01:02:05.
  const auto [listening, none] =
      makeDocumentText("", {{"listening", std::nullopt, 12, Row::Kind::listening}}, kPresentationStrings);
  EXPECT_EQ(shownText(listening), kPresentationStrings.text(StringKey::progressiveListening));
  EXPECT_EQ(none, 0);
  const auto [transcriptOnly, transcriptLength] = makeDocumentText("plain words", {}, kPresentationStrings);
  EXPECT_EQ(shownText(transcriptOnly), "plain words") << "no trailing blank lines without rows";
  // "plain words" is 11 units long, and without rows the transcript is the whole document.
  EXPECT_EQ(transcriptLength, 11);
}

// For each case, checks the lag itself and then the row made from it. The lag runs from the end of
// the current fragment, or else of the oldest queued one that is not yet published, to the end of
// the captured audio.
TEST(LiveTranscriptTextTest, TheRowsSayHowFarTheLiveTextIsBehindOnceFragmentsWaitForEachOther) {
  using Row = ProgressiveTranscriptActivityRow;
  // Frames per second, so the table can be written in seconds.
  constexpr std::int64_t s = 16000;
  struct LagCase {
    const char* name;
    std::optional<RecognitionAudioRange> current;
    std::vector<RecognitionAudioRange> queued;
    std::optional<std::int64_t> publishedThrough;
    std::int64_t captured;
    std::optional<std::int64_t> lag;
  };
  // With fragment 3 ending at 90 s, 99.5 s captured gives 9, as the half second is cut. Between
  // fragments, 2 is published and skipped, so 3 counts: 142 - 55 = 87. Where the captured count is
  // behind the fragment's end, 19 - 20 is raised to 0. With nothing left to recognize there is no
  // lag at all, which is not the same as a lag of 0.
  const LagCase cases[] = {
      {"every cut fragment published: the rest is still being gathered", std::nullopt,
       {{2, 0, 30 * s}}, 2, 95 * s, std::nullopt},
      {"nothing cut yet", std::nullopt, {}, std::nullopt, 25 * s, std::nullopt},
      {"one fragment recognized within a window's time", RecognitionAudioRange{3, 60 * s, 90 * s}, {}, 2,
       99 * s + s / 2, 9},
      {"at the notice's bound", RecognitionAudioRange{3, 60 * s, 90 * s}, {}, 2, 100 * s, 10},
      {"past it", RecognitionAudioRange{3, 60 * s, 90 * s}, {}, 2, 101 * s, 11},
      {"between fragments the oldest queued one counts, published ones do not", std::nullopt,
       {{2, 0, 30 * s}, {3, 30 * s, 55 * s}, {4, 55 * s, 80 * s}}, 2, 142 * s, 87},
      {"a feed count older than the fragment reads as none behind", RecognitionAudioRange{0, 0, 20 * s}, {},
       std::nullopt, 19 * s, 0},
  };
  for (const LagCase& c : cases) {
    ProgressiveRecordingActivity live;
    live.currentRange = c.current;
    live.queuedRanges = c.queued;
    live.publishedThroughOrdinal = c.publishedThrough;
    live.capturedFrameCount = c.captured;
    EXPECT_EQ(liveTextLagSeconds(live), c.lag) << c.name;
    const auto activity = PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::recognizing, {}, live);
    const std::vector<Row> rows = Row::rows(activity, true, false);
    // The comparison is strict: a lag equal to the bound gives no row yet.
    const bool shown = c.lag && *c.lag > kLiveTextLagNoticeSeconds;
    // A behind row comes with the listening row, which makes at least two. The assertion also
    // keeps back() below from being called on an empty list.
    ASSERT_GE(rows.size(), shown ? 2u : 1u) << c.name;
    EXPECT_EQ(rows.back().kind, Row::Kind::listening) << c.name;
    // The size is checked first, because size() - 2 is unsigned and would wrap around with a
    // single row.
    EXPECT_EQ(rows.size() >= 2 && rows[rows.size() - 2].kind == Row::Kind::behind, shown) << c.name;
    if (shown) {
      EXPECT_EQ(rows[rows.size() - 2].lagSeconds, *c.lag) << c.name;
      // The second argument is false once recording has stopped, and then no behind row may
      // appear, however large the lag.
      EXPECT_TRUE(std::ranges::none_of(Row::rows(activity, false, false),
                                       [](const Row& row) { return row.kind == Row::Kind::behind; }))
          << "after Stop the final job says what is left: " << c.name;
    }
  }

  const auto [text, length] =
      makeDocumentText("", {{"behind", std::nullopt, 142, Row::Kind::behind, 87}}, kPresentationStrings);
  // The row's own time, 142, does not appear in the text; the lag of 87 does.
  EXPECT_EQ(shownText(text), "The live text is 87 s behind the recording.");
  EXPECT_EQ(text.activityRanges.size(), 1u);
}

// A time range is a heading only where it opens the block. The same pattern after "words" and a
// single time before "plain" stay ordinary text.
TEST(LiveTranscriptTextTest, TheLiveSourcesDisplayTextKeepsItsTimeRangeHeadings) {
  const std::u16string display = u"[00:00:01] - [00:00:09]\nwords [00:00:01] - [00:00:02]\n\n[00:00:10] plain";
  const auto [text, length] = makeDisplayDocumentText(display, {}, kPresentationStrings);
  // "[00:00:01] - [00:00:09]" has 10 + 3 + 10 = 23 units.
  EXPECT_EQ(text.headingRanges, (std::vector<Utf16Range>{{0, 23}}));
  EXPECT_EQ(length, static_cast<std::int64_t>(display.size()));
}

// Ranges are sorted, merged where they touch or overlap, and widened to whole seconds, so that the
// message never leaves out a part that is incomplete.
TEST(RecordingPresentationTest, IncompleteRangesMergeAndRoundOutwards) {
  struct RangesCase {
    std::vector<RecognitionAudioRange> ranges;
    const char* joined;
  };
  // In the first case the ranges meet at frame 16000 and merge, and the end at 40000 / 16000 = 2.5
  // s is rounded up to 3. The second is given out of order. In the third, the inner range ends at
  // 1 s and must not shorten the outer one, which ends at 2 s. In the fourth, a single frame still
  // spans a full second, and the LL factor is needed because 101 hours of frames exceed a 32-bit
  // int.
  const RangesCase cases[] = {
      {{{1, 0, 16000}, {2, 16000, 40000}}, "00:00:00\u201300:00:03"},
      {{{1, 480000, 496000}, {2, 0, 16000}}, "00:00:00\u201300:00:01; 00:00:30\u201300:00:31"},
      {{{1, 0, 32000}, {2, 8000, 16000}}, "00:00:00\u201300:00:02"},
      {{{1, 16000 * 3600 * 101LL, 16000 * 3600 * 101LL + 1}}, "101:00:00\u2013101:00:01"},
      {{}, ""},
  };
  for (const RangesCase& c : cases) {
    EXPECT_EQ(incompleteRangesMessage(c.ranges, kPresentationStrings),
              kPresentationStrings.formatted(StringKey::postRecordingIncompleteRangesFormat, {std::string(c.joined)}))
        << c.joined;
  }
  // No value means no message, while an empty list in the table above still gives the formatted
  // text with nothing filled in.
  EXPECT_EQ(incompleteRangesMessage(std::nullopt, kPresentationStrings), std::nullopt);
}

// Beside a model wait the status names the wait, and its Cancel names the
// transcription it ends; while the job works, "Processing…" and "Cancel".
TEST(RecordingPresentationTest, TheStatusSaysWhatTheJobWaitsForAndWhatCancelEnds) {
  struct StatusCase {
    const char* name;
    bool waiting;
    bool finalizationActive;
    StringKey indicator;
    StringKey cancel;
    StringKey help;
  };
  // The third case shows the precedence: although the job waits for models, an active finalization
  // makes the status and its Cancel read as for a job at work.
  const StatusCase cases[] = {
      {"waiting for models", true, false, StringKey::recordWaitingForModel, StringKey::postRecordingCancelTranscription,
       StringKey::postRecordingCancelWaitHelp},
      {"working", false, false, StringKey::recordProcessingInProgress, StringKey::postRecordingCancel,
       StringKey::postRecordingCancelHelp},
      {"finishing the audio first", true, true, StringKey::recordProcessingInProgress, StringKey::postRecordingCancel,
       StringKey::postRecordingCancelHelp},
  };
  for (const StatusCase& c : cases) {
    RecordingStatusFacts facts;
    // These two facts hold in each case, so cancelling is possible throughout and only the wording
    // varies.
    facts.hasActivity = true;
    facts.isFinalizing = true;
    facts.isWaitingForModels = c.waiting;
    facts.isFinalizationActive = c.finalizationActive;
    EXPECT_TRUE(canCancelPostRecording(facts)) << c.name;
    EXPECT_EQ(processingIndicatorKey(facts), c.indicator) << c.name;
    EXPECT_EQ(postRecordingCancelKey(facts), c.cancel) << c.name;
    EXPECT_EQ(postRecordingCancelHelpKey(facts), c.help) << c.name;
  }
}

// A record without its audio file: what the detail says, and no retry,
// which would read it.
TEST(RecordingPresentationTest, ARecordWithoutItsAudioSaysWhyAndIsNotRetried) {
  // The notice and the retry block are separate answers: a retry may be blocked without a notice
  // that says why.
  struct AbsenceCase {
    const char* name;
    PostRecordingStatus status;
    bool missing;
    bool activity;
    std::optional<StringKey> notice;
    bool retryBlocked;
    // The default lets the rows that are not about preparation leave it out.
    AudioPreparationStatus preparation = AudioPreparationStatus::ready;
  };
  // With the audio missing, a completed record says that it was deleted and a failed one that the
  // path is missing. A running activity or a failed preparation silences the notice, but the retry
  // stays blocked. It is open just in the third case, where the audio is there and no job is
  // active.
  const AbsenceCase cases[] = {
      {"transcribed, then deleted", PostRecordingStatus::completed, true, false, StringKey::recordAudioDeletedNotice,
       true},
      {"failed without it", PostRecordingStatus::failed, true, false, StringKey::postRecordingMissingAudioPath, true},
      {"failed with it", PostRecordingStatus::failed, false, false, std::nullopt, false},
      {"a job at work says nothing yet", PostRecordingStatus::pending, true, true, std::nullopt, true},
      {"a failed preparation tells of its audio", PostRecordingStatus::failed, true, false, std::nullopt, true,
       AudioPreparationStatus::failed},
  };
  for (const AbsenceCase& c : cases) {
    RecordingStatusFacts facts;
    facts.postRecordingStatus = c.status;
    facts.audioPreparationStatus = c.preparation;
    facts.isAudioFileMissing = c.missing;
    facts.hasActivity = c.activity;
    EXPECT_EQ(audioAbsenceNoticeKey(facts), c.notice) << c.name;
    EXPECT_EQ(isPostRecordingRetryBlocked(facts), c.retryBlocked) << c.name;
  }
}

// One row for each issue under test, followed by checks of the messages that depend on the engine,
// the disk outcome, the device or the input mode.
TEST(RecordingPresentationTest, TheNoticeOfEachIssueHasItsTitleHintAdviceAndMessage) {
  using Kind = RecordingSessionIssue::Kind;
  const std::optional<std::string> engine = std::string(kStreamingRecordingEngine);
  // The message is not listed here, as the loop merely requires it not to be empty; particular
  // wordings are checked after the loop.
  struct NoticeCase {
    RecordingSessionIssue issue;
    StringKey title;
    bool hint;  // in the session card (by kind)
    std::optional<StringKey> advice;
  };
  // Installing from the settings is advice for missing speech models only,
  // never for a microphone.
  const NoticeCase cases[] = {
      {RecordingSessionIssue(Kind::microphonePermissionDenied), StringKey::recordingIssueTitle, false,
       StringKey::microphoneIssueAdvice},
      {RecordingSessionIssue(Kind::microphoneUnavailable), StringKey::recordingIssueTitle, false,
       StringKey::microphoneIssueAdvice},
      {RecordingSessionIssue(Kind::microphoneFallback), StringKey::recordingIssueTitle, false,
       StringKey::microphoneIssueAdvice},
      {RecordingSessionIssue(Kind::invalidTranscriptionConfiguration), StringKey::recordingIssueTitle, false,
       StringKey::openSettingsAdvice},
      {RecordingSessionIssue(Kind::systemAudioPermissionDenied), StringKey::systemAudioRecordingFailureTitle, false,
       std::nullopt},
      {RecordingSessionIssue::audioRecordingFailed("disk full"), StringKey::audioFinalizationFailureTitle, true,
       std::nullopt},
      {RecordingSessionIssue::audioRuntimeFailed("gone"), StringKey::audioFinalizationFailureTitle, true, std::nullopt},
      {RecordingSessionIssue::sourceResumeFailed(AudioInputSource::systemAudio, "x"), StringKey::sourceResumeFailureTitle,
       true, std::nullopt},
      {RecordingSessionIssue::sourceResumeFailed(AudioInputSource::microphone, "x"), StringKey::sourceResumeFailureTitle,
       true, StringKey::microphoneIssueAdvice},
      {RecordingSessionIssue::invalidAudioRecordingEngine("bogus"), StringKey::invalidAudioRecordingEngineTitle, false,
       std::nullopt},
      {RecordingSessionIssue(Kind::inputDeviceChanged), StringKey::recordingIssueTitle, false,
       StringKey::microphoneIssueAdvice},
      // A full disk is no unexpected failure: no hint to try again later.
      {RecordingSessionIssue::diskFull(DiskFullOutcome::recordingSaved), StringKey::diskFullTitle, false, std::nullopt},
      {RecordingSessionIssue::diskFull(DiskFullOutcome::recordingKept), StringKey::diskFullTitle, false, std::nullopt},
      {RecordingSessionIssue(Kind::audioFileWriteFailed), StringKey::audioFileWriteFailedTitle, true, std::nullopt},
      {RecordingSessionIssue::lowDiskSpace(4), StringKey::lowDiskSpaceTitle, false, std::nullopt},
      {RecordingSessionIssue(Kind::soundSystemReturned), StringKey::soundSystemReturnedTitle, false, std::nullopt},
  };
  for (const NoticeCase& c : cases) {
    const RecordingIssueNoticeContent notice =
        recordingIssueNotice(c.issue, RecordingIssueHintMode::byKind, engine, std::nullopt, kPresentationStrings);
    const std::string name = std::to_string(static_cast<int>(c.issue.kind));
    EXPECT_EQ(notice.title, kPresentationStrings.text(c.title)) << name;
    EXPECT_EQ(notice.hint.has_value(), c.hint) << name;
    // Maps the optional key to its text, so that a missing advice is compared as missing and not
    // as an empty string.
    EXPECT_EQ(notice.advice, c.advice ? std::optional(kPresentationStrings.text(*c.advice)) : std::nullopt) << name;
    EXPECT_FALSE(notice.message.empty()) << name;
    // The same issue in the mode without hints: even the kinds that have a hint by kind must give
    // none.
    EXPECT_EQ(recordingIssueNotice(c.issue, RecordingIssueHintMode::never, engine, std::nullopt, kPresentationStrings).hint,
              std::nullopt);
  }
  // The engine-related text names the engine.
  EXPECT_EQ(recordingIssueMessage(RecordingSessionIssue(Kind::microphonePermissionDenied), engine, std::nullopt,
                                  kPresentationStrings),
            *kPresentationStrings.audioEngineIssue(RecordingSessionIssue(Kind::microphonePermissionDenied), engine,
                                                   kPresentationStrings.text(StringKey::systemAudioUnavailableMessage)));
  // A full disk's texts are the shared ones, whatever the recording engine.
  for (DiskFullOutcome outcome : {DiskFullOutcome::recordingSaved, DiskFullOutcome::recordingKept}) {
    EXPECT_EQ(recordingIssueMessage(RecordingSessionIssue::diskFull(outcome), engine, std::nullopt, kPresentationStrings),
              kPresentationStrings.diskFull(outcome));
  }
  EXPECT_EQ(recordingIssueMessage(RecordingSessionIssue::lowDiskSpace(4), engine, std::nullopt, kPresentationStrings),
            kPresentationStrings.lowDiskSpace(4));
  const std::string fallback = recordingIssueMessage(
      RecordingSessionIssue::microphoneFallback(MicrophoneSelection::systemDefault(), "USB Headset"), engine, std::nullopt,
      kPresentationStrings);
  // The device name comes from the issue itself, so the message has to contain it, whatever the
  // words around it.
  EXPECT_NE(fallback.find("USB Headset"), std::string::npos);
  // Without a control state the message cannot know the input mode. With the microphone as the
  // only input, the text about lost system audio must add that recording goes on with the
  // microphone.
  RecordingInputControlState microphoneOnly;
  microphoneOnly.inputMode = RecordingInputMode::microphoneOnly;
  EXPECT_NE(recordingIssueMessage(RecordingSessionIssue(Kind::systemAudioUnavailable), engine, microphoneOnly,
                                  kPresentationStrings)
                .find(kPresentationStrings.text(StringKey::systemAudioUnavailableRecordingWithMicrophoneMessage)),
            std::string::npos);
}

}  // namespace
}  // namespace korvello
