// `SummaryFailureReason`: why a summary generation ended without a complete,
// published summary, or could not start. Lives only in memory; equal when
// the cases are equal and, for `http`, the status codes, for
// `persistenceRollback`, the path lists. Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/settings/app_strings.h"
#include "feedback/feedback_issue.h"

namespace korvello {

struct SummaryFailureReason {
  enum class Case {
    http, persistenceRollback, invalidConfiguration, storage, sessionUnavailable, network, invalidResponse, unknown,
    apiNotConfigured, emptyTranscript, busy, blockedByPostProcessing, persistence, emptyResponse,
    automaticTranscriptRead, automaticNotesRead, automaticExistingSummaryRead
  };

  Case reasonCase = Case::unknown;
  std::int64_t statusCode = 0;            // `http` only
  std::vector<std::string> backupPaths;  // `persistenceRollback` only

  static SummaryFailureReason http(std::int64_t statusCode) { return {Case::http, statusCode, {}}; }
  static SummaryFailureReason persistenceRollback(std::vector<std::string> backupPaths) {
    return {Case::persistenceRollback, 0, std::move(backupPaths)};
  }
  static SummaryFailureReason of(Case c) { return {c, 0, {}}; }

  // The user-facing text in the strings' language.
  std::string localizedMessage(const AppStrings& strings) const;
  // What the generator records when this reason newly appears (always at
  // the stage `summary`); nullopt for reasons nobody needs to report.
  std::optional<FeedbackCause> feedbackCause() const;
  std::optional<FeedbackIssue> feedbackIssue() const;

  friend bool operator==(const SummaryFailureReason&, const SummaryFailureReason&) = default;
};

}  // namespace korvello
