// `RecordingIndicatorSession`: the recording session as the floating
// indicator reads it; the recording session controller implements it.
// Both reads are observed: made inside
// `store::withObservationTracking`, a later change fires the tracking. The
// level is what the panel's meter polls.
//
// Main actor only.
#pragma once

#include <optional>

#include "core/uuid.h"
#include "recording/session/recording_audio_level_source.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordingIndicatorSession : public RecordingAudioLevelSource {
public:
  virtual std::optional<RecordingIndicatorSessionSnapshot> indicatorSessionSnapshot() const = 0;
  virtual std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const = 0;
};

}  // namespace korvello
