// `RecordingAudioLevelSource`: the input level of a record's active
// recording, which the level meters poll. 1 is full scale; 0 when the
// record is not recording.
//
// Main actor: `audioLevel` is called and answers there.
#pragma once

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class RecordingAudioLevelSource {
public:
  virtual ~RecordingAudioLevelSource() = default;
  virtual Task<double> audioLevel(Uuid recordID) = 0;
};

}  // namespace korvello
