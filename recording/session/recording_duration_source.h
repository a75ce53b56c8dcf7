// `RecordingDurationSource`: the recording session's latest duration
// sample. Reading it through the session's observation lets a view follow
// each refresh. `RecordingSessionController` implements it.
//
// Main actor only.
#pragma once

#include <optional>

#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordingDurationSource {
public:
  virtual ~RecordingDurationSource() = default;
  // None while nothing is recorded.
  virtual std::optional<RecordingSessionDurationSample> durationSample() const = 0;
};

}  // namespace korvello
