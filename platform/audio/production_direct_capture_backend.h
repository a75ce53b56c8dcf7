// `ProductionDirectCaptureBackend`: the capture unit on the sound server. The
// unit is a connection of its own; selecting a device opens a record stream
// on the source that the device ID names (corked, never moved to another
// source), in 32-bit float interleaved at the source's own rate and
// channels, and waits until it is ready. The stream's fragment size sizes the
// largest slice; every chunk the stream brings is cut into slices of at most
// that many frames, one input callback each. A hole in the stream renders
// as silence of its length. The sample time counts the frames read since
// start; the host time is the monotonic clock minus the stream's latency.
// Stop corks the stream, uninitialize disconnects it, dispose releases it
// and the connection.
//
// When the stream fails while started, one callback, flagged
// `kDirectCaptureUnitFailedFlag`, tells of it and its render fails with the
// server's error, except when the server ended it because its source went
// away: that loss is the device monitor's to report.
//
// Thread rule and ownership rule: as `DirectCaptureBackend`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/direct_capture_backend.h"

namespace korvello {

class ProductionDirectCaptureBackend final : public DirectCaptureBackend {
public:
  // `server` empty: the user's server; tests name a private one.
  explicit ProductionDirectCaptureBackend(std::optional<std::string> server = std::nullopt,
                                          std::chrono::milliseconds fragment = std::chrono::milliseconds(10));
  ~ProductionDirectCaptureBackend() override;
  ProductionDirectCaptureBackend(const ProductionDirectCaptureBackend&) = delete;
  ProductionDirectCaptureBackend& operator=(const ProductionDirectCaptureBackend&) = delete;

  std::int32_t createCaptureUnit() override;
  std::int32_t enableInput() override;
  std::int32_t disableOutput() override;
  std::int32_t selectDevice(std::uint32_t deviceID) override;
  std::int32_t verifyDevice(std::uint32_t deviceID) override;
  std::int32_t inputFormat(std::uint32_t element, AudioFormat& format) override;
  std::int32_t setClientFormat(const AudioFormat& format) override;
  std::int32_t configureMaximumFrames(std::uint32_t deviceID, std::uint32_t& maximumFramesPerSlice) override;
  std::int32_t installInputCallback(DirectCaptureInputCallback callback) override;
  std::int32_t initialize() override;
  std::int32_t start() override;
  std::int32_t render(std::uint32_t& actionFlags, const AudioTimeStamp& time, std::uint32_t frameCount,
                      MutableAudioBufferList buffers) override;
  void stop() override;
  void uninitialize() override;
  void dispose() override;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
