// The delivery path of one build of the system-audio capture, internal to
// the capture service:
// - `SystemAudioCaptureCallbackContext` is what the IO block reads: each IO
//   cycle is copied into a buffer lent by the pool and queued in the pump;
//   any trouble (no free slot, an input of the wrong shape, a size that is
//   not whole frames, more frames than a slot holds, a full or closed ring)
//   interrupts the build, once. Interrupted is final for the build.
// - `SystemAudioCaptureDeliveryPump` owns the fixed ring and the serial
//   delivery queue. There each buffer gets the exact-zero test and the
//   health update, is copied into storage of its own, its slot goes back to
//   the pool and the consumer's handler gets the copy. An interruption is
//   reported after the buffers queued before it. Handlers are reached only
//   for the pump's generation.
//
// Thread rule: `handleIOCycle` and `interrupt` on the server's IO thread
// (never allocate, never block beyond short critical sections, never call a
// handler); the context lock, the pool's and the pump's are taken one after
// another, never nested. The drain runs on the delivery queue; handlers run
// there one at a time, in capture order. `shutdown` on any thread but the
// delivery queue: it blocks until the final drain is done. Ownership rule:
// the service owns both for the life of one build; the IO block shares the
// context; the pool lives until its last lease is released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/captured_audio_buffer.h"
#include "platform/audio/captured_buffer_ring.h"
#include "platform/audio/system_audio_buffer_pool.h"
#include "audio/capture/system_audio_capture_handlers.h"
#include "audio/capture/system_audio_capture_health_monitor.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/unfair_lock.h"
#include "platform/audio/system_audio_tap_backend.h"

namespace korvello {

class SystemAudioCaptureDeliveryPump : public std::enable_shared_from_this<SystemAudioCaptureDeliveryPump> {
public:
  static constexpr const char* kQueueLabel = "com.korvello.system-audio-delivery";

  static std::shared_ptr<SystemAudioCaptureDeliveryPump> make(
      std::int64_t capacity, std::shared_ptr<SystemAudioCaptureHandlers> handlers,
      std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor, std::uint64_t generation);
  // Returns every slot still queued to its pool.
  ~SystemAudioCaptureDeliveryPump();
  SystemAudioCaptureDeliveryPump(const SystemAudioCaptureDeliveryPump&) = delete;
  SystemAudioCaptureDeliveryPump& operator=(const SystemAudioCaptureDeliveryPump&) = delete;

  // Takes the buffer (moving from it) while the pump accepts buffers and the
  // ring has room; otherwise leaves it to the caller. The caller signals.
  bool enqueue(CapturedAudioBuffer& buffer) noexcept;
  // Records an interruption to report after the queued buffers; false when
  // the pump is shut down or one is already pending.
  bool markPendingInterruption() noexcept;
  void signal() noexcept;
  // Stops intake, delivers what is queued (and a pending interruption) under
  // the generation rule, then cancels the signal. Repeating it is harmless.
  void shutdown();

  SerialQueue& queue() { return *queue_; }
  std::uint64_t generation() const { return generation_; }

private:
  struct State {
    explicit State(std::int64_t capacity) : buffers(capacity) {}
    CapturedBufferRing buffers;
    bool acceptsBuffers = true;
    bool pendingInterruption = false;
  };

  SystemAudioCaptureDeliveryPump(std::int64_t capacity, std::shared_ptr<SystemAudioCaptureHandlers> handlers,
                                 std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor,
                                 std::uint64_t generation);
  // On the queue.
  void drain();

  UnfairLock lock_;
  State state_;  // guarded by lock_
  const std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<CoalescingSignal> source_;  // set once by make
  const std::shared_ptr<SystemAudioCaptureHandlers> handlers_;
  const std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor_;
  const std::uint64_t generation_;
};

class SystemAudioCaptureCallbackContext {
public:
  SystemAudioCaptureCallbackContext(AudioFormat format, std::shared_ptr<SystemAudioBufferPool> pool,
                                    std::shared_ptr<SystemAudioCaptureDeliveryPump> deliveryPump,
                                    std::int64_t expectedBufferCount, std::uint32_t expectedChannelsPerBuffer,
                                    std::uint32_t bytesPerFrame, std::uint64_t generation, bool isPaused);

  // One IO cycle on the server's IO thread.
  void handleIOCycle(std::optional<std::span<const AudioInputBuffer>> input, const AudioTimeStamp* inputTime) noexcept;
  // Takes effect once per build: pauses, marks interrupted, reports through the pump.
  void interrupt() noexcept;

  void setPaused();
  // Clears paused; false (and nothing changes) when interrupted.
  bool resume();
  bool isPaused() const;
  bool isInterrupted() const;

  std::int64_t expectedBufferCount() const { return expectedBufferCount_; }
  std::uint32_t expectedChannelsPerBuffer() const { return expectedChannelsPerBuffer_; }
  std::uint32_t bytesPerFrame() const { return bytesPerFrame_; }
  std::uint64_t generation() const { return generation_; }

private:
  struct State {
    bool isPaused = false;
    bool isInterrupted = false;
  };

  bool copyInput(std::span<const AudioInputBuffer> input, AudioPCMBuffer& slot) const noexcept;

  mutable UnfairLock lock_;
  State state_;  // guarded by lock_
  const AudioFormat format_;
  const std::shared_ptr<SystemAudioBufferPool> pool_;
  const std::shared_ptr<SystemAudioCaptureDeliveryPump> deliveryPump_;
  const std::int64_t expectedBufferCount_;
  const std::uint32_t expectedChannelsPerBuffer_;
  const std::uint32_t bytesPerFrame_;
  const std::uint64_t generation_;
};

}  // namespace korvello
