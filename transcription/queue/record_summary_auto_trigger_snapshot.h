// `RecordSummaryAutoTriggerSnapshot`: the completion event of a finished
// post-recording job, what an automatic summary of the record would be made
// from at that moment. The job queue keeps it until the automatic-summary
// bridge has handled it; the summaries area captures it (through the factory
// the composition root gives the queue) and reads it. Plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "core/uuid.h"
#include "transcription/queue/summary_streaming_request.h"

namespace korvello {

struct RecordSummaryAutoTriggerSnapshot {
  // Why reading one of the record's files failed: its stored path is
  // unusable or the file unreadable, or its bytes are not valid UTF-8.
  enum class InvalidReason {
    transcriptUnavailable, transcriptInvalidUTF8, notesUnavailable, notesInvalidUTF8, summaryUnavailable,
    summaryInvalidUTF8
  };

  // The event's identity, also the event identifier of its automatic start.
  Uuid id;
  Uuid recordID;
  bool requiresCompletedPostProcessing = false;
  // A job that ended with the record left incomplete: the record must still
  // be failed by exactly that job.
  std::optional<Uuid> confirmedIncompleteJobID;
  bool isAutogenerationEnabled = false;
  bool isConfigured = false;
  // True only when every check of the capture passed and the transcript has text.
  bool isEligibleAtCompletion = false;
  std::string existingSummary;
  // Absent when reading a file failed.
  std::optional<SummaryStreamingRequest> providerRequest;
  std::optional<InvalidReason> invalidReason;

  friend bool operator==(const RecordSummaryAutoTriggerSnapshot&, const RecordSummaryAutoTriggerSnapshot&) = default;
};

}  // namespace korvello
