// `ActiveRecordingState`: what the window tells its views of the recording
// of a record: recording, or paused for a reason. Plain value.
#pragma once

#include <optional>

#include "recording/values/recording_pause_reason.h"

namespace korvello {

struct ActiveRecordingState {
  // Absent while recording.
  std::optional<RecordingPauseReason> pausedReason;
  bool isPaused() const { return pausedReason.has_value(); }
  bool operator==(const ActiveRecordingState&) const = default;
};

}  // namespace korvello
