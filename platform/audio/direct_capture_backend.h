// `DirectCaptureBackend`: the capture unit of one microphone capture: a
// record stream on one device of the sound server, set up step by step,
// whose input callback the server's thread calls for every slice of audio
// and which renders the slice into the caller's buffers.
//
// Set-up steps in the order a capture calls them: `createCaptureUnit`,
// `enableInput`, `disableOutput`, `selectDevice`, `verifyDevice`,
// `inputFormat`, `setClientFormat`, `configureMaximumFrames`,
// `installInputCallback`, `initialize`, `start`. Each returns a status
// (audio_property.h): a step that needs the unit returns
// `audio_status::badObject` without one, a mismatch `audio_status::paramError`.
// A failed step leaves the backend as far as it got. `stop`, `uninitialize`
// and `dispose` undo start, initialization and creation; each skips what was
// never done, never fails and logs what went wrong.
//
// Thread rule: set-up and tear-down on the owner's thread, one call at a
// time. The input callback and `render` run on the server's thread, never
// concurrently with each other; the owner makes sure no callback is in
// flight when it stops and disposes the unit. Ownership rule: the callback
// and what it references must stay valid until `dispose` returns.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/media/audio_buffer_list.h"
#include "platform/media/audio_format.h"
#include "platform/media/audio_time_stamp.h"

namespace korvello {

// Set in the action flags of the one callback that tells of the unit's
// failure (its render then fails): a capture that takes no audio while
// paused still learns that its unit is gone.
inline constexpr std::uint32_t kDirectCaptureUnitFailedFlag = 1u << 31;

// Called on the server's thread with the time of the slice's first frame and
// its frame count; returns a status. Must not allocate, block or throw.
using DirectCaptureInputCallback =
    std::function<std::int32_t(std::uint32_t& actionFlags, const AudioTimeStamp& time, std::uint32_t frameCount)>;

class DirectCaptureBackend {
public:
  virtual ~DirectCaptureBackend() = default;

  virtual std::int32_t createCaptureUnit() = 0;
  virtual std::int32_t enableInput() = 0;
  virtual std::int32_t disableOutput() = 0;
  virtual std::int32_t selectDevice(std::uint32_t deviceID) = 0;
  // The device the unit reads from must be `deviceID`.
  virtual std::int32_t verifyDevice(std::uint32_t deviceID) = 0;
  // The device's own format on the given input element (1).
  virtual std::int32_t inputFormat(std::uint32_t element, AudioFormat& format) = 0;
  virtual std::int32_t setClientFormat(const AudioFormat& format) = 0;
  // The largest frame count one callback may bring.
  virtual std::int32_t configureMaximumFrames(std::uint32_t deviceID, std::uint32_t& maximumFramesPerSlice) = 0;
  virtual std::int32_t installInputCallback(DirectCaptureInputCallback callback) = 0;
  virtual std::int32_t initialize() = 0;
  virtual std::int32_t start() = 0;

  // Only from inside the input callback: copies the current slice's
  // `frameCount` frames into `buffers`. Never allocates.
  virtual std::int32_t render(std::uint32_t& actionFlags, const AudioTimeStamp& time, std::uint32_t frameCount,
                              MutableAudioBufferList buffers) = 0;

  virtual void stop() = 0;
  virtual void uninitialize() = 0;
  virtual void dispose() = 0;
};

}  // namespace korvello
