/*
 * Turns a failure reason into the text for the user and into the cause reported as feedback. Both
 * mappings are switches over all cases without a default, so a compiler that warns about unhandled
 * enumerators points at each place a new case must be added. The feedback issue is built from the
 * cause, so the two are present or absent together.
 */
#include "services/summary_publication/summary_failure_reason.h"

namespace korvello {

std::string SummaryFailureReason::localizedMessage(const AppStrings& strings) const {
  switch (reasonCase) {
    case Case::http: return strings.summaryHTTPError(statusCode);
    // The string table receives the whole list; an empty one gives the plain rollback text without
    // paths.
    case Case::persistenceRollback: return strings.summaryPersistenceRollbackPaths(backupPaths);
    case Case::invalidConfiguration: return strings.text(StringKey::summaryInvalidConfiguration);
    case Case::storage: return strings.text(StringKey::summaryStorageError);
    case Case::sessionUnavailable: return strings.text(StringKey::summarySessionUnavailable);
    // The user sees one text for both, but `feedbackCause` separates them: `invalidResponse` is
    // reported, `network` is not.
    case Case::network:
    case Case::invalidResponse: return strings.text(StringKey::summaryNetworkError);
    case Case::unknown: return strings.text(StringKey::summaryUnknownError);
    case Case::apiNotConfigured: return strings.text(StringKey::summaryAPINotConfigured);
    case Case::emptyTranscript: return strings.text(StringKey::summaryEmptyTranscript);
    case Case::busy: return strings.text(StringKey::summaryBusy);
    case Case::blockedByPostProcessing: return strings.text(StringKey::summaryBlockedByPostProcessing);
    case Case::persistence: return strings.text(StringKey::summaryPersistenceError);
    case Case::emptyResponse: return strings.text(StringKey::summaryEmptyResponse);
    case Case::automaticTranscriptRead: return strings.text(StringKey::summaryAutoTranscriptReadError);
    case Case::automaticNotesRead: return strings.text(StringKey::summaryAutoNotesReadError);
    case Case::automaticExistingSummaryRead: return strings.text(StringKey::summaryAutoExistingSummaryReadError);
  }
  // Reached only if `reasonCase` holds a value outside the enumeration, since each enumerator
  // returns above.
  return strings.text(StringKey::summaryUnknownError);
}

std::optional<FeedbackCause> SummaryFailureReason::feedbackCause() const {
  switch (reasonCase) {
    case Case::persistenceRollback:
    case Case::storage:
    case Case::persistence:
    case Case::automaticTranscriptRead:
    case Case::automaticNotesRead:
    // Failed reads of the automatic inputs count as storage failures, like a failed write or
    // rollback.
    case Case::automaticExistingSummaryRead: return FeedbackCause::storageFailed;
    case Case::invalidResponse:
    case Case::emptyResponse: return FeedbackCause::invalidResponse;
    case Case::unknown: return FeedbackCause::unexpected;
    case Case::http:
    case Case::invalidConfiguration:
    case Case::sessionUnavailable:
    case Case::network:
    case Case::apiNotConfigured:
    case Case::emptyTranscript:
    case Case::busy:
    case Case::blockedByPostProcessing: return std::nullopt;
  }
  return std::nullopt;
}

// For example, `storage` gives the stage `summary` with `storageFailed`, while `busy` has no cause
// and so gives no issue.
std::optional<FeedbackIssue> SummaryFailureReason::feedbackIssue() const {
  std::optional<FeedbackCause> cause = feedbackCause();
  if (!cause) return std::nullopt;
  return FeedbackIssue{FeedbackStage::summary, *cause};
}

}  // namespace korvello
