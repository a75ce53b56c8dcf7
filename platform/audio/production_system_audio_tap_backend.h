// `ProductionSystemAudioTapBackend`: the system-audio tap layer on the sound
// server (PulseAudio's client API, also served by PipeWire).
// - The tap is the monitor source of the default sink; its ID is the
//   device ID of that source (index plus one, as for capture devices), its
//   UID the source's name. Destroying it changes nothing on the server.
// - The aggregate device is a record stream on that monitor, named after the
//   description ("Korvello System Audio Tap"; visible only as a source
//   output), 32-bit float interleaved stereo at the sink's rate, corked until
//   started and never moved to another source. Its buffer frame size is the
//   fragment the server granted; every chunk is cut into slices of at most
//   that many frames, one IO cycle each, and a hole is delivered as silence.
//   When the stream fails while an IO block is installed, the block gets one
//   cycle without input.
// - Listeners: `serviceRestarted` when the connection fails or ends,
//   `defaultOutputDevice` when a server event names a new default sink,
//   `nominalSampleRate` (a sink's device ID: its index plus one) and
//   `tapFormat` when that sink's sample format changes, `deviceIsAlive` when the
//   stream fails or is suspended or its sink goes away.
// - The probe lists the sink inputs: another process plays when an uncorked
//   one names a process other than the excluded one.
// The backend owns one connection, made on first use and made again after
// the server went away; it never starts a server.
//
// Thread rule and ownership rule: as `SystemAudioTapBackend`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/system_audio_tap_backend.h"

namespace korvello {

class ProductionSystemAudioTapBackend final : public SystemAudioTapBackend {
public:
  // `server` empty: the user's server; tests name a private one.
  explicit ProductionSystemAudioTapBackend(std::optional<std::string> server = std::nullopt,
                                           std::chrono::milliseconds fragment = std::chrono::milliseconds(10));
  ~ProductionSystemAudioTapBackend() override;
  ProductionSystemAudioTapBackend(const ProductionSystemAudioTapBackend&) = delete;
  ProductionSystemAudioTapBackend& operator=(const ProductionSystemAudioTapBackend&) = delete;

  std::int32_t createProcessTap(const SystemAudioTapDescription& description, std::uint32_t& tapID) override;
  std::int32_t destroyProcessTap(std::uint32_t tapID) override;
  std::int32_t readTapUID(std::uint32_t tapID, std::string& uid) override;
  std::int32_t readTapFormat(std::uint32_t tapID, AudioStreamDescription& format) override;
  std::int32_t createAggregateDevice(const SystemAudioAggregateDescription& description,
                                     std::uint32_t& deviceID) override;
  std::int32_t destroyAggregateDevice(std::uint32_t deviceID) override;
  std::int32_t readBufferFrameSize(std::uint32_t deviceID, std::uint32_t& frames) override;
  std::int32_t readDefaultOutputDevice(std::uint32_t& deviceID) override;
  std::int32_t createIOProcID(std::uint32_t deviceID, SystemAudioIOBlock block, std::uint32_t& procID) override;
  std::int32_t destroyIOProcID(std::uint32_t deviceID, std::uint32_t procID) override;
  std::int32_t startDevice(std::uint32_t deviceID, std::uint32_t procID) override;
  std::int32_t stopDevice(std::uint32_t deviceID, std::uint32_t procID) override;
  std::int32_t addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                   const ListenerRef& listener) override;
  std::int32_t removePropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                      const ListenerRef& listener) override;
  std::expected<bool, std::int32_t> isAnyOtherProcessRunningOutput(pid_t excluding) override;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
