// The vocabulary of the device layer: objects, properties (selector, scope,
// element), transport types and the status codes the layer returns. Values
// are four-character codes packed big-endian, as error texts print them in
// decimal ('dev#' is 1684370979). Plain values.
//
// Devices are the sound server's capture sources. A device ID is the source's
// index plus one, so that 0 stays "no device"; the UID is the source's name
// and the device name its description.
#pragma once

#include <cstdint>

namespace korvello {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

struct AudioPropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;

  friend bool operator==(const AudioPropertyAddress&, const AudioPropertyAddress&) = default;
};

namespace audio_object {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t system = 1;  // the sound server itself
}  // namespace audio_object

namespace audio_selector {
inline constexpr std::uint32_t devices = fourCharCode("dev#");
inline constexpr std::uint32_t defaultInputDevice = fourCharCode("dIn ");
inline constexpr std::uint32_t deviceUID = fourCharCode("uid ");
inline constexpr std::uint32_t name = fourCharCode("lnam");
inline constexpr std::uint32_t transportType = fourCharCode("tran");
inline constexpr std::uint32_t streams = fourCharCode("stm#");
}  // namespace audio_selector

namespace audio_scope {
inline constexpr std::uint32_t global = fourCharCode("glob");
inline constexpr std::uint32_t input = fourCharCode("inpt");
inline constexpr std::uint32_t output = fourCharCode("outp");
}  // namespace audio_scope

inline constexpr std::uint32_t kAudioElementMain = 0;

namespace audio_transport {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t builtIn = fourCharCode("bltn");
inline constexpr std::uint32_t usb = fourCharCode("usb ");
inline constexpr std::uint32_t bluetooth = fourCharCode("blue");
inline constexpr std::uint32_t bluetoothLE = fourCharCode("blea");
inline constexpr std::uint32_t aggregate = fourCharCode("grup");
inline constexpr std::uint32_t virtualDevice = fourCharCode("virt");
inline constexpr std::uint32_t pci = fourCharCode("pci ");
}  // namespace audio_transport

// Statuses: 0 is success; a failed server request returns the sound
// server's own error number (positive, small); the layer's own failures use
// these codes.
namespace audio_status {
inline constexpr std::int32_t noError = 0;
inline constexpr std::int32_t paramError = -50;                                            // bad value or mismatch
inline constexpr std::int32_t badObject = static_cast<std::int32_t>(fourCharCode("!obj"));  // no such object
inline constexpr std::int32_t notRunning = static_cast<std::int32_t>(fourCharCode("stop"));
inline constexpr std::int32_t unknownProperty = static_cast<std::int32_t>(fourCharCode("who?"));
}  // namespace audio_status

}  // namespace korvello
