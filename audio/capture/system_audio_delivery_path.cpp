/*
 * Carries captured audio from the I/O callback to the consumer's handlers. Each cycle copies its
 * input into a leased pool slot, queues it in the pump's ring under a lock and signals; the pump
 * then drains the ring on its own serial queue and hands out copies. The two classes keep separate
 * locks, and neither is held while a handler runs. An interruption travels as a flag beside the
 * ring, so it is reported after the buffers queued before it. Pumps come from make(), and
 * shutdown() closes the intake before the last drain.
 */
#include "audio/capture/system_audio_delivery_path.h"

#include <cstring>
#include <mutex>

#include "audio/capture/direct_capture_delivery_pump.h"
#include "core/concurrency/run_synchronously.h"

namespace korvello {

SystemAudioCaptureDeliveryPump::SystemAudioCaptureDeliveryPump(
    std::int64_t capacity, std::shared_ptr<SystemAudioCaptureHandlers> handlers,
    std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor, std::uint64_t generation)
    : state_(capacity),
      queue_(std::make_shared<SerialQueue>(kQueueLabel, TaskPriority::userInitiated)),
      handlers_(std::move(handlers)),
      healthMonitor_(std::move(healthMonitor)),
      generation_(generation) {}

// The signal's callback needs a weak pointer to a pump that already has a shared owner, so source_
// is set here and not in the constructor. A strong pointer would form a cycle, since the pump owns
// the signal that owns the callback.
std::shared_ptr<SystemAudioCaptureDeliveryPump> SystemAudioCaptureDeliveryPump::make(
    std::int64_t capacity, std::shared_ptr<SystemAudioCaptureHandlers> handlers,
    std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor, std::uint64_t generation) {
  std::shared_ptr<SystemAudioCaptureDeliveryPump> pump(
      new SystemAudioCaptureDeliveryPump(capacity, std::move(handlers), std::move(healthMonitor), generation));
  pump->source_ = std::make_unique<CoalescingSignal>(
      *pump->queue_, [weak = std::weak_ptr<SystemAudioCaptureDeliveryPump>(pump)] {
        if (auto strong = weak.lock()) strong->drain();
      });
  return pump;
}

SystemAudioCaptureDeliveryPump::~SystemAudioCaptureDeliveryPump() {
  source_.reset();
  state_.buffers.releaseQueued();
}

// False means the pump is shut down or the ring refused the buffer; the caller then still has to
// release the lease.
bool SystemAudioCaptureDeliveryPump::enqueue(CapturedAudioBuffer& buffer) noexcept {
  std::lock_guard lock(lock_);
  return state_.acceptsBuffers && state_.buffers.push(buffer);
}

// True only for the call that sets the flag, so repeated interruptions before the next drain merge
// into one report.
bool SystemAudioCaptureDeliveryPump::markPendingInterruption() noexcept {
  std::lock_guard lock(lock_);
  if (!state_.acceptsBuffers || state_.pendingInterruption) return false;
  state_.pendingInterruption = true;
  return true;
}

void SystemAudioCaptureDeliveryPump::signal() noexcept { source_->signal(); }

void SystemAudioCaptureDeliveryPump::shutdown() {
  {
    // Closing the intake under the lock first means nothing can join the ring behind the final
    // drain.
    std::lock_guard lock(lock_);
    if (!state_.acceptsBuffers) return;
    state_.acceptsBuffers = false;
  }
  // Running on the serial queue keeps this drain from overlapping a signalled one; it also
  // delivers an interruption still pending.
  runSynchronously(*queue_, [this] { drain(); });
  source_->cancel();
}

void SystemAudioCaptureDeliveryPump::drain() {
  // One signal serves any number of cycles: run until the ring is empty.
  for (;;) {
    std::optional<CapturedAudioBuffer> taken;
    bool interrupted = false;
    {
      std::lock_guard lock(lock_);
      taken = state_.buffers.pop();
      // The flag is taken under the same lock as the empty pop: with three buffers queued and the
      // flag set, three deliveries come first, then one interruption.
      if (!taken) {
        interrupted = state_.pendingInterruption;
        state_.pendingInterruption = false;
      }
    }
    if (!taken) {
      if (interrupted) {
        if (auto handler = handlers_->captureInterruptedFor(generation_)) (*handler)();
      }
      return;
    }

    const bool isExactZero = taken->buffer && isExactZeroBuffer(*taken->buffer);
    // Recorded before the copy, so health tracking counts the buffer even if the copy fails or no
    // handler is set.
    if (healthMonitor_) healthMonitor_->recordBuffer(generation_, isExactZero);
    auto copy = taken->buffer ? copyPCMBuffer(*taken->buffer) : nullptr;
    if (copy) {
      if (auto handler = handlers_->bufferCapturedFor(generation_)) {
        CapturedAudioBuffer delivered;
        delivered.buffer = std::move(copy);
        delivered.audioTimeStamp = taken->audioTimeStamp;
        delivered.sampleRate = taken->sampleRate;
        (*handler)(delivered);
      }
    } else if (auto handler = handlers_->captureInterruptedFor(generation_)) {
      // A failed copy loses this buffer only; the build goes on.
      (*handler)();
    }
    // The slot goes back as soon as the consumer is done with the copy.
    if (taken->lease) taken->lease->release();
  }
}

SystemAudioCaptureCallbackContext::SystemAudioCaptureCallbackContext(
    AudioFormat format, std::shared_ptr<SystemAudioBufferPool> pool,
    std::shared_ptr<SystemAudioCaptureDeliveryPump> deliveryPump, std::int64_t expectedBufferCount,
    std::uint32_t expectedChannelsPerBuffer, std::uint32_t bytesPerFrame, std::uint64_t generation, bool isPaused)
    : format_(format),
      pool_(std::move(pool)),
      deliveryPump_(std::move(deliveryPump)),
      expectedBufferCount_(expectedBufferCount),
      expectedChannelsPerBuffer_(expectedChannelsPerBuffer),
      bytesPerFrame_(bytesPerFrame),
      generation_(generation) {
  state_.isPaused = isPaused;
}

void SystemAudioCaptureCallbackContext::handleIOCycle(std::optional<std::span<const AudioInputBuffer>> input,
                                                      const AudioTimeStamp* inputTime) noexcept {
  {
    // The lock covers just this check, so a cycle already past it may still deliver one buffer
    // after setPaused().
    std::lock_guard lock(lock_);
    if (state_.isPaused || state_.isInterrupted) return;
  }
  auto lease = pool_->acquire();
  // An exhausted pool ends this context's capture; the cycle is not just dropped.
  if (!lease) {
    interrupt();
    return;
  }
  if (!input || !copyInput(*input, *lease->buffer)) {
    lease->release();
    interrupt();
    return;
  }
  CapturedAudioBuffer captured;
  captured.buffer = lease->buffer;
  if (inputTime) captured.audioTimeStamp = *inputTime;
  captured.sampleRate = format_.sampleRate;
  captured.lease = std::move(*lease);
  if (deliveryPump_->enqueue(captured)) {
    deliveryPump_->signal();
  } else {
    captured.lease->release();
    interrupt();
  }
}

bool SystemAudioCaptureCallbackContext::copyInput(std::span<const AudioInputBuffer> input,
                                                  AudioPCMBuffer& slot) const noexcept {
  MutableAudioBufferList slotList = slot.mutableAudioBufferList();
  if (static_cast<std::int64_t>(input.size()) != expectedBufferCount_ ||
      static_cast<std::int64_t>(slotList.size()) != expectedBufferCount_ || input.empty() || bytesPerFrame_ == 0) {
    return false;
  }
  const std::uint32_t byteSize = input[0].dataByteSize;
  // Whole frames only: at 8 bytes per frame, 3840 bytes give 480 frames, while 3844 leave a
  // remainder of 4 and are refused.
  if (byteSize % bytesPerFrame_ != 0) return false;
  const std::uint32_t frames = byteSize / bytesPerFrame_;
  if (frames == 0 || slot.frameCapacity() < frames) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * bytesPerFrame_;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const AudioInputBuffer& from = input[i];
    const MutableAudioBuffer& to = slotList[i];
    if (from.numberChannels != expectedChannelsPerBuffer_ || to.numberChannels != from.numberChannels ||
        from.dataByteSize != bytes || to.dataByteSize < bytes || !from.data || !to.data) {
      return false;
    }
    std::memcpy(to.data, from.data, bytes);
  }
  // Set once every buffer has been copied; a failure midway leaves the old length, and the caller
  // releases the slot.
  slot.setFrameLength(frames);
  return true;
}

void SystemAudioCaptureCallbackContext::interrupt() noexcept {
  {
    std::lock_guard lock(lock_);
    if (state_.isInterrupted) return;
    state_.isPaused = true;
    state_.isInterrupted = true;
  }
  // Called after lock_ is released, so the two locks never nest here. A pump that is shut down
  // refuses the flag and gets no signal.
  if (deliveryPump_->markPendingInterruption()) deliveryPump_->signal();
}

void SystemAudioCaptureCallbackContext::setPaused() {
  std::lock_guard lock(lock_);
  state_.isPaused = true;
}

bool SystemAudioCaptureCallbackContext::resume() {
  std::lock_guard lock(lock_);
  // An interruption is final for this context: nothing here clears the flag, so resume() keeps
  // failing.
  if (state_.isInterrupted) return false;
  state_.isPaused = false;
  return true;
}

bool SystemAudioCaptureCallbackContext::isPaused() const {
  std::lock_guard lock(lock_);
  return state_.isPaused;
}

bool SystemAudioCaptureCallbackContext::isInterrupted() const {
  std::lock_guard lock(lock_);
  return state_.isInterrupted;
}

}  // namespace korvello
