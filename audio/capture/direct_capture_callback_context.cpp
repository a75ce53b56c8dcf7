/*
 * Takes one slice at a time from the unit to the pump and lets control calls wait until none is
 * under way. `handleInput` counts itself in under the mutex, renders and queues without it, and
 * counts itself out in `finish`. Trouble goes through `interrupt`, which latches the state, so
 * later callbacks are turned away at the entry. The two waiting calls close the entry first and
 * then wait for the count to reach zero.
 */
#include "audio/capture/direct_capture_callback_context.h"

#include "audio/capture/direct_capture_error.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/direct_capture_backend.h"

namespace korvello {

// Derives the buffer shape from the format: interleaved stereo means one buffer of two channels,
// non-interleaved stereo two buffers of one channel each.
DirectCaptureCallbackContext::DirectCaptureCallbackContext(AudioFormat format, std::uint32_t maximumFramesPerSlice,
                                                           std::shared_ptr<SystemAudioBufferPool> pool,
                                                           std::shared_ptr<DirectCaptureDeliveryPump> deliveryPump,
                                                           Render render)
    : format_(format),
      maximumFramesPerSlice_(maximumFramesPerSlice),
      expectedBufferCount_(format.interleaved ? 1 : format.channelCount),
      expectedChannelsPerBuffer_(format.interleaved ? format.channelCount : 1),
      bytesPerFrame_(format.bytesPerFrame()),
      pool_(std::move(pool)),
      deliveryPump_(std::move(deliveryPump)),
      render_(std::move(render)) {}

bool DirectCaptureCallbackContext::bufferListMatches(MutableAudioBufferList buffers, std::uint32_t byteSize) const {
  if (static_cast<std::int64_t>(buffers.size()) != expectedBufferCount_) return false;
  for (const auto& buffer : buffers) {
    if (buffer.numberChannels != expectedChannelsPerBuffer_ || !buffer.data || buffer.dataByteSize != byteSize) {
      return false;
    }
  }
  return true;
}

std::int32_t DirectCaptureCallbackContext::handleInput(std::uint32_t& actionFlags, const AudioTimeStamp& time,
                                                       std::uint32_t frameCount) noexcept {
  bool failedWhilePaused = false;
  {
    std::lock_guard lock(mutex_);
    // Callbacks turned away here are not counted yet, so they must not go through `finish`.
    if (!state_.acceptsCallbacks || state_.isInterrupted) return 0;
    // A unit that failed while paused (its sound server went away) sends
    // nothing more: unless told now, the resume would wait for audio forever.
    failedWhilePaused = state_.isPaused && (actionFlags & kDirectCaptureUnitFailedFlag) != 0;
    if (state_.isPaused && !failedWhilePaused) return 0;
    // Counted under the same lock as the entry check: a pause either sees this callback and waits
    // for it, or has closed the entry before it.
    ++state_.inFlightCallbackCount;
  }
  if (failedWhilePaused) {
    interrupt();
    return finish(0);
  }
  if (frameCount == 0 || frameCount > maximumFramesPerSlice_) {
    interrupt();
    return finish(direct_capture_status::tooManyFramesToProcess);
  }
  auto lease = pool_->acquire();
  if (!lease) {
    interrupt();
    return finish(direct_capture_status::cannotDoInCurrentContext);
  }
  // From here on a slot is held, so each failure has to release it besides interrupting and
  // counting out.
  auto fail = [&](std::int32_t status) {
    lease->release();
    interrupt();
    return finish(status);
  };

  AudioPCMBuffer& slot = *lease->buffer;
  // Stays 0 until the render has passed its checks, so a failed render leaves no frame count
  // behind.
  slot.setFrameLength(0);
  // Widened before multiplying so that the product cannot wrap and the limit below tests the true
  // size. Interleaved float stereo has 8 bytes a frame, so 3 frames make 24.
  const std::uint64_t byteSize = static_cast<std::uint64_t>(frameCount) * bytesPerFrame_;
  MutableAudioBufferList buffers = slot.mutableAudioBufferList();
  if (byteSize == 0 || byteSize > UINT32_MAX || static_cast<std::int64_t>(buffers.size()) != expectedBufferCount_) {
    return fail(audio_status::paramError);
  }
  for (auto& buffer : buffers) {
    if (buffer.numberChannels != expectedChannelsPerBuffer_ || !buffer.data) return fail(audio_status::paramError);
    buffer.dataByteSize = static_cast<std::uint32_t>(byteSize);
  }
  if (std::int32_t status = render_(actionFlags, time, frameCount, buffers); status != 0) return fail(status);
  // The list is read again because the render may have changed a size; a short slice is refused,
  // not passed on.
  if (!bufferListMatches(slot.mutableAudioBufferList(), static_cast<std::uint32_t>(byteSize))) {
    return fail(audio_status::paramError);
  }
  slot.setFrameLength(frameCount);

  CapturedAudioBuffer captured;
  captured.buffer = lease->buffer;
  captured.audioTimeStamp = time;
  captured.sampleRate = format_.sampleRate;
  // On success the lease goes along with the queued buffer, so nothing is released here.
  captured.lease = *lease;
  if (!deliveryPump_->enqueue(captured)) return fail(direct_capture_status::cannotDoInCurrentContext);
  return finish(0);
}

void DirectCaptureCallbackContext::interrupt() noexcept {
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    // The first failure alone reports. One that is still in flight after `stopAcceptingAndWait`
    // has closed the entry stays silent.
    if (state_.acceptsCallbacks && !state_.isInterrupted) {
      state_.isPaused = true;
      state_.isInterrupted = true;
      report = true;
    }
  }
  // Told after unlocking: the pump's lock is never taken under this one.
  if (report) deliveryPump_->signalInterruption();
}

std::int32_t DirectCaptureCallbackContext::finish(std::int32_t status) noexcept {
  std::lock_guard lock(mutex_);
  if (--state_.inFlightCallbackCount == 0 && state_.hasCallbackBarrierWaiter) {
    state_.hasCallbackBarrierWaiter = false;
    callbackCondition_.notify_all();
  }
  return status;
}

// The wait gives up the mutex so that `finish` can take it. The flag is set again on each round
// because `finish` clears it, and the loop also covers spurious wake-ups.
void DirectCaptureCallbackContext::waitForCallbacks(std::unique_lock<std::mutex>& lock) {
  while (state_.inFlightCallbackCount > 0) {
    state_.hasCallbackBarrierWaiter = true;
    callbackCondition_.wait(lock);
  }
}

// Must not be called from inside the render: it would wait for its own callback to end.
void DirectCaptureCallbackContext::pauseAndWait() {
  std::unique_lock lock(mutex_);
  state_.isPaused = true;
  waitForCallbacks(lock);
}

void DirectCaptureCallbackContext::stopAcceptingAndWait() {
  std::unique_lock lock(mutex_);
  // Nothing sets this back to true, so stopping is final and `resume` answers false from then on.
  state_.acceptsCallbacks = false;
  state_.isPaused = true;
  waitForCallbacks(lock);
}

bool DirectCaptureCallbackContext::resume() {
  std::lock_guard lock(mutex_);
  if (!state_.acceptsCallbacks || state_.isInterrupted) return false;
  state_.isPaused = false;
  return true;
}

bool DirectCaptureCallbackContext::hasCallbackBarrierWaiter() const {
  std::lock_guard lock(mutex_);
  return state_.hasCallbackBarrierWaiter;
}

bool DirectCaptureCallbackContext::isInterrupted() const {
  std::lock_guard lock(mutex_);
  return state_.isInterrupted;
}

}  // namespace korvello
