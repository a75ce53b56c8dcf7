#include "services/summary_publication/summary_failure_reason.h"

namespace korvello {

std::string SummaryFailureReason::localizedMessage(const AppStrings& strings) const {
  switch (reasonCase) {
    case Case::http: return strings.summaryHTTPError(statusCode);
    case Case::persistenceRollback: return strings.summaryPersistenceRollbackPaths(backupPaths);
    case Case::invalidConfiguration: return strings.text(StringKey::summaryInvalidConfiguration);
    case Case::storage: return strings.text(StringKey::summaryStorageError);
    case Case::sessionUnavailable: return strings.text(StringKey::summarySessionUnavailable);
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
  return strings.text(StringKey::summaryUnknownError);
}

}  // namespace korvello
