/*
 * Turns captured buffers and capture reports into stream events, and settles whatever the stream
 * did not keep. The yielding methods share one pattern: build the event, update the gate's state
 * and yield a copy inside the lock, then pass the stream's answer and the retained event to
 * `handleYieldResult` after unlocking. That last step returns leases and completes boundaries, so
 * skipping it would strand a pool slot or a waiter. Boundaries are also remembered in the gate,
 * which lets `close` complete them while they still sit in the stream.
 */
#include "audio/runtime/audio_capture_event_gate.h"

#include <algorithm>
#include <utility>

namespace korvello {

namespace {

std::uint64_t generationOf(const SystemAudioCaptureHealthEvent& event) {
  return std::visit(
      [](const auto& e) -> std::uint64_t {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SystemAudioCaptureHealthEvent::RecoveryRequested>) {
          return e.request.generation;
        } else {
          return e.generation;
        }
      },
      event.value);
}

AudioCaptureEventGate::YieldResult mapped(AsyncStreamYieldResult result) {
  switch (result) {
    case AsyncStreamYieldResult::enqueued: return AudioCaptureEventGate::YieldResult::enqueued;
    case AsyncStreamYieldResult::dropped: return AudioCaptureEventGate::YieldResult::dropped;
    case AsyncStreamYieldResult::terminated: return AudioCaptureEventGate::YieldResult::terminated;
  }
  return AudioCaptureEventGate::YieldResult::unknown;
}

}  // namespace

AudioCaptureEventGate::AudioCaptureEventGate(CapturedAudioEventStream::Continuation continuation,
                                             std::optional<RecordingRuntimeToken> overflowInterruptionToken)
    : continuation_(std::move(continuation)), overflowInterruptionToken_(overflowInterruptionToken) {}

// Forgets boundaries completed elsewhere, for example by the consumer. The gate is not told of
// that, so callers prune at their next locked step to keep the vector from growing.
void AudioCaptureEventGate::prunePendingBoundaries() {
  std::erase_if(pendingBoundaries_, [](const auto& boundary) { return boundary->isCompleted(); });
}

// Takes the event by value: callers keep their own copy, which they need if the stream turns out
// to have ended.
AudioCaptureEventGate::Yielded AudioCaptureEventGate::yieldLocked(CapturedAudioEvent event) {
  std::optional<CapturedAudioEvent> dropped;
  YieldResult result = mapped(continuation_.yield(std::move(event), dropped));
  return {result, std::move(dropped)};
}

void AudioCaptureEventGate::discard(CapturedAudioEvent& event) {
  if (auto* buffer = std::get_if<CapturedAudioEvent::Buffer>(&event.value)) {
    if (buffer->buffer.lease) buffer->buffer.lease->release();
  } else if (auto* boundary = std::get_if<CapturedAudioEvent::FlushBoundary>(&event.value)) {
    boundary->boundary->complete();
  }
}

void AudioCaptureEventGate::handleYieldResult(Yielded yielded, CapturedAudioEvent event) {
  switch (yielded.result) {
    case YieldResult::enqueued: return;
    case YieldResult::dropped:
      // The dropped event need not be the one just yielded. With room for the newest two, a third
      // buffer pushes out the first, so the first's lease goes back while `event` stays in the
      // stream and must keep its own.
      if (yielded.dropped) discard(*yielded.dropped);
      return;
    case YieldResult::terminated:
    case YieldResult::unknown: discard(event); return;
  }
}

void AudioCaptureEventGate::open() {
  std::lock_guard lock(lock_);
  prunePendingBoundaries();
  acceptsBuffers_ = true;
}

void AudioCaptureEventGate::close() {
  std::vector<std::shared_ptr<CapturedAudioFlushBoundary>> taken;
  {
    std::lock_guard lock(lock_);
    acceptsBuffers_ = false;
    // Emptying the vector under the lock gives each boundary to one `close` call, even if two
    // threads close together, and leaves completion for after the unlock.
    taken.swap(pendingBoundaries_);
  }
  for (const auto& boundary : taken) boundary->complete();
}

void AudioCaptureEventGate::setActiveMicrophoneCaptureToken(MicrophoneCaptureToken token) {
  std::lock_guard lock(lock_);
  activeMicrophoneCaptureToken_ = token;
}

void AudioCaptureEventGate::setActiveSystemCaptureGeneration(std::uint64_t generation) {
  std::lock_guard lock(lock_);
  activeSystemCaptureGeneration_ = generation;
  // Moves an outstanding mark along but does not create one. After a request for generation 1,
  // switching to 2 leaves the mark at 2, so a request from 2 is suppressed until 2 confirms its
  // signal.
  if (recoveryRequestedGeneration_) recoveryRequestedGeneration_ = generation;
}

void AudioCaptureEventGate::yield(const CapturedAudioBuffer& buffer,
                                  const std::optional<MicrophoneCaptureToken>& microphoneToken) {
  CapturedAudioEvent event{CapturedAudioEvent::Buffer{buffer}};
  Yielded bufferAnswer{YieldResult::enqueued, std::nullopt};
  std::optional<std::pair<Yielded, CapturedAudioEvent>> interruption;
  {
    std::unique_lock lock(lock_);
    // A microphone token is unequal to an unset active token, so microphone audio is refused until
    // one is set; system audio depends on `acceptsBuffers_` alone.
    const bool admitted = acceptsBuffers_ && (!microphoneToken || microphoneToken == activeMicrophoneCaptureToken_);
    if (!admitted) {
      lock.unlock();
      discard(event);
      return;
    }
    prunePendingBoundaries();
    bufferAnswer = yieldLocked(event);
    if (bufferAnswer.result == YieldResult::dropped && overflowInterruptionToken_) {
      // An overflowing stream has lost audio: stop admitting and let the
      // runtime rebuild the source rather than record a gap silently.
      acceptsBuffers_ = false;
      CapturedAudioEvent interrupted{CapturedAudioEvent::CaptureInterrupted{*overflowInterruptionToken_}};
      // Yielded in the same locked section, so no other gate event can slip in behind the buffer.
      // This yield may overflow in turn and push out a second event, which is why its answer is
      // kept separately.
      Yielded answer = yieldLocked(interrupted);
      interruption.emplace(std::move(answer), std::move(interrupted));
    }
  }
  handleYieldResult(std::move(bufferAnswer), std::move(event));
  if (interruption) handleYieldResult(std::move(interruption->first), std::move(interruption->second));
}

std::shared_ptr<CapturedAudioFlushBoundary> AudioCaptureEventGate::enqueueFlushBoundary() {
  auto boundary = std::make_shared<CapturedAudioFlushBoundary>();
  CapturedAudioEvent event{CapturedAudioEvent::FlushBoundary{boundary}};
  Yielded answer;
  {
    std::lock_guard lock(lock_);
    acceptsBuffers_ = false;
    prunePendingBoundaries();
    // Registered before the lock is released, so a `close` on another thread finds it. If the
    // stream has ended, the boundary is completed below and its entry stays until the next prune.
    pendingBoundaries_.push_back(boundary);
    answer = yieldLocked(event);
  }
  handleYieldResult(std::move(answer), std::move(event));
  return boundary;
}

void AudioCaptureEventGate::reportCaptureInterruption(RecordingRuntimeToken runtimeToken) {
  CapturedAudioEvent event{CapturedAudioEvent::CaptureInterrupted{runtimeToken}};
  Yielded answer;
  {
    std::lock_guard lock(lock_);
    acceptsBuffers_ = false;
    prunePendingBoundaries();
    answer = yieldLocked(event);
  }
  handleYieldResult(std::move(answer), std::move(event));
}

void AudioCaptureEventGate::reportMicrophoneInterruption(RecordingRuntimeToken runtimeToken,
                                                         MicrophoneCaptureToken microphoneToken) {
  CapturedAudioEvent event{CapturedAudioEvent::MicrophoneCaptureInterrupted{runtimeToken, microphoneToken}};
  Yielded answer;
  {
    std::lock_guard lock(lock_);
    // An earlier capture's report leaves the current capture's audio flowing;
    // the runtime still hears of it and ignores it by token.
    if (activeMicrophoneCaptureToken_ == microphoneToken) acceptsBuffers_ = false;
    prunePendingBoundaries();
    answer = yieldLocked(event);
  }
  handleYieldResult(std::move(answer), std::move(event));
}

void AudioCaptureEventGate::reportSystemCaptureHealth(const SystemAudioCaptureHealthEvent& healthEvent,
                                                      RecordingRuntimeToken runtimeToken) {
  const std::uint64_t generation = generationOf(healthEvent);
  CapturedAudioEvent event{CapturedAudioEvent::SystemCaptureHealth{healthEvent, runtimeToken}};
  Yielded answer;
  {
    std::lock_guard lock(lock_);
    // Checked before the mark is touched, so a late confirmation from a replaced capture cannot
    // clear the current one's request. With no active generation set, every event stops here.
    if (activeSystemCaptureGeneration_ != generation) return;
    if (std::holds_alternative<SystemAudioCaptureHealthEvent::RecoveryRequested>(healthEvent.value)) {
      // Returns before closing the gate: a repeat that arrives after `open` must not stop the
      // audio again.
      if (recoveryRequestedGeneration_ == generation) return;
      recoveryRequestedGeneration_ = generation;
      acceptsBuffers_ = false;
    } else if (std::holds_alternative<SystemAudioCaptureHealthEvent::SignalConfirmed>(healthEvent.value)) {
      recoveryRequestedGeneration_.reset();
    }
    prunePendingBoundaries();
    answer = yieldLocked(event);
  }
  handleYieldResult(std::move(answer), std::move(event));
}

bool AudioCaptureEventGate::acceptsBuffers() const {
  std::lock_guard lock(lock_);
  return acceptsBuffers_;
}

std::optional<std::uint64_t> AudioCaptureEventGate::recoveryRequestedGeneration() const {
  std::lock_guard lock(lock_);
  return recoveryRequestedGeneration_;
}

// May count boundaries that are completed but not yet pruned.
std::size_t AudioCaptureEventGate::pendingBoundaryCount() const {
  std::lock_guard lock(lock_);
  return pendingBoundaries_.size();
}

}  // namespace korvello
