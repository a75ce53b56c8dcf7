// `RecordingReadout`: what a window shows of the recordings at one moment.
// Each read of the session behind it registers the reader with the
// session's and the finalizations' observation; the termination
// bookkeeping's answers are read as they are.
#pragma once

#include <optional>

#include "recording/values/recording_session_values.h"

namespace korvello {

struct RecordingReadout {
  // A session starts, records or stops.
  bool isBusy = false;
  // A session stops.
  bool isStopping = false;
  // Some record's finalization runs.
  bool isFinalizing = false;
  // The session the floating indicator shows.
  std::optional<RecordingIndicatorSessionSnapshot> indicator;
  // The termination bookkeeping takes new work (not while the application
  // terminates or installs an update) and has a recording registered.
  bool allowsNewWork = false;
  bool hasRegisteredRecording = false;
};

}  // namespace korvello
