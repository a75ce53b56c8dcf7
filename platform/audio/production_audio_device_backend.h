// `ProductionAudioDeviceBackend`: the device layer on the sound server
// (PulseAudio's client API, also served by PipeWire). Devices are the
// server's capture sources (audio_property.h gives the mapping); the
// listeners ride on one subscription to source and server events.
//
// The backend owns one connection, made on first use and made again after
// the server went away; when it fails, every listener is told both
// properties changed, and told again once the server is back (while anyone
// listens, a thread of the backend looks for it four times a second). It
// never starts a server.
//
// Thread rule: any thread (calls are serialised). Ownership rule: owns its
// connection; destroying it drops every listener.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_device_backend.h"

namespace korvello {

class ProductionAudioDeviceBackend final : public AudioDeviceBackend {
public:
  // `server` empty: the user's server; tests name a private one.
  explicit ProductionAudioDeviceBackend(std::optional<std::string> server = std::nullopt);
  ~ProductionAudioDeviceBackend() override;
  ProductionAudioDeviceBackend(const ProductionAudioDeviceBackend&) = delete;
  ProductionAudioDeviceBackend& operator=(const ProductionAudioDeviceBackend&) = delete;

  std::int32_t readDeviceIDs(std::uint32_t objectID, std::vector<std::uint32_t>& deviceIDs) override;
  std::int32_t readDeviceUID(std::uint32_t deviceID, std::string& uid) override;
  std::int32_t readDeviceName(std::uint32_t deviceID, std::string& name) override;
  std::int32_t readTransportType(std::uint32_t deviceID, std::uint32_t& transportType) override;
  std::int32_t readInputStreamsByteSize(std::uint32_t deviceID, std::uint32_t& byteSize) override;
  std::int32_t readDefaultInputDevice(std::uint32_t objectID, std::uint32_t& deviceID) override;
  std::int32_t writeDefaultInputDevice(std::uint32_t objectID, std::uint32_t deviceID) override;
  std::int32_t addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                   const ListenerRef& listener) override;
  std::int32_t removePropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                      const ListenerRef& listener) override;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
