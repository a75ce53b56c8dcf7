// What the live transcript view shows: the transcript as display text with
// its semibold headings, the text of one incremental display edit, and the
// activity rows after the transcript (the fragment being recognized, the
// queued ones, how far the live text is behind, listening or paused),
// derived from the job queue's activity.
// All ranges and lengths are UTF-16 code units, as Qt counts them.
//
// Plain values, pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/settings/app_strings.h"
#include "domain/transcription/progressive_transcript_edit.h"
#include "domain/transcription/transcript_document.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

namespace korvello {

// How far the live text is behind the recording, in whole seconds: the
// recorded time since the audio of the oldest fragment that is cut but not
// yet published ended. None while every cut fragment is published (the
// audio after the last one is still being gathered, not waited for).
std::optional<std::int64_t> liveTextLagSeconds(const ProgressiveRecordingActivity& live);

// A recognizer that keeps pace publishes each fragment within one window's
// recognition (up to about ten seconds with the large models on four
// cores); past that, fragments wait for one another and the rows say so.
inline constexpr std::int64_t kLiveTextLagNoticeSeconds = 10;

struct ProgressiveTranscriptActivityRow {
  enum class Kind { transcribing, queued, behind, listening, paused };

  std::string id;  // "fragment-<ordinal>", "behind", "listening" or "paused"
  std::optional<std::int64_t> ordinal;
  double startTime = 0;  // seconds from the start of the recording
  Kind kind = Kind::listening;
  std::int64_t lagSeconds = 0;  // `behind`: liveTextLagSeconds

  friend bool operator==(const ProgressiveTranscriptActivityRow&, const ProgressiveTranscriptActivityRow&) = default;

  // `isPaused`: the recording is paused, for either reason. While recording,
  // a `behind` row comes before the last one when the live text is more
  // than kLiveTextLagNoticeSeconds behind.
  static std::vector<ProgressiveTranscriptActivityRow> rows(const std::optional<PostRecordingProcessingActivity>& activity,
                                                            bool isRecording, bool isPaused);
};

// A display text with its heading (semibold) ranges and the ranges in the
// activity style (secondary colour, monospaced digits); the rest has the
// transcript style.
struct LiveTranscriptText {
  std::u16string text;
  std::vector<Utf16Range> headingRanges;
  std::vector<Utf16Range> activityRanges;
  friend bool operator==(const LiveTranscriptText&, const LiveTranscriptText&) = default;
};

// "%02ld:%02ld:%02ld" of whole seconds.
std::string liveTranscriptTimecode(std::int64_t seconds);

// Blocks separated by "\n\n": a timed block with an end gets a heading line
// (label, then "[start] - [end]"), one with a start only "[start] label: ",
// an untimed one its label on a line of its own.
LiveTranscriptText attributedTranscriptText(const std::vector<TranscriptDocument::Block>& blocks);

// The edit's text with its heading ranges.
LiveTranscriptText attributedEditText(const ProgressiveTranscriptEdit& edit);

// The document of a transcript in Markdown followed by the rows; the second
// value is the length of the transcript part.
std::pair<LiveTranscriptText, std::int64_t> makeDocumentText(std::string_view transcriptMarkdown,
                                                            const std::vector<ProgressiveTranscriptActivityRow>& rows,
                                                            const AppStrings& strings);

// The same for a live source, which holds the display text itself: its
// headings are the lines that open a paragraph with a time range
// ("[00:00:01] - [00:00:09]", or a label before it), as the display text of
// timed blocks writes them.
std::pair<LiveTranscriptText, std::int64_t> makeDisplayDocumentText(
    std::u16string_view displayText, const std::vector<ProgressiveTranscriptActivityRow>& rows,
    const AppStrings& strings);

// The rows' text as `appendActivityRows` adds it after a text that is empty
// or not (`followsText`); ranges relative to the rows' text.
LiveTranscriptText activityRowsText(const std::vector<ProgressiveTranscriptActivityRow>& rows, bool followsText,
                                    const AppStrings& strings);

// Appends the rows; "\n\n" in the transcript style first when `text` is not
// empty. Nothing without rows.
void appendActivityRows(const std::vector<ProgressiveTranscriptActivityRow>& rows, LiveTranscriptText& text,
                        const AppStrings& strings);

}  // namespace korvello
