// The per-record state of summary generation as the interface sees it, and
// the result of a start. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/summary_publication/summary_failure_reason.h"

namespace korvello {

struct RecordSummaryGenerationState {
  // Counts of the streamed answer since the start or the last reset.
  struct Progress {
    std::int64_t receivedChunkCount = 0;
    // User-perceived characters (extended grapheme clusters).
    std::int64_t receivedCharacterCount = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  // The existing summary while a generation starts, then the generated
  // text, or the text kept after a failure.
  std::string text;
  bool isGenerating = false;
  // The service restarted its answer during the running generation.
  bool isRetrying = false;
  Progress progress;
  // None while generating and after success.
  std::optional<SummaryFailureReason> failureReason;
  // Raised by one on every write; a record without a state counts from 0.
  std::int64_t revision = 0;

  friend bool operator==(const RecordSummaryGenerationState&, const RecordSummaryGenerationState&) = default;
};

// What a start did; `idle` comes only from the automatic trigger (nothing to do).
enum class RecordSummaryStartResult { started, busy, deferred, skipped, alreadyHandled, failed, idle };

}  // namespace korvello
