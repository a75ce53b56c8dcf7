// Turns an engine's result into the record's transcript Markdown: cleaning
// and ordering blocks, whole-second times, paragraphs of about 500 to 700
// characters that end at sentence ends, and the renderer of each format.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/languages/transcript_format.h"
#include "domain/transcription/full_audio_transcript_block.h"
#include "domain/transcription/full_audio_transcription_result.h"
#include "domain/transcription/transcript_document.h"

namespace korvello {

// Split at every white-space character, empty pieces dropped, joined by single spaces.
std::string normalizedText(std::string_view text);

// The transcript Markdown of a result; speaker labels only when attribution
// is available. Throws LocalPostRecordingProcessorError::invalidTranscriptTimecodes
// in the timecoded formats for a block with text but no valid times, or for
// text in `plainText` when no block has text.
std::string assembleTranscript(const FullAudioTranscriptionResult& result, TranscriptFormat format);

// Normalized texts (blank blocks dropped), whole-second times (floor), labels
// only when `keepingSpeakers`, ordered by unrounded start (stable). A block
// with text needs 0 <= start <= end < 2^63, finite; else throws
// LocalPostRecordingProcessorError::invalidTranscriptTimecodes.
std::vector<TranscriptDocument::Block> documentBlocks(const std::vector<FullAudioTranscriptBlock>& blocks,
                                                      bool keepingSpeakers);

// Merges runs of one speaker into paragraphs of 500 to 700 characters
// (grapheme clusters) ending at sentence ends where possible.
std::vector<TranscriptDocument::Block> groupedIntoParagraphs(const std::vector<TranscriptDocument::Block>& blocks);

// One block per sentence of each line of a plain text.
std::vector<TranscriptDocument::Block> sentenceBlocks(std::string_view plainText);

}  // namespace korvello
