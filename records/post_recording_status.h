// The state of a record's post-recording job: none due, due or running, finished, failed.
// Stored in a record as its raw value text, read back by exact, case-sensitive
// comparison. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/raw_value.h"

namespace korvello {

enum class PostRecordingStatus { notRequired, pending, completed, failed };

inline constexpr std::array<PostRecordingStatus, 4> allPostRecordingStatuses{PostRecordingStatus::notRequired, PostRecordingStatus::pending, PostRecordingStatus::completed, PostRecordingStatus::failed};

constexpr std::string_view rawValue(PostRecordingStatus value) {
  switch (value) {
    case PostRecordingStatus::notRequired: return "notRequired";
    case PostRecordingStatus::pending: return "pending";
    case PostRecordingStatus::completed: return "completed";
    case PostRecordingStatus::failed: return "failed";
  }
  return {};
}

// Nothing for any text that is not one of the raw values.
constexpr std::optional<PostRecordingStatus> postRecordingStatusFromRawValue(std::string_view text) {
  return valueFromRawText(allPostRecordingStatuses, text);
}

}  // namespace korvello
