// The optional output sink of the stereo mixer: each mixed 48 kHz
// non-interleaved 32-bit float stereo chunk is appended (after the AAC writer
// has taken it), `seal()` ends the output, `detach()` lets the sink go. When
// `append` or `seal` throws, the mixer drops the sink, calls `detach()`
// (ignoring its error) and goes on without it.
//
// Thread rule: async members, callable from any task; the buffer passed to
// `append` must stay alive until the returned task completes.
#pragma once

#include "core/concurrency/task.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

class StereoAudioMixedOutputSink {
public:
  virtual ~StereoAudioMixedOutputSink() = default;
  virtual Task<void> append(const AudioPCMBuffer& buffer) = 0;
  virtual Task<void> seal() = 0;
  virtual Task<void> detach() = 0;
};

}  // namespace korvello
