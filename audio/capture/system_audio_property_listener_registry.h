// `SystemAudioPropertyListenerRegistry`: watches the sound-server properties
// whose change can silently break one build of the system-audio capture,
// and reports each change as a structural event of that build's generation.
// Watched, in this order: the server restarting and the default output
// changing (system object), the default output's sample rate, the capture
// stream dying (the build's aggregate device) and the tap's format. A
// default-output change moves the sample-rate listener to the new output;
// a failure while moving it counts as one more structural event.
//
// Thread rule: registration, removal, listener runs and the move all happen
// on `queue` (the health monitor's); `registerListeners` and
// `removeAllListeners` hop onto it synchronously, or run inline when already
// there. Ownership rule: shared; listener blocks hold it weakly, so a
// notification after the registry is gone does nothing. The backend and the
// queue must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/serial_queue.h"
#include "platform/audio/system_audio_tap_backend.h"

namespace korvello {

class SystemAudioPropertyListenerRegistry
    : public std::enable_shared_from_this<SystemAudioPropertyListenerRegistry> {
public:
  using StructuralEvent = std::function<void(std::uint64_t generation)>;

  struct Registration {
    std::uint32_t objectID = 0;
    AudioPropertyAddress address;
    SystemAudioTapBackend::ListenerRef block;  // removed by this very object
  };

  static std::shared_ptr<SystemAudioPropertyListenerRegistry> make(std::shared_ptr<SystemAudioTapBackend> backend,
                                                                   SerialQueue& queue, std::uint64_t generation,
                                                                   StructuralEvent structuralEvent);

  // Throws `SystemAudioCaptureError` (registerHealthListener with the
  // status; readDefaultOutputDevice with the status, or `badObject` when
  // there is no output) after removing what it had added.
  void registerListeners(std::uint32_t tapID, std::uint32_t aggregateDeviceID);
  // Last first; statuses are not looked at.
  void removeAllListeners();

  // Read on `queue`, or while nothing runs there.
  const std::vector<Registration>& registrations() const { return registrations_; }
  std::optional<std::size_t> defaultOutputRegistrationIndex() const { return defaultOutputRegistrationIndex_; }
  std::uint64_t generation() const { return generation_; }

private:
  SystemAudioPropertyListenerRegistry(std::shared_ptr<SystemAudioTapBackend> backend, SerialQueue& queue,
                                      std::uint64_t generation, StructuralEvent structuralEvent);

  // On `queue`.
  void registerOnQueue(std::uint32_t tapID, std::uint32_t aggregateDeviceID);
  void removeAllOnQueue();
  void addListener(std::uint32_t objectID, std::uint32_t selector, bool refreshesDefaultOutput);
  void notified(bool refreshesDefaultOutput);
  void refreshDefaultOutputListener();
  // Adds without throwing; false when the server refused.
  bool tryAddListener(std::uint32_t objectID, std::uint32_t selector, bool refreshesDefaultOutput,
                      std::int32_t& status);

  const std::shared_ptr<SystemAudioTapBackend> backend_;
  SerialQueue& queue_;
  const std::uint64_t generation_;
  const StructuralEvent structuralEvent_;

  // Only on `queue_`.
  std::vector<Registration> registrations_;
  std::optional<std::size_t> defaultOutputRegistrationIndex_;
};

}  // namespace korvello
