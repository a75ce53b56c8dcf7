// `SystemAudioTapBackend`: what the system-audio capture needs of the sound
// server. Its vocabulary keeps the shape of the capture it serves:
// - the "process tap" is the monitor source of the default output (a mixdown
//   of everything played, our own output included; playback is untouched);
// - the "aggregate device" is a private record stream on that tap, in 32-bit
//   float interleaved stereo at the output's rate, whose buffer frame size is
//   the fragment the server granted;
// - the IO procedure is the callback that receives each slice of that stream;
// - property listeners report the structural changes that silently break
//   such a capture (audio_property.h names the selectors);
// - the output-activity probe says whether another process plays audio.
//
// Every operation returns a status (audio_property.h): 0, the server's error
// number, or one of the layer's own codes. Destroy, stop and remove calls are
// never inspected by the caller; they skip what does not exist.
//
// Thread rule: any thread; calls may block on the server for a short while.
// IO blocks run on the server's thread, never concurrently with themselves,
// and never after `destroyIOProcID` returned; they must not allocate, block
// or throw. Listeners run on the queue given at registration. Ownership
// rule: an IO block, and what it references, must stay valid until
// `destroyIOProcID` returns; a listener's queue must outlive its
// registration.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/executor.h"
#include "platform/audio/audio_property.h"
#include "platform/media/audio_time_stamp.h"

namespace korvello {

namespace audio_selector {
inline constexpr std::uint32_t serviceRestarted = fourCharCode("srst");
inline constexpr std::uint32_t defaultOutputDevice = fourCharCode("dOut");
inline constexpr std::uint32_t nominalSampleRate = fourCharCode("nsrt");
inline constexpr std::uint32_t deviceIsAlive = fourCharCode("livn");
inline constexpr std::uint32_t tapFormat = fourCharCode("tfmt");
}  // namespace audio_selector

// How the stream of a tap lays out its samples.
struct AudioStreamDescription {
  static constexpr std::uint32_t linearPCM = fourCharCode("lpcm");
  enum Flags : std::uint32_t {
    isFloat = 1u << 0,
    isSignedInteger = 1u << 2,
    isPacked = 1u << 3,
    isNonInterleaved = 1u << 5,
  };

  double sampleRate = 0;
  std::uint32_t formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;

  friend bool operator==(const AudioStreamDescription&, const AudioStreamDescription&) = default;
};

struct SystemAudioTapDescription {
  std::vector<std::uint32_t> excludedProcesses;  // empty: every process, ours included
  bool isStereoMixdown = true;
  bool isMuted = false;  // tapped processes keep playing
  bool isPrivate = true;
  bool isExclusive = true;  // the process list lists excluded processes

  friend bool operator==(const SystemAudioTapDescription&, const SystemAudioTapDescription&) = default;
};

struct SystemAudioSubTap {
  std::string uid;
  bool driftCompensation = true;

  friend bool operator==(const SystemAudioSubTap&, const SystemAudioSubTap&) = default;
};

struct SystemAudioAggregateDescription {
  std::string name;
  std::string uid;
  std::vector<SystemAudioSubTap> taps;
  bool tapAutostart = false;
  bool isPrivate = true;

  friend bool operator==(const SystemAudioAggregateDescription&, const SystemAudioAggregateDescription&) = default;
};

// One buffer of an IO cycle's input, as the server lends it.
struct AudioInputBuffer {
  std::uint32_t numberChannels = 0;
  std::uint32_t dataByteSize = 0;
  const void* data = nullptr;
};

// One IO cycle: the input (absent when the server had none to give, as when
// the stream failed) and the time stamp of its first frame.
using SystemAudioIOBlock =
    std::function<void(std::optional<std::span<const AudioInputBuffer>> input, const AudioTimeStamp* inputTime)>;

class SystemAudioTapBackend {
public:
  using Listener = std::function<void(std::span<const AudioPropertyAddress>)>;
  // A listener is removed by the very object it was added with.
  using ListenerRef = std::shared_ptr<const Listener>;

  virtual ~SystemAudioTapBackend() = default;

  virtual std::int32_t createProcessTap(const SystemAudioTapDescription& description, std::uint32_t& tapID) = 0;
  virtual std::int32_t destroyProcessTap(std::uint32_t tapID) = 0;
  virtual std::int32_t readTapUID(std::uint32_t tapID, std::string& uid) = 0;
  virtual std::int32_t readTapFormat(std::uint32_t tapID, AudioStreamDescription& format) = 0;

  virtual std::int32_t createAggregateDevice(const SystemAudioAggregateDescription& description,
                                             std::uint32_t& deviceID) = 0;
  virtual std::int32_t destroyAggregateDevice(std::uint32_t deviceID) = 0;
  virtual std::int32_t readBufferFrameSize(std::uint32_t deviceID, std::uint32_t& frames) = 0;
  // 0 when the server names no output.
  virtual std::int32_t readDefaultOutputDevice(std::uint32_t& deviceID) = 0;

  // `procID` 0 means none was made.
  virtual std::int32_t createIOProcID(std::uint32_t deviceID, SystemAudioIOBlock block, std::uint32_t& procID) = 0;
  virtual std::int32_t destroyIOProcID(std::uint32_t deviceID, std::uint32_t procID) = 0;
  virtual std::int32_t startDevice(std::uint32_t deviceID, std::uint32_t procID) = 0;
  virtual std::int32_t stopDevice(std::uint32_t deviceID, std::uint32_t procID) = 0;

  virtual std::int32_t addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address,
                                           Executor& queue, const ListenerRef& listener) = 0;
  virtual std::int32_t removePropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address,
                                              Executor& queue, const ListenerRef& listener) = 0;

  // Whether a process other than `excluding` plays audio; the server's
  // status when the question could not be answered.
  virtual std::expected<bool, std::int32_t> isAnyOtherProcessRunningOutput(pid_t excluding) = 0;
};

}  // namespace korvello
