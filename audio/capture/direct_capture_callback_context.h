// `DirectCaptureCallbackContext`: the one object the server's capture
// thread touches (beside the pool, the pump and the unit). Its input
// callback renders each slice into a slot of the pool and queues it in the
// pump; any trouble (no or too many frames, no free slot, a mismatched
// buffer list, a failed render, a refused slot, and while paused the unit's
// callback that tells of its failure) pauses and interrupts the context once
// and reports the interruption through the pump, after the buffers queued
// before it. An interrupted context never takes a callback
// again. Pause and tear-down wait for callbacks in flight (the barrier).
//
// Thread rule: `handleInput` on the capture thread (never allocates, never
// blocks beyond short critical sections, never calls a handler); the rest on
// the owner's thread. `state_` is guarded by `mutex_`; the callback never
// holds it while it takes the pool's or the pump's lock. Ownership rule:
// shared by the capture service and the unit's callback; holds its pool and
// pump.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/capture/direct_capture_delivery_pump.h"
#include "platform/audio/system_audio_buffer_pool.h"
#include "platform/media/audio_buffer_list.h"
#include "platform/media/audio_format.h"
#include "platform/media/audio_time_stamp.h"

namespace korvello {

class DirectCaptureCallbackContext {
public:
  using Render = std::function<std::int32_t(std::uint32_t& actionFlags, const AudioTimeStamp& time,
                                            std::uint32_t frameCount, MutableAudioBufferList buffers)>;

  DirectCaptureCallbackContext(AudioFormat format, std::uint32_t maximumFramesPerSlice,
                               std::shared_ptr<SystemAudioBufferPool> pool,
                               std::shared_ptr<DirectCaptureDeliveryPump> deliveryPump, Render render);

  // The real-time input callback; returns the status the unit gets back.
  std::int32_t handleInput(std::uint32_t& actionFlags, const AudioTimeStamp& time, std::uint32_t frameCount) noexcept;

  // Sets paused, then waits for callbacks in flight.
  void pauseAndWait();
  // Takes no callback any more, then waits for callbacks in flight.
  void stopAcceptingAndWait();
  // Clears paused; false when the context no longer accepts callbacks or was interrupted.
  bool resume();

  const AudioFormat& format() const { return format_; }
  std::uint32_t maximumFramesPerSlice() const { return maximumFramesPerSlice_; }
  std::int64_t expectedBufferCount() const { return expectedBufferCount_; }
  std::uint32_t expectedChannelsPerBuffer() const { return expectedChannelsPerBuffer_; }
  std::uint32_t bytesPerFrame() const { return bytesPerFrame_; }
  // Tests only: a control call is waiting in the barrier.
  bool hasCallbackBarrierWaiter() const;
  bool isInterrupted() const;

private:
  struct State {
    bool acceptsCallbacks = true;
    bool isPaused = false;
    bool isInterrupted = false;
    std::int64_t inFlightCallbackCount = 0;
    bool hasCallbackBarrierWaiter = false;
  };

  void interrupt() noexcept;
  std::int32_t finish(std::int32_t status) noexcept;
  // With `lock` held: waits until no callback is in flight.
  void waitForCallbacks(std::unique_lock<std::mutex>& lock);
  bool bufferListMatches(MutableAudioBufferList buffers, std::uint32_t byteSize) const;

  mutable std::mutex mutex_;
  std::condition_variable callbackCondition_;
  State state_;  // guarded by mutex_

  const AudioFormat format_;
  const std::uint32_t maximumFramesPerSlice_;
  const std::int64_t expectedBufferCount_;
  const std::uint32_t expectedChannelsPerBuffer_;
  const std::uint32_t bytesPerFrame_;
  const std::shared_ptr<SystemAudioBufferPool> pool_;
  const std::shared_ptr<DirectCaptureDeliveryPump> deliveryPump_;
  const Render render_;
};

}  // namespace korvello
