/*
 * Appending and resetting change the counts; draining only moves text between the two strings.
 */
#include "services/summaries/record_summary_stream_accumulator.h"

#include "core/text/text.h"

namespace korvello {

void SummaryTextBuffer::drain(std::string& target) {
  if (pendingText_.empty()) return;
  target.append(pendingText_);
  pendingText_.clear();
}

void RecordSummaryStreamAccumulator::append(std::string_view text) {
  buffer_.append(text);
  progress_.receivedChunkCount += 1;
  // Counted per delta: "e" and its combining accent arriving separately add 2, not 1.
  progress_.receivedCharacterCount += static_cast<std::int64_t>(text::graphemeCount(text));
}

// Keeps `recordID_`, the one field that outlives an attempt.
void RecordSummaryStreamAccumulator::reset() {
  buffer_.clear();
  generatedText_.clear();
  progress_ = {};
}

}  // namespace korvello
