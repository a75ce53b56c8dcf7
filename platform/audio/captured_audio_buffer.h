// The unit in which captured audio travels from a capture to its consumers
// (`CapturedAudioBuffer`), and the lease that ties such a unit to a slot of
// a preallocated buffer pool (`CapturedAudioBufferLease`).
//
// A buffer that carries a lease does not own its storage: its frames stay
// valid only until the lease is released, after which the pool may lend the
// slot again. A consumer that receives a leased buffer releases the lease
// exactly once when done with the frames, also when it drops them unused.
// A buffer without a lease owns its storage. Copying either value copies
// references: the PCM buffer is shared, not duplicated, so the producer
// hands a buffer over and does not touch it again.
//
// Thread rule: plain values that may cross threads; `release` from any
// thread. Building, copying and releasing never allocate (the real-time
// producers build them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_time_stamp.h"

namespace korvello {

class SystemAudioBufferPool;

struct CapturedAudioBufferLease {
  std::shared_ptr<AudioPCMBuffer> buffer;  // the slot's buffer
  std::shared_ptr<SystemAudioBufferPool> pool;
  std::int64_t slotIndex = 0;
  std::uint64_t generation = 0;  // the slot's generation when it was lent

  // Hands the slot back; a second release, or one after the slot was lent
  // again, has no effect.
  void release() const;
};

struct CapturedAudioBuffer {
  CapturedAudioBuffer() = default;
  // With a time: its time stamp and sample rate; without one: no time
  // stamp and the sample rate of the buffer's format.
  CapturedAudioBuffer(std::shared_ptr<AudioPCMBuffer> buffer, std::optional<AudioTime> time,
                      std::optional<CapturedAudioBufferLease> lease);

  std::shared_ptr<AudioPCMBuffer> buffer;      // `frameLength` frames are valid
  std::optional<AudioTimeStamp> audioTimeStamp;  // of the first frame
  double sampleRate = 0;                       // the rate the time stamp's sample time counts in
  std::optional<CapturedAudioBufferLease> lease;
};

}  // namespace korvello
