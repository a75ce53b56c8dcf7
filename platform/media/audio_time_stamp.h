// When captured audio was sampled: the position of its first frame on the
// device's sample clock and on the host's monotonic clock, each with a flag
// saying whether the producer knew it. `AudioTime` pairs a time stamp with the
// rate its sample time counts in. Plain values.
#pragma once

#include <cstdint>
#include <ctime>

namespace korvello {

struct AudioTimeStamp {
  enum Flags : std::uint32_t {
    sampleTimeValid = 1u << 0,
    hostTimeValid = 1u << 1,
  };

  double sampleTime = 0;        // frames since the device started
  std::uint64_t hostTime = 0;   // CLOCK_MONOTONIC, nanoseconds
  std::uint32_t flags = 0;

  bool hasSampleTime() const { return (flags & sampleTimeValid) != 0; }
  bool hasHostTime() const { return (flags & hostTimeValid) != 0; }

  friend bool operator==(const AudioTimeStamp&, const AudioTimeStamp&) = default;
};

// Now on the clock `AudioTimeStamp::hostTime` counts in.
inline std::uint64_t monotonicHostTime() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

struct AudioTime {
  AudioTimeStamp audioTimeStamp;
  double sampleRate = 0;

  friend bool operator==(const AudioTime&, const AudioTime&) = default;
};

}  // namespace korvello
