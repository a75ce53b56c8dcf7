// `CapturedBufferRing`: the fixed ring of captured buffers between a capture
// callback and its delivery queue. It never allocates after construction, so
// the callback may push into it.
//
// Thread rule: not synchronised; its owner guards it with its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/captured_audio_buffer.h"

namespace korvello {

class CapturedBufferRing {
public:
  // At least one slot.
  explicit CapturedBufferRing(std::int64_t capacity);

  // False when the ring is full; the buffer is then left to the caller.
  bool push(CapturedAudioBuffer& buffer) noexcept;
  // The oldest buffer, or nullopt when the ring is empty.
  std::optional<CapturedAudioBuffer> pop() noexcept;
  bool empty() const { return count_ == 0; }
  // Gives every queued slot back to its pool, unread.
  void releaseQueued() noexcept;

private:
  std::vector<std::optional<CapturedAudioBuffer>> slots_;
  std::int64_t readIndex_ = 0;
  std::int64_t writeIndex_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace korvello
