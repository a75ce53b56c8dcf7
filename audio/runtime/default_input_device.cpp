/*
 * Reads the backend's default input, and writes a wanted one back only when a fresh read doesn't
 * already show it.
 */
#include "audio/runtime/default_input_device.h"

#include "platform/audio/audio_property.h"

namespace korvello {

std::optional<std::uint32_t> readDefaultInputDevice(AudioDeviceBackend& backend) {
  std::uint32_t deviceID = audio_object::unknown;
  if (backend.readDefaultInputDevice(audio_object::system, deviceID) != 0) return std::nullopt;
  if (deviceID == audio_object::unknown) return std::nullopt;
  return deviceID;
}

bool restoreDefaultInputDevice(AudioDeviceBackend& backend, std::uint32_t deviceID) {
  // An empty optional never equals a device ID, so a failed read falls through to the write.
  if (readDefaultInputDevice(backend) == deviceID) return true;
  return backend.writeDefaultInputDevice(audio_object::system, deviceID) == 0;
}

}  // namespace korvello
