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
  // Offers no level: no meter shows one.
  static RecordingAudioLevelSource& none();
  virtual bool isOffered() const { return true; }
  virtual Task<double> audioLevel(Uuid recordID) = 0;
};

inline RecordingAudioLevelSource& RecordingAudioLevelSource::none() {
  class NoAudioLevels final : public RecordingAudioLevelSource {
  public:
    bool isOffered() const override { return false; }
    Task<double> audioLevel(Uuid) override { co_return 0; }
  };
  static NoAudioLevels levels;
  return levels;
}

}  // namespace korvello
