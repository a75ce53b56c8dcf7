/*
 * Turns the job queue's activity into rows, and transcript and rows into one text with style
 * ranges. The text builders append piece by piece to a `LiveTranscriptText` and take each range's
 * location from the length reached so far, so a range must be recorded before its piece is added.
 * The two document builders write the transcript, note its length and then add the rows, while
 * `appendActivityRows` adds rows to a text that already exists. The timecode written here is also
 * the form that the heading parser reads back from display text.
 */
#include "presentation/record_detail/live_transcript_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text/text.h"

namespace korvello {

namespace {

// Frame counts divided by this give seconds: frame 48000 is at 3.0. It is a double so that row
// start times keep their fraction.
constexpr double kLiveFramesPerSecond = 16000;

// Counts code units, so a character outside the basic plane counts as two.
std::int64_t liveUnits(const std::u16string& text) { return static_cast<std::int64_t>(text.size()); }

// The length is counted after conversion to UTF-16, never on the UTF-8 bytes. With 5 units already
// in `out`, the heading "Ada" records {5, 3}. An empty heading records no range.
void appendLive(LiveTranscriptText& out, std::string_view utf8, bool heading) {
  std::u16string part = text::toUtf16(utf8);
  if (heading && !part.empty()) out.headingRanges.push_back({liveUnits(out.text), static_cast<std::int64_t>(part.size())});
  out.text += part;
}

// Adding "ab", "\n\n" and "cd" to an empty text leaves one range that grows from {0, 2} to {0, 4}
// to {0, 6}.
void appendActivity(LiveTranscriptText& out, std::string_view utf8) {
  std::u16string part = text::toUtf16(utf8);
  if (part.empty()) return;
  // One run for adjoining activity text keeps the ranges comparable however
  // the rows were assembled.
  if (!out.activityRanges.empty() && out.activityRanges.back().location + out.activityRanges.back().length == liveUnits(out.text)) {
    out.activityRanges.back().length += static_cast<std::int64_t>(part.size());
  } else {
    out.activityRanges.push_back({liveUnits(out.text), static_cast<std::int64_t>(part.size())});
  }
  out.text += part;
}

std::string activityRowLine(const ProgressiveTranscriptActivityRow& row, const AppStrings& strings) {
  // A negative start counts as 0 and fractions are cut off, so 75.9 gives "[00:01:15] ".
  auto seconds = static_cast<std::int64_t>(std::floor(std::max(row.startTime, 0.0)));
  std::string stamp = "[" + liveTranscriptTimecode(seconds) + "] ";
  switch (row.kind) {
    case ProgressiveTranscriptActivityRow::Kind::transcribing: return stamp + strings.text(StringKey::progressiveTranscribing);
    case ProgressiveTranscriptActivityRow::Kind::queued: return stamp + strings.text(StringKey::progressiveQueued);
    case ProgressiveTranscriptActivityRow::Kind::behind:
      return strings.formatted(StringKey::progressiveBehindFormat, {row.lagSeconds});
    case ProgressiveTranscriptActivityRow::Kind::listening: return strings.text(StringKey::progressiveListening);
    case ProgressiveTranscriptActivityRow::Kind::paused:
      return stamp + strings.text(StringKey::progressiveWaitingForContinuation);
  }
  // Reached only by a value outside the enumerators; the switch returns for each of them.
  return {};
}

bool isLiveDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// "[hh:mm:ss]" (hours of two or more digits) ending at `end`; its start, or
// npos.
std::size_t bracketedTimecodeEndingAt(std::u16string_view line, std::size_t end) {
  // "[" digits{2,} ":" dd ":" dd "]"
  if (end < 10 || line[end - 1] != u']') return std::u16string_view::npos;
  // `i` is the end of the part not yet read. The length check above covers the shortest form,
  // "[00:00:00]", with 10 units.
  std::size_t i = end - 1;
  // Reads seconds, then minutes, backwards as ":dd". For "[00:01:15]" `i` goes from 9 to 6 to 3,
  // which leaves the hours.
  for (int part = 0; part < 2; ++part) {
    if (i < 3 || !isLiveDigit(line[i - 1]) || !isLiveDigit(line[i - 2]) || line[i - 3] != u':') {
      return std::u16string_view::npos;
    }
    i -= 3;
  }
  std::size_t digits = 0;
  // Hours have no upper digit count, because `liveTranscriptTimecode` pads to two digits but
  // writes 100 hours as "100".
  while (i > 0 && isLiveDigit(line[i - 1])) {
    --i;
    ++digits;
  }
  // `i == 0` must be tested before `line[i - 1]` is read.
  if (digits < 2 || i == 0 || line[i - 1] != u'[') return std::u16string_view::npos;
  return i - 1;
}

// Whether a paragraph's first line is a heading of a timed block with an
// end: "[start] - [end]", optionally after "label ".
bool isTimeRangeHeading(std::u16string_view line) {
  // Parsing runs from the right because the label in front can hold any text. In "Ada [00:00:01] -
  // [00:00:09]" the end stamp starts at 17, the separator at 14 and the start stamp at 4, just
  // after the label's space.
  std::size_t endStart = bracketedTimecodeEndingAt(line, line.size());
  if (endStart == std::u16string_view::npos || endStart < 3 || line.substr(endStart - 3, 3) != u" - ") return false;
  std::size_t start = bracketedTimecodeEndingAt(line, endStart - 3);
  if (start == std::u16string_view::npos) return false;
  // `start >= 2` asks for at least one character of label before the space, so a line that merely
  // begins with a space is no heading.
  return start == 0 || (start >= 2 && line[start - 1] == u' ');
}

}  // namespace

// 3725 seconds give "01:02:05".
std::string liveTranscriptTimecode(std::int64_t seconds) {
  return fmt::format("{:02d}:{:02d}:{:02d}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::optional<std::int64_t> liveTextLagSeconds(const ProgressiveRecordingActivity& live) {
  std::optional<std::int64_t> oldestEnd;
  auto consider = [&](const RecognitionAudioRange& range) {
    // A range already published no longer counts, even if it is still listed as current or queued.
    if (live.publishedThroughOrdinal && range.ordinal <= *live.publishedThroughOrdinal) return;
    // `value_or` lets the first range considered set the minimum.
    oldestEnd = std::min(oldestEnd.value_or(range.endFrame), range.endFrame);
  };
  if (live.currentRange) consider(*live.currentRange);
  for (const RecognitionAudioRange& range : live.queuedRanges) consider(range);
  if (!oldestEnd) return std::nullopt;
  // With 320000 frames captured and the oldest unpublished range ending at 80000, 240000 frames
  // remain, which is 15 seconds. A range that ends past the captured count gives 0 instead of a
  // negative lag.
  const std::int64_t frames = std::max<std::int64_t>(live.capturedFrameCount - *oldestEnd, 0);
  return frames / static_cast<std::int64_t>(kLiveFramesPerSecond);
}

std::vector<ProgressiveTranscriptActivityRow> ProgressiveTranscriptActivityRow::rows(
    const std::optional<PostRecordingProcessingActivity>& activity, bool isRecording, bool isPaused) {
  if (!activity || std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activity->value)) return {};
  // Points into `activity`, so nothing is copied; it stays null for an activity that is neither
  // queued nor processing.
  const std::optional<ProgressiveRecordingActivity>* progressive = nullptr;
  if (const auto* queued = std::get_if<PostRecordingProcessingActivity::Queued>(&activity->value)) {
    progressive = &queued->progressive;
  } else if (const auto* processing = std::get_if<PostRecordingProcessingActivity::Processing>(&activity->value)) {
    progressive = &processing->progressive;
  }
  if (progressive == nullptr || !progressive->has_value()) return {};
  const ProgressiveRecordingActivity& live = **progressive;
  std::vector<ProgressiveTranscriptActivityRow> rows;
  auto seconds = [](std::int64_t frames) { return static_cast<double>(frames) / kLiveFramesPerSecond; };
  if (live.currentRange) {
    rows.push_back({"fragment-" + std::to_string(live.currentRange->ordinal), live.currentRange->ordinal,
                    seconds(live.currentRange->startFrame), Kind::transcribing});
  }
  for (const RecognitionAudioRange& range : live.queuedRanges) {
    // The current fragment already has its row; a second one would repeat its id.
    if (live.currentRange && range.ordinal == live.currentRange->ordinal) continue;
    if (live.publishedThroughOrdinal && range.ordinal <= *live.publishedThroughOrdinal) continue;
    rows.push_back({"fragment-" + std::to_string(range.ordinal), range.ordinal, seconds(range.startFrame), Kind::queued});
  }
  if (isRecording) {
    // Strictly more than the limit: a lag of exactly 10 seconds adds no row.
    if (const auto lag = liveTextLagSeconds(live); lag && *lag > kLiveTextLagNoticeSeconds) {
      rows.push_back({"behind", std::nullopt, seconds(live.capturedFrameCount), Kind::behind, *lag});
    }
    rows.push_back({isPaused ? "paused" : "listening", std::nullopt, seconds(live.capturedFrameCount),
                    isPaused ? Kind::paused : Kind::listening});
  }
  return rows;
}

LiveTranscriptText attributedTranscriptText(const std::vector<TranscriptDocument::Block>& blocks) {
  LiveTranscriptText out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TranscriptDocument::Block& block = blocks[i];
    if (i > 0) appendLive(out, "\n\n", false);
    const bool hasLabel = block.speakerLabel.has_value();
    // Without a start time an end time is ignored, and a block with neither start nor label is its
    // text alone.
    if (!block.startTime) {
      if (hasLabel) {
        appendLive(out, *block.speakerLabel, true);
        appendLive(out, "\n", false);
      }
    } else if (!block.endTime) {
      // Only the label and its colon are heading here: "[00:01:15] Ada: " records {11, 4}.
      appendLive(out, "[" + liveTranscriptTimecode(*block.startTime) + "] ", false);
      if (hasLabel) {
        appendLive(out, *block.speakerLabel + ":", true);
        appendLive(out, " ", false);
      }
    } else {
      // Label and both stamps go in as one piece, so a single range covers the whole line, as
      // `makeDisplayDocumentText` also marks it.
      std::string heading = hasLabel ? *block.speakerLabel + " " : std::string();
      heading += "[" + liveTranscriptTimecode(*block.startTime) + "] - [" + liveTranscriptTimecode(*block.endTime) + "]";
      appendLive(out, heading, true);
      appendLive(out, "\n", false);
    }
    appendLive(out, block.text, false);
  }
  return out;
}

LiveTranscriptText attributedEditText(const ProgressiveTranscriptEdit& edit) {
  LiveTranscriptText out;
  out.text = text::toUtf16(edit.text);
  // The ranges are taken over unshifted, so they must already count UTF-16 units of the edit's
  // text.
  for (const Utf16Range& range : edit.headingRanges) {
    if (range.length > 0) out.headingRanges.push_back(range);
  }
  return out;
}

LiveTranscriptText activityRowsText(const std::vector<ProgressiveTranscriptActivityRow>& rows, bool followsText,
                                    const AppStrings& strings) {
  LiveTranscriptText out;
  if (rows.empty()) return out;
  // This separator stays outside the activity range, which then starts at 2; those between rows
  // belong to it, so all rows form one run.
  if (followsText) appendLive(out, "\n\n", false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) appendActivity(out, "\n\n");
    appendActivity(out, activityRowLine(rows[i], strings));
  }
  return out;
}

void appendActivityRows(const std::vector<ProgressiveTranscriptActivityRow>& rows, LiveTranscriptText& text,
                        const AppStrings& strings) {
  LiveTranscriptText tail = activityRowsText(rows, !text.text.empty(), strings);
  // Must be read before the tail is added. After a transcript of 100 units, a tail range starting
  // at 2 starts at 102.
  const auto offset = static_cast<std::int64_t>(text.text.size());
  for (Utf16Range range : tail.headingRanges) text.headingRanges.push_back({range.location + offset, range.length});
  for (Utf16Range range : tail.activityRanges) text.activityRanges.push_back({range.location + offset, range.length});
  text.text += tail.text;
}

namespace {

void appendRowsAfterTranscript(const std::vector<ProgressiveTranscriptActivityRow>& rows, LiveTranscriptText& text,
                               const AppStrings& strings) {
  for (const ProgressiveTranscriptActivityRow& row : rows) {
    // This separator is in the activity style, unlike the first one in `activityRowsText`: after
    // 100 units of transcript the range starts at 100.
    if (!text.text.empty()) appendActivity(text, "\n\n");
    appendActivity(text, activityRowLine(row, strings));
  }
}

}  // namespace

std::pair<LiveTranscriptText, std::int64_t> makeDocumentText(std::string_view transcriptMarkdown,
                                                            const std::vector<ProgressiveTranscriptActivityRow>& rows,
                                                            const AppStrings& strings) {
  LiveTranscriptText out = attributedTranscriptText(TranscriptDocument::blocksFromMarkdown(transcriptMarkdown));
  // Taken before the rows are added, so it covers the transcript alone.
  std::int64_t transcriptLength = liveUnits(out.text);
  appendRowsAfterTranscript(rows, out, strings);
  return {std::move(out), transcriptLength};
}

std::pair<LiveTranscriptText, std::int64_t> makeDisplayDocumentText(
    std::u16string_view displayText, const std::vector<ProgressiveTranscriptActivityRow>& rows,
    const AppStrings& strings) {
  LiveTranscriptText out;
  out.text = std::u16string(displayText);
  std::size_t paragraph = 0;
  // Only the first line of each paragraph is tested. In "[00:00:01] - [00:00:09]\nHi\n\nBye" the
  // heading is {0, 23}, the break is at 26 and the next paragraph starts at 28. A text that ends
  // in a break ends the loop at its size.
  while (paragraph < displayText.size()) {
    std::size_t lineEnd = displayText.find(u'\n', paragraph);
    std::size_t end = lineEnd == std::u16string_view::npos ? displayText.size() : lineEnd;
    if (isTimeRangeHeading(displayText.substr(paragraph, end - paragraph))) {
      out.headingRanges.push_back({static_cast<std::int64_t>(paragraph), static_cast<std::int64_t>(end - paragraph)});
    }
    std::size_t next = displayText.find(u"\n\n", paragraph);
    if (next == std::u16string_view::npos) break;
    paragraph = next + 2;
  }
  std::int64_t transcriptLength = liveUnits(out.text);
  appendRowsAfterTranscript(rows, out, strings);
  return {std::move(out), transcriptLength};
}

}  // namespace korvello
