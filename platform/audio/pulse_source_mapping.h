// How a sound-server source becomes a device of the device layer: its ID is
// the source index plus one (0 stays "no device"), and its transport type
// says what the source is, not which bus names it happens to carry. The
// sources a Linux user records with are often not cards at all but filters
// (echo cancellation, noise suppression, remapped channels) that PulseAudio
// or PipeWire modules make over a card; they count as the card they wrap.
// What stays out of the microphones is what hears the system's own output
// (the monitors of sinks) and what records nothing (null sources). Plain
// functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

constexpr std::uint32_t deviceIDOfSourceIndex(std::uint32_t sourceIndex) {
  return sourceIndex == UINT32_MAX ? 0 : sourceIndex + 1;
}

constexpr std::optional<std::uint32_t> sourceIndexOfDeviceID(std::uint32_t deviceID) {
  if (deviceID == 0) return std::nullopt;
  return deviceID - 1;
}

// What the mapping reads of one source: whether the server reports it as
// the monitor of a sink, and its properties "device.class",
// "device.bus", "device.form_factor" and "device.master_device" (the name
// of the source a filter wraps); empty when absent.
struct PulseSourceFacts {
  bool isMonitor = false;
  std::string deviceClass;
  std::string bus;
  std::string formFactor;
  std::string masterDevice;
};

// The facts of the source with the given name, or none when there is none.
using PulseSourceLookup = std::function<std::optional<PulseSourceFacts>(std::string_view name)>;

// The transport type of `source`. A filter follows its master device
// through `findSource` (a bounded number of steps, so a loop of masters
// ends); a source whose origin stays unknown counts as built-in. The
// system's default source (`isDefaultSource`) is never left out for its bus
// or what it wraps: "System Default" records it, unless it is the monitor
// of a sink or a null source.
std::uint32_t transportTypeOfSource(const PulseSourceFacts& source, const PulseSourceLookup& findSource,
                                    bool isDefaultSource);

}  // namespace korvello
