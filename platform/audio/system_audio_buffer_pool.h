// `SystemAudioBufferPool`: a fixed set of PCM buffers allocated once, before
// capture starts, then lent from the real-time callback and taken back
// without any allocation. The slot returned last is lent first (it is still
// warm in the cache); the first loans hand out slots 0, 1, 2, … . Each loan
// advances the slot's generation (never 0 once lent), so a late or
// duplicate release of an old lease is recognised and ignored.
//
//   auto pool = SystemAudioBufferPool::make(format, 512, 130);
//   if (auto lease = pool->acquire()) { fill(*lease->buffer); …; lease->release(); }
//
// Thread rule: guarded by `mutex_`; every member from any thread, the
// real-time callback included (`acquire` and `release` never allocate).
// Ownership rule: shared; every outstanding lease holds the pool, and the
// pool keeps every buffer for its lifetime. A pool is never reused across
// captures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/captured_audio_buffer.h"
#include "core/error.h"
#include "platform/media/audio_format.h"

namespace korvello {

class SystemAudioBufferPoolError : public Error {
public:
  enum class Case { invalidConfiguration = 0, unableToAllocateBuffer = 1 };
  explicit SystemAudioBufferPoolError(Case c);
  Case errorCase() const { return case_; }
  friend bool operator==(const SystemAudioBufferPoolError& a, const SystemAudioBufferPoolError& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

class SystemAudioBufferPool : public std::enable_shared_from_this<SystemAudioBufferPool> {
public:
  // Throws `SystemAudioBufferPoolError`: `invalidConfiguration` for a
  // capacity of 0 or a count below 1 (before any buffer is made),
  // `unableToAllocateBuffer` when a buffer cannot be made.
  static std::shared_ptr<SystemAudioBufferPool> make(const AudioFormat& format, std::uint32_t frameCapacity,
                                                     std::int64_t bufferCount);

  // The free slot released most recently, its frame length at its capacity;
  // none when every slot is lent.
  std::optional<CapturedAudioBufferLease> acquire();
  // Takes the slot back if the lease is current; otherwise does nothing.
  void release(std::int64_t slotIndex, std::uint64_t generation);

  std::int64_t slotCount() const { return static_cast<std::int64_t>(slots_.size()); }
  // Tests only: puts a slot's loan counter where a test needs it.
  void setGenerationForTesting(std::int64_t slotIndex, std::uint64_t generation);

private:
  struct Slot {
    std::shared_ptr<AudioPCMBuffer> buffer;  // made once, never replaced
    std::uint64_t generation = 0;
    bool isInUse = false;
  };

  SystemAudioBufferPool() = default;

  std::mutex mutex_;
  // Guarded by mutex_ (the slot list's length is fixed after construction).
  std::vector<Slot> slots_;
  std::vector<std::int64_t> freeSlotIndices_;  // a stack; reserved for every slot
};

}  // namespace korvello
