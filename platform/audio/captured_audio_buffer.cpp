#include "platform/audio/captured_audio_buffer.h"

#include "platform/audio/system_audio_buffer_pool.h"

namespace korvello {

void CapturedAudioBufferLease::release() const {
  if (pool) pool->release(slotIndex, generation);
}

CapturedAudioBuffer::CapturedAudioBuffer(std::shared_ptr<AudioPCMBuffer> pcm, std::optional<AudioTime> time,
                                         std::optional<CapturedAudioBufferLease> l)
    : buffer(std::move(pcm)), lease(std::move(l)) {
  if (time) {
    audioTimeStamp = time->audioTimeStamp;
    sampleRate = time->sampleRate;
  } else {
    sampleRate = buffer ? buffer->format().sampleRate : 0;
  }
}

}  // namespace korvello
