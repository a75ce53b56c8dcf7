/*
 * Keeps the lengths of two growing texts, the Markdown file and the plain display text, and
 * computes each edit from them without holding the texts themselves. `makeChange` first checks the
 * update against a working copy, then adopts that copy, builds the new text in the large or the
 * timecoded form and emits it as an insertion at the recorded end. The counters then grow by
 * exactly what was emitted, so the caller has to apply every returned change, in order, for later
 * offsets to fit.
 */
#include "domain/transcription/progressive_transcript_formatter.h"

#include <string>
#include <vector>

#include "core/text/text.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcript_assembly.h"
#include "domain/transcription/transcript_document.h"

namespace korvello {
namespace {

std::int64_t utf8Length(std::string_view text) { return static_cast<std::int64_t>(text.size()); }
std::int64_t utf16Length(std::string_view text) { return static_cast<std::int64_t>(text::utf16Length(text)); }

// Escapes text that continues a line which already holds text: the list-marker
// rule applies only at a line start, so escaping the appended text on its own
// would put a backslash that the whole line's escaping does not have, and the
// file would no longer parse as a document. Normalized texts hold no line
// feed, so the special characters are all there is to escape.
std::string escapedContinuation(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // Every character in the set is ASCII, so a byte of a multi-byte UTF-8 sequence never matches
    // and such characters pass through whole. "a_b" becomes "a\_b".
    if (std::string_view("\\`*_[]<>#|&~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

ProgressiveTranscriptChange ProgressiveTranscriptFormatter::makeChange(const ProgressiveTranscriptUpdate& update,
                                                                       const Uuid& cycleID) {
  bool isReset = update.kind == ProgressiveTranscriptUpdate::Kind::reset;
  // A reset starts from a blank value with no revision and no form, so it passes the check below
  // with any revision, even a lower one. An append is checked against the current state.
  ProgressiveTranscriptFormatter next = isReset ? ProgressiveTranscriptFormatter() : *this;
  TranscriptFormat form = update.format == TranscriptFormat::largeFragments ? TranscriptFormat::largeFragments
                                                                           : TranscriptFormat::frequentTimecodes;
  if ((next.revision && *next.revision >= update.revision) || (next.format && *next.format != form)) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  // Converted before any state changes, so that a failure leaves the formatter as it was.
  std::vector<TranscriptDocument::Block> blocks = documentBlocks(update.blocks, false);
  *this = next;
  // Read after the copy is adopted, so it is empty for a reset and for the first append.
  std::optional<std::int64_t> previousRevision = revision;
  format = form;

  ProgressiveTranscriptChange change;
  change.cycleID = cycleID;
  change.revision = update.revision;
  change.previousRevision = previousRevision;
  change.resetsDocument = isReset;

  // An update without blocks yields no edits but still stores its revision and form. `hasBlocks`
  // stays as it was, so the document header waits for the first update that has text.
  if (!blocks.empty()) {
    std::string transcriptText;
    std::string displayText;
    std::vector<Utf16Range> headingRanges;

    if (form == TranscriptFormat::largeFragments) {
      std::string joined;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += blocks[i].text;
      }
      std::string endTimecode = TranscriptDocument::timecode(*blocks.back().endTime);
      if (!hasBlocks) {
        std::string startTimecode = TranscriptDocument::timecode(*blocks.front().startTime);
        std::string prefix = "**[" + startTimecode + "] - [";
        std::string header(TranscriptDocument::largeFragmentsHeader);
        // The 2 counts the blank line's "\n\n". With an eight-character start time the prefix
        // takes 3 + 8 + 5 = 16 bytes, while the display heading, without the asterisks, puts its
        // end time at 1 + 8 + 5 = 14.
        endTimeByteOffset = utf8Length(header) + 2 + utf8Length(prefix);
        endTimeCharacterOffset = utf16Length(header) + 2 + utf16Length(prefix);
        displayEndTimeOffset = utf16Length("[" + startTimecode + "] - [");
        transcriptText = header + "\n\n" + prefix + endTimecode + "]**\n\n" + TranscriptDocument::escapeMarkdown(joined);
        std::string displayHeading = "[" + startTimecode + "] - [" + endTimecode + "]";
        displayText = displayHeading + "\n" + joined;
        headingRanges.push_back({0, utf16Length(displayHeading)});
      } else {
        // The replacement goes into the list before the append, and `endTimeLength` still holds
        // the length of the old timecode, which is the range to overwrite.
        change.transcriptEdits.push_back(
            {endTimeByteOffset, endTimeLength, {endTimeCharacterOffset, endTimeLength}, endTimecode, {}});
        change.displayEdits.push_back(
            {0, 0, {displayEndTimeOffset, endTimeLength}, endTimecode, {{0, utf16Length(endTimecode)}}});
        // Going from "99:59:59" to "100:00:00" gives a delta of 1. The counters must move before
        // the append below takes its position from them, since that edit applies to the text with
        // the new timecode.
        std::int64_t delta = utf8Length(endTimecode) - endTimeLength;
        byteCount += delta;
        characterCount += delta;
        displayCount += delta;
        transcriptText = " " + escapedContinuation(joined);
        displayText = " " + joined;
      }
      endTimeLength = utf8Length(endTimecode);
    } else {
      std::string paragraphs;
      std::string displayParagraphs;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        // This form writes start times only. Each paragraph begins a new line, so its text takes
        // the full escaping, list markers included.
        std::string stamp = "[" + TranscriptDocument::timecode(*blocks[i].startTime) + "] ";
        if (i > 0) {
          paragraphs += "\n\n";
          displayParagraphs += "\n\n";
        }
        paragraphs += stamp + TranscriptDocument::escapeMarkdown(blocks[i].text);
        displayParagraphs += stamp + blocks[i].text;
      }
      if (hasBlocks) {
        transcriptText = "\n\n" + paragraphs;
        displayText = "\n\n" + displayParagraphs;
      } else {
        // Appended in place: GCC 12 warns falsely on a chain of operator+ here.
        transcriptText.assign(TranscriptDocument::frequentTimecodesHeader).append("\n\n").append(paragraphs);
        displayText = std::move(displayParagraphs);
      }
    }

    // Measured before the strings are moved into the edits, because a moved-from string has no
    // dependable length.
    std::int64_t textBytes = utf8Length(transcriptText);
    std::int64_t textUnits = utf16Length(transcriptText);
    std::int64_t displayUnits = utf16Length(displayText);
    change.transcriptEdits.push_back({byteCount, 0, {characterCount, 0}, std::move(transcriptText), {}});
    change.displayEdits.push_back({0, 0, {displayCount, 0}, std::move(displayText), std::move(headingRanges)});
    byteCount += textBytes;
    characterCount += textUnits;
    displayCount += displayUnits;
    hasBlocks = true;
  }

  revision = update.revision;
  return change;
}

}  // namespace korvello
