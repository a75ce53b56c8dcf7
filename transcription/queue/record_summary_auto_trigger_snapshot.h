// The completion event of a finished post-recording job, kept by the job
// queue until the automatic-summary bridge has handled it. Only the fields
// the queue reads; the summaries area fills them. Plain value.
#pragma once

#include <optional>

#include "core/uuid.h"

namespace korvello {

struct RecordSummaryAutoTriggerSnapshot {
  enum class InvalidReason {
    transcriptUnavailable, transcriptInvalidUTF8, notesUnavailable, notesInvalidUTF8, summaryUnavailable,
    summaryInvalidUTF8
  };

  Uuid id;
  Uuid recordID;
  std::optional<Uuid> jobIdentity;  // given for a confirmed-incomplete job only
  bool isEligibleAtCompletion = false;
  std::optional<InvalidReason> invalidReason;

  friend bool operator==(const RecordSummaryAutoTriggerSnapshot&, const RecordSummaryAutoTriggerSnapshot&) = default;
};

}  // namespace korvello
