// `DirectCaptureDeliveryPump`: moves captured microphone audio off the
// sound server's thread. The real-time callback puts each filled pool slot
// into a fixed ring and raises a coalescing signal; the pump's own serial
// queue copies each slot into a PCM buffer of its own, calls the consumer's
// `bufferCaptured` handler with the copy and hands the slot back to its pool
// as soon as the handler returns. The pump also carries the one interruption
// report of a capture run, after the buffers queued before it. One pump per
// started capture.
//
// Thread rule: `enqueue` and `signalInterruption` on the real-time thread
// (never allocate, never call out) or any other; `flush` and `stop` from any
// thread, blocking until the queue has done their work (inline when called
// on the queue, from a handler). Handlers run one at a time, in capture
// order, on the queue. The ring and flags are guarded by `lock_`, held only
// for index and flag updates. Ownership rule: shared by the capture and its
// callback context; the queue's signal holds the pump weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/captured_audio_buffer.h"
#include "platform/audio/captured_buffer_ring.h"
#include "audio/capture/direct_capture_handlers.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/unfair_lock.h"

namespace korvello {

// A new buffer of the source's format holding a copy of its valid frames;
// null when it cannot be made or the two buffer lists do not match.
std::shared_ptr<AudioPCMBuffer> copyPCMBuffer(const AudioPCMBuffer& source);

class DirectCaptureDeliveryPump : public std::enable_shared_from_this<DirectCaptureDeliveryPump> {
public:
  static constexpr const char* kQueueLabel = "com.korvello.direct-capture-delivery";

  static std::shared_ptr<DirectCaptureDeliveryPump> make(std::int64_t capacity,
                                                         std::shared_ptr<DirectCaptureHandlers> handlers);
  ~DirectCaptureDeliveryPump();
  DirectCaptureDeliveryPump(const DirectCaptureDeliveryPump&) = delete;
  DirectCaptureDeliveryPump& operator=(const DirectCaptureDeliveryPump&) = delete;

  // Takes the buffer (moving from it) when the pump accepts buffers and the
  // ring has room; otherwise leaves it, and its slot, to the caller.
  bool enqueue(CapturedAudioBuffer& buffer) noexcept;
  // Once per pump: stops accepting buffers; the next drain drops what is
  // queued and reports the interruption.
  void signalInterruption() noexcept;
  // Delivers everything queued before returning.
  void flush();
  // For good: nothing is delivered any more, queued buffers go back to their
  // pools unread, a pending interruption is dropped. Repeating it is harmless.
  void stop();

  const SerialQueue& queue() const { return queue_; }

private:
  struct State {
    explicit State(std::int64_t capacity) : buffers(capacity) {}
    CapturedBufferRing buffers;
    bool acceptsBuffers = true;
    bool isStopped = false;
    bool pendingInterruption = false;
    bool interruptionDelivered = false;
  };

  DirectCaptureDeliveryPump(std::int64_t capacity, std::shared_ptr<DirectCaptureHandlers> handlers);

  // On the queue.
  void drain();
  void discardQueuedBuffers();
  void deliverInterruption();

  UnfairLock lock_;
  State state_;  // guarded by lock_
  std::shared_ptr<DirectCaptureHandlers> handlers_;
  SerialQueue queue_;
  std::unique_ptr<CoalescingSignal> source_;  // before the queue in destruction
};

}  // namespace korvello
