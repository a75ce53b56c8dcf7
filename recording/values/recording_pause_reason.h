// `RecordingPauseReason`: why a recording is paused. A plain value, shared by
// the recording session and the window.
#pragma once

namespace korvello {

enum class RecordingPauseReason {
  manual,          // the user paused
  noActiveInputs,  // every source became unavailable
};

}  // namespace korvello
