// `AudioRecordingSink`: the recording session as a runtime sees it, the way
// back for captured audio, flush completions and events.
//
// Thread rule: the calls may come from concurrent tasks. `checkCancellation`
// and `report` run on the main actor; `consume` runs on a source's consuming
// task, `boundaryReached` on the input change that awaited the flush.
// Ownership rule: the runtime holds its sink weakly (the session owns the
// runtime) from `start` until it ends, and skips a call once the sink is
// gone. An implementation returns a task over copies, so that the sink may
// go while one of its tasks still runs.
#pragma once

#include "platform/audio/captured_audio_buffer.h"
#include "audio/runtime/audio_recording_event.h"
#include "core/concurrency/task.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

class AudioRecordingSink {
public:
  virtual ~AudioRecordingSink() = default;

  // Throws to stop a start or an input change at one of its checkpoints.
  virtual void checkCancellation() = 0;
  // Once per captured buffer of a source, in capture order.
  virtual Task<void> consume(AudioInputSource source, CapturedAudioBuffer buffer) = 0;
  // After every buffer queued before a source's flush boundary was consumed.
  virtual Task<void> boundaryReached(AudioInputSource source) = 0;
  virtual Task<void> report(AudioRecordingEvent event) = 0;
};

}  // namespace korvello
