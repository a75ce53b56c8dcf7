// The text of one streamed summary as it arrives. New text goes into a
// pending buffer; the generator moves it into `generatedText` in batches,
// each time it shows the text, so the interface is not redrawn per token.
// The text of the current attempt is always `generatedText()` followed by
// the pending text; `progress()` counts every delta of the attempt,
// collected or not. A reset starts the next attempt in the same accumulator.
//
// Main actor only. Ownership rule: the accumulator owns its buffer.
#pragma once

#include <string>
#include <string_view>

#include "core/uuid.h"
#include "services/summaries/record_summary_generation_state.h"

namespace korvello {

class SummaryTextBuffer {
public:
  void append(std::string_view text) { pendingText_.append(text); }
  // Moves the pending text to the end of `target`.
  void drain(std::string& target);
  const std::string& pendingText() const { return pendingText_; }
  void clear() { pendingText_.clear(); }

private:
  std::string pendingText_;
};

class RecordSummaryStreamAccumulator {
public:
  explicit RecordSummaryStreamAccumulator(Uuid recordID) : recordID_(recordID) {}

  // The text of one delta: one more chunk, its grapheme clusters counted.
  void append(std::string_view text);
  void collectPendingText() { buffer_.drain(generatedText_); }
  // Empties both texts and the counts.
  void reset();

  const Uuid& recordID() const { return recordID_; }
  const SummaryTextBuffer& buffer() const { return buffer_; }
  const std::string& generatedText() const { return generatedText_; }
  const RecordSummaryGenerationState::Progress& progress() const { return progress_; }

private:
  Uuid recordID_;
  SummaryTextBuffer buffer_;
  std::string generatedText_;
  RecordSummaryGenerationState::Progress progress_;
};

}  // namespace korvello
