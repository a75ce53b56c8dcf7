// `SystemAudioCaptureHandlers`: the consumer's handlers of the system-audio
// capture and the generation whose buffers and events may reach them. Kept
// for the service's life and shared with each build's delivery pump and the
// health monitor. A call for another generation finds no handler, so a
// rebuilt capture never hears from an older build.
//
// Thread rule: guarded by `lock_`, held only to read or replace a handler or
// the generation; callers run a handler after the lock is released. Any
// thread. Ownership rule: shared by the service, its pumps and its monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "audio/capture/audio_capture_controlling.h"
#include "audio/capture/system_audio_capture_health_state.h"
#include "core/concurrency/unfair_lock.h"

namespace korvello {

class SystemAudioCaptureHandlers {
public:
  using BufferCaptured = AudioCaptureControlling::BufferCapturedHandler;
  using CaptureInterrupted = AudioCaptureControlling::CaptureInterruptedHandler;
  using HealthEvent = std::function<void(const SystemAudioCaptureHealthEvent&)>;

  void setBufferCaptured(BufferCaptured handler);
  void setCaptureInterrupted(CaptureInterrupted handler);
  void setHealthEvent(HealthEvent handler);
  // Whatever is set, whichever generation is active; null when none.
  std::shared_ptr<const BufferCaptured> bufferCaptured() const;
  std::shared_ptr<const CaptureInterrupted> captureInterrupted() const;
  std::shared_ptr<const HealthEvent> healthEvent() const;

  // The handler, only while `generation` is the active one. Never allocates.
  std::shared_ptr<const BufferCaptured> bufferCapturedFor(std::uint64_t generation) const;
  std::shared_ptr<const CaptureInterrupted> captureInterruptedFor(std::uint64_t generation) const;
  std::shared_ptr<const HealthEvent> healthEventFor(std::uint64_t generation) const;

  void setActiveGeneration(std::uint64_t generation);
  void clearActiveGenerationIf(std::uint64_t generation);
  std::optional<std::uint64_t> activeGeneration() const;

private:
  mutable UnfairLock lock_;
  // Guarded by lock_.
  std::shared_ptr<const BufferCaptured> bufferCaptured_;
  std::shared_ptr<const CaptureInterrupted> captureInterrupted_;
  std::shared_ptr<const HealthEvent> healthEvent_;
  std::optional<std::uint64_t> activeGeneration_;
};

}  // namespace korvello
