// `RecordingReadout`: what a window shows of the recordings at one moment.
// Each read behind it registers the reader with the session's and the
// finalizations' observation.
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
};

}  // namespace korvello
