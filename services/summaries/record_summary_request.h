// What one summary generation is made of: why it runs (`RecordSummaryTrigger`)
// and the request the generator builds when it starts
// (`RecordSummaryRequest`). Plain values; any thread.
#pragma once

#include <optional>
#include <string>

#include "core/file_url.h"
#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "transcription/queue/summary_streaming_request.h"

namespace korvello {

struct RecordSummaryTrigger {
  enum class Kind { automatic, manual };
  Kind kind = Kind::manual;
  // `automatic` only: the completion event, and whether the record must have
  // completed its post-recording processing.
  Uuid eventID;
  bool requiresCompletedPostProcessing = false;

  static RecordSummaryTrigger manual() { return {}; }
  static RecordSummaryTrigger automatic(Uuid eventID, bool requiresCompletedPostProcessing) {
    return {Kind::automatic, eventID, requiresCompletedPostProcessing};
  }
  bool isAutomatic() const { return kind == Kind::automatic; }

  friend bool operator==(const RecordSummaryTrigger& a, const RecordSummaryTrigger& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::manual ||
           (a.eventID == b.eventID && a.requiresCompletedPostProcessing == b.requiresCompletedPostProcessing);
  }
};

struct RecordSummaryRequest {
  Uuid recordID;
  // Names the request at the service and cancels it there.
  Uuid requestID;
  FileURL summaryURL;
  FileURL recordURL;
  std::optional<FileURL> notesURL;
  FileURL transcriptURL;
  // What the record showed when the generation started; a failure shows it again.
  std::string existingSummary;
  SummaryStreamingRequest providerRequest;
  AppStrings strings{AppLanguage::ru};
};

}  // namespace korvello
