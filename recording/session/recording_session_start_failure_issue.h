// The issue stored for a record after a start failed, or none when the
// failure is not the record's problem (a start that was cancelled or
// superseded, a runtime failure reported through its own event). Pure.
#pragma once

#include <exception>
#include <optional>

#include "domain/settings/recording_session_issue.h"

namespace korvello {

std::optional<RecordingSessionIssue> recordingSessionIssue(const std::exception_ptr& startFailure);

}  // namespace korvello
