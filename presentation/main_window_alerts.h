// Titles and messages of the main window's error alerts (folder error,
// record deletion error, import failure, a recording that did not start), and the diagnostic a folder error
// reports. Pure functions of the presentation and the window's strings.
#pragma once

#include <optional>
#include <string>

#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"
#include "feedback/feedback_issue.h"
#include "presentation/presentation_requests.h"

namespace korvello {

// Absent gives the empty text.
std::string recordFolderErrorMessage(const AppStrings& strings,
                                     const std::optional<RecordFolderErrorPresentation>& error);
std::string recordDeletionErrorTitle(const AppStrings& strings, const RecordDeletionErrorPresentation& error);
std::string recordDeletionErrorMessage(const AppStrings& strings, const RecordDeletionErrorPresentation& error);
std::string recordingImportErrorMessage(const AppStrings& strings, const RecordingImportFailure& failure);
// That nothing was recorded, then the cause and what to do.
std::string recordingStartErrorMessage(const AppStrings& strings, const RecordingStartFailure& failure);

// None for no error and for a refused name (the user's own mistake).
std::optional<FeedbackIssue> recordFolderErrorIssue(const std::optional<RecordFolderErrorPresentation>& error);

}  // namespace korvello
