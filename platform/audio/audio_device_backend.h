// `AudioDeviceBackend`: what the microphone side reads of the sound
// server's capture devices, and the property listeners that tell it when the
// device list or the default input changes.
//
// Reads return a status (audio_property.h) and fill their out-parameter only
// on success. A listener is identified by the object it was added with: the
// very same `ListenerRef` removes it. Listeners for `devices` run when a
// device appears or goes away, listeners for `defaultInputDevice` when the
// server's defaults change; each run happens on the queue given at
// registration, with the addresses that changed.
//
// Thread rule: every member may be called from any thread; calls may block
// on the server for a short while (never longer than a few seconds).
// Ownership rule: a queue given with a listener must outlive the
// registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/executor.h"
#include "platform/audio/audio_property.h"

namespace korvello {

class AudioDeviceBackend {
public:
  using Listener = std::function<void(std::span<const AudioPropertyAddress>)>;
  using ListenerRef = std::shared_ptr<const Listener>;

  virtual ~AudioDeviceBackend() = default;

  // The devices of `objectID` (only `audio_object::system` has any), in the server's order.
  virtual std::int32_t readDeviceIDs(std::uint32_t objectID, std::vector<std::uint32_t>& deviceIDs) = 0;
  virtual std::int32_t readDeviceUID(std::uint32_t deviceID, std::string& uid) = 0;
  virtual std::int32_t readDeviceName(std::uint32_t deviceID, std::string& name) = 0;
  virtual std::int32_t readTransportType(std::uint32_t deviceID, std::uint32_t& transportType) = 0;
  // Bytes of the device's list of input streams: 4 per stream.
  virtual std::int32_t readInputStreamsByteSize(std::uint32_t deviceID, std::uint32_t& byteSize) = 0;
  // 0 when the server names no default input.
  virtual std::int32_t readDefaultInputDevice(std::uint32_t objectID, std::uint32_t& deviceID) = 0;
  // Makes `deviceID` the server's default input.
  virtual std::int32_t writeDefaultInputDevice(std::uint32_t objectID, std::uint32_t deviceID) = 0;

  virtual std::int32_t addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                           const ListenerRef& listener) = 0;
  virtual std::int32_t removePropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address,
                                              Executor& queue, const ListenerRef& listener) = 0;
};

}  // namespace korvello
