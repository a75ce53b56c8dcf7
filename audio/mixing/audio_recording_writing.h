// The writer as its callers see it: the runtime prepares, finishes or
// discards it (`AudioRecordingFinishing`); the mixer appends mixed chunks
// (`AudioRecordingWriting`).
//
// Thread rule: async members, callable from any task; a buffer passed to
// `append` must stay alive until the returned task completes.
#pragma once

#include "core/concurrency/task.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

class AudioRecordingFinishing {
public:
  virtual ~AudioRecordingFinishing() = default;
  virtual Task<void> prepare() = 0;
  virtual Task<void> finish() = 0;
  virtual Task<void> discard() = 0;
};

class AudioRecordingWriting : public AudioRecordingFinishing {
public:
  virtual Task<void> append(const AudioPCMBuffer& buffer) = 0;
};

}  // namespace korvello
