// The four closures through which a recording runtime hands captured audio,
// flush completions and events back to the session.
//
// Thread rule: all four may be called from concurrent tasks. `checkCancellation`
// and `event` run on the main actor; `consume` runs on a source's consuming
// task, `boundary` on the input change that awaited the flush. Ownership
// rule: the runtime keeps them until it ends; they must not keep the runtime
// alive.
#pragma once

#include <functional>

#include "platform/audio/captured_audio_buffer.h"
#include "audio/runtime/audio_recording_event.h"
#include "core/concurrency/task.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

struct AudioRecordingCallbacks {
  // Throws to stop a start or an input change at one of its checkpoints.
  std::function<void()> checkCancellation;
  // Once per captured buffer of a source, in capture order.
  std::function<Task<void>(AudioInputSource, CapturedAudioBuffer)> consume;
  // After every buffer queued before a source's flush boundary was consumed.
  std::function<Task<void>(AudioInputSource)> boundary;
  std::function<Task<void>(AudioRecordingEvent)> event;
};

}  // namespace korvello
