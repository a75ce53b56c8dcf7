/*
 * Makes all buffers up front, then lends and takes them back through a stack of free slot indices,
 * with one mutex over slots and stack. A loan pops an index, advances that slot's generation and
 * puts both in the lease; a release must present the same pair to return the slot.
 */
#include "platform/audio/system_audio_buffer_pool.h"

#include <new>
#include <string>

namespace korvello {

namespace {

std::string describe(SystemAudioBufferPoolError::Case c) {
  switch (c) {
    case SystemAudioBufferPoolError::Case::invalidConfiguration: return "invalidConfiguration";
    case SystemAudioBufferPoolError::Case::unableToAllocateBuffer: return "unableToAllocateBuffer";
  }
  return "unknown";
}

}  // namespace

SystemAudioBufferPoolError::SystemAudioBufferPoolError(Case c)
    : Error("SystemAudioBufferPoolError", static_cast<int>(c), "System audio buffer pool: " + describe(c)),
      case_(c) {}

std::shared_ptr<SystemAudioBufferPool> SystemAudioBufferPool::make(const AudioFormat& format,
                                                                   std::uint32_t frameCapacity,
                                                                   std::int64_t bufferCount) {
  if (frameCapacity == 0 || bufferCount < 1) {
    throw SystemAudioBufferPoolError(SystemAudioBufferPoolError::Case::invalidConfiguration);
  }
  // The constructor is private, so make_shared cannot reach it, and a shared_ptr must own the pool
  // before acquire calls shared_from_this.
  std::shared_ptr<SystemAudioBufferPool> pool(new SystemAudioBufferPool);
  try {
    pool->slots_.reserve(static_cast<std::size_t>(bufferCount));
    for (std::int64_t i = 0; i < bufferCount; ++i) {
      auto buffer = AudioPCMBuffer::create(format, frameCapacity);
      if (!buffer) throw SystemAudioBufferPoolError(SystemAudioBufferPoolError::Case::unableToAllocateBuffer);
      pool->slots_.push_back(Slot{std::make_shared<AudioPCMBuffer>(std::move(*buffer)), 0, false});
    }
    // Reserved in full, so that a release never grows it on the audio thread.
    pool->freeSlotIndices_.reserve(static_cast<std::size_t>(bufferCount));
  } catch (const std::bad_alloc&) {
    throw SystemAudioBufferPoolError(SystemAudioBufferPoolError::Case::unableToAllocateBuffer);
  }
  // Loans pop from the back, so the highest index goes in first: a count of 3 gives 2, 1, 0 and
  // slot 0 is lent first.
  for (std::int64_t i = bufferCount - 1; i >= 0; --i) pool->freeSlotIndices_.push_back(i);
  return pool;
}

std::optional<CapturedAudioBufferLease> SystemAudioBufferPool::acquire() {
  std::lock_guard lock(mutex_);
  if (freeSlotIndices_.empty()) return std::nullopt;
  const std::int64_t index = freeSlotIndices_.back();
  freeSlotIndices_.pop_back();
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  if (++slot.generation == 0) slot.generation = 1;
  slot.isInUse = true;
  slot.buffer->setFrameLength(slot.buffer->frameCapacity());
  // From a weak reference: no allocation.
  return CapturedAudioBufferLease{slot.buffer, shared_from_this(), index, slot.generation};
}

void SystemAudioBufferPool::release(std::int64_t slotIndex, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (slotIndex < 0 || slotIndex >= static_cast<std::int64_t>(slots_.size())) return;
  Slot& slot = slots_[static_cast<std::size_t>(slotIndex)];
  // Both tests are needed. A second release right after the first still has the current generation
  // and is stopped by isInUse; a release with generation 1 after the slot was lent again as 2 is
  // stopped by the mismatch. Otherwise one index could enter the stack twice and reach two
  // holders.
  if (!slot.isInUse || slot.generation != generation) return;
  slot.isInUse = false;
  slot.buffer->setFrameLength(0);
  freeSlotIndices_.push_back(slotIndex);
}

void SystemAudioBufferPool::setGenerationForTesting(std::int64_t slotIndex, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  slots_.at(static_cast<std::size_t>(slotIndex)).generation = generation;
}

}  // namespace korvello
