#include "platform/audio/captured_buffer_ring.h"

namespace korvello {

CapturedBufferRing::CapturedBufferRing(std::int64_t capacity)
    : slots_(static_cast<std::size_t>(capacity > 0 ? capacity : 1)) {}

bool CapturedBufferRing::push(CapturedAudioBuffer& buffer) noexcept {
  const auto capacity = static_cast<std::int64_t>(slots_.size());
  if (count_ >= capacity) return false;
  slots_[static_cast<std::size_t>(writeIndex_)] = std::move(buffer);
  writeIndex_ = (writeIndex_ + 1) % capacity;
  ++count_;
  return true;
}

std::optional<CapturedAudioBuffer> CapturedBufferRing::pop() noexcept {
  if (count_ == 0) return std::nullopt;
  std::optional<CapturedAudioBuffer> taken;
  taken.swap(slots_[static_cast<std::size_t>(readIndex_)]);
  readIndex_ = (readIndex_ + 1) % static_cast<std::int64_t>(slots_.size());
  --count_;
  return taken;
}

void CapturedBufferRing::releaseQueued() noexcept {
  while (auto taken = pop()) {
    if (taken->lease) taken->lease->release();
  }
}

}  // namespace korvello
