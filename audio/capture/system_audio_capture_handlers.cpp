/*
 * Holds three replaceable handlers and the generation currently allowed to reach them, all behind
 * one lock. Setters swap in a new shared handler; lookups copy the pointer out under the lock, so
 * a caller can run a handler after unlocking even if it is replaced meanwhile. The lookups that
 * take a generation compare and copy in one locked step.
 */
#include "audio/capture/system_audio_capture_handlers.h"

#include <mutex>

namespace korvello {

namespace {

template <class F>
std::shared_ptr<const F> shared(F handler) {
  // An empty function becomes null, so callers need to test only the pointer. The allocation
  // happens here, before a setter takes the lock.
  return handler ? std::make_shared<const F>(std::move(handler)) : nullptr;
}

}  // namespace

void SystemAudioCaptureHandlers::setBufferCaptured(BufferCaptured handler) {
  auto replacement = shared(std::move(handler));
  std::lock_guard lock(lock_);
  // The old handler goes with `replacement`, after the lock.
  bufferCaptured_.swap(replacement);
}

void SystemAudioCaptureHandlers::setCaptureInterrupted(CaptureInterrupted handler) {
  auto replacement = shared(std::move(handler));
  std::lock_guard lock(lock_);
  captureInterrupted_.swap(replacement);
}

void SystemAudioCaptureHandlers::setHealthEvent(HealthEvent handler) {
  auto replacement = shared(std::move(handler));
  std::lock_guard lock(lock_);
  healthEvent_.swap(replacement);
}

std::shared_ptr<const SystemAudioCaptureHandlers::BufferCaptured> SystemAudioCaptureHandlers::bufferCaptured() const {
  std::lock_guard lock(lock_);
  return bufferCaptured_;
}

std::shared_ptr<const SystemAudioCaptureHandlers::CaptureInterrupted>
SystemAudioCaptureHandlers::captureInterrupted() const {
  std::lock_guard lock(lock_);
  return captureInterrupted_;
}

std::shared_ptr<const SystemAudioCaptureHandlers::HealthEvent> SystemAudioCaptureHandlers::healthEvent() const {
  std::lock_guard lock(lock_);
  return healthEvent_;
}

std::shared_ptr<const SystemAudioCaptureHandlers::BufferCaptured> SystemAudioCaptureHandlers::bufferCapturedFor(
    std::uint64_t generation) const {
  std::lock_guard lock(lock_);
  // An unset generation equals no number, not even 0, so nothing is handed out before
  // setActiveGeneration or after a clear.
  return activeGeneration_ == generation ? bufferCaptured_ : nullptr;
}

std::shared_ptr<const SystemAudioCaptureHandlers::CaptureInterrupted>
SystemAudioCaptureHandlers::captureInterruptedFor(std::uint64_t generation) const {
  std::lock_guard lock(lock_);
  return activeGeneration_ == generation ? captureInterrupted_ : nullptr;
}

std::shared_ptr<const SystemAudioCaptureHandlers::HealthEvent> SystemAudioCaptureHandlers::healthEventFor(
    std::uint64_t generation) const {
  std::lock_guard lock(lock_);
  return activeGeneration_ == generation ? healthEvent_ : nullptr;
}

void SystemAudioCaptureHandlers::setActiveGeneration(std::uint64_t generation) {
  std::lock_guard lock(lock_);
  activeGeneration_ = generation;
}

void SystemAudioCaptureHandlers::clearActiveGenerationIf(std::uint64_t generation) {
  std::lock_guard lock(lock_);
  // A late teardown of an older build must not silence its successor: with 4 active, clearing 3
  // changes nothing.
  if (activeGeneration_ == generation) activeGeneration_.reset();
}

std::optional<std::uint64_t> SystemAudioCaptureHandlers::activeGeneration() const {
  std::lock_guard lock(lock_);
  return activeGeneration_;
}

}  // namespace korvello
