#include "platform/audio/pulse_source_mapping.h"

#include "platform/audio/audio_property.h"

namespace korvello {

std::uint32_t transportTypeOfSource(bool isMonitor, std::string_view bus, std::string_view formFactor) {
  // A monitor hears what an output plays: never a microphone, whatever bus its card is on.
  if (isMonitor) return audio_transport::virtualDevice;
  if (bus == "usb") return audio_transport::usb;
  if (bus == "bluetooth") return audio_transport::bluetooth;
  if (bus == "pci" || bus == "platform" || formFactor == "internal") return audio_transport::builtIn;
  return audio_transport::virtualDevice;
}

}  // namespace korvello
