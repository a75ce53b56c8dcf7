// How a sound-server source becomes a device of the device layer: its ID is
// the source index plus one (0 stays "no device"), and its transport type
// comes from the source's properties. Monitors of outputs, and sources on no
// known bus, are virtual. Plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvello {

constexpr std::uint32_t deviceIDOfSourceIndex(std::uint32_t sourceIndex) {
  return sourceIndex == UINT32_MAX ? 0 : sourceIndex + 1;
}

constexpr std::optional<std::uint32_t> sourceIndexOfDeviceID(std::uint32_t deviceID) {
  if (deviceID == 0) return std::nullopt;
  return deviceID - 1;
}

// `bus` is the "device.bus" property, `formFactor` "device.form_factor";
// empty when absent.
std::uint32_t transportTypeOfSource(bool isMonitor, std::string_view bus, std::string_view formFactor);

}  // namespace korvello
