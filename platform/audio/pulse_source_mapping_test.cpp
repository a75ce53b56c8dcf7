#include "platform/audio/pulse_source_mapping.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/audio/audio_property.h"

namespace korvello {
namespace {

// The sources a desktop's sound server makes, with the properties each
// module gives them: the ALSA cards ("alsa_input.*"), the filters of
// PulseAudio's modules (each naming its master), PipeWire's filter-chain
// node (which names none) and the monitors of sinks.
const std::map<std::string, PulseSourceFacts, std::less<>>& serverSources() {
  static const std::map<std::string, PulseSourceFacts, std::less<>> sources = {
      {"alsa_input.pci-0000_00_1f.3.analog-stereo", {false, "sound", "pci", "internal", ""}},
      {"alsa_input.platform-sof.hdmi", {false, "sound", "platform", "", ""}},
      {"alsa_input.usb-Blue_Yeti-00.analog-stereo", {false, "sound", "usb", "", ""}},
      {"bluez_input.00_1B_66_AA_BB_CC.headset-head-unit", {false, "sound", "bluetooth", "headset", ""}},
      {"alsa_input.firewire-0x000a9200", {false, "sound", "firewire", "", ""}},
      {"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", {true, "monitor", "pci", "internal", ""}},
      {"speakers.monitor", {true, "monitor", "", "", ""}},
      // PipeWire's server, where a monitor carries the class alone.
      {"pipewire.monitor", {false, "monitor", "", "", ""}},
      {"echo-cancel-source", {false, "filter", "", "", "alsa_input.usb-Blue_Yeti-00.analog-stereo"}},
      {"remapped-mic", {false, "filter", "", "", "alsa_input.pci-0000_00_1f.3.analog-stereo"}},
      {"noise-suppressed", {false, "filter", "", "", "echo-cancel-source"}},
      {"virtual-source", {false, "filter", "", "", "bluez_input.00_1B_66_AA_BB_CC.headset-head-unit"}},
      {"remap-over-monitor", {false, "filter", "", "", "speakers.monitor"}},
      {"orphaned-filter", {false, "filter", "", "", "gone"}},
      {"loop-a", {false, "filter", "", "", "loop-b"}},
      {"loop-b", {false, "filter", "", "", "loop-a"}},
      {"filter-chain-source", {false, "", "", "", ""}},
      {"null-source", {false, "abstract", "", "", ""}},
  };
  return sources;
}

std::optional<PulseSourceFacts> findServerSource(std::string_view name) {
  auto found = serverSources().find(name);
  if (found == serverSources().end()) return std::nullopt;
  return found->second;
}

TEST(PulseSourceMappingTest, EverySourceKindMapsToWhatItIs) {
  using namespace audio_transport;
  struct Case {
    const char* source;
    std::uint32_t asListed;
    std::uint32_t asDefault;
  };
  const Case cases[] = {
      // Cards by their bus (an internal form factor is the laptop's own).
      {"alsa_input.pci-0000_00_1f.3.analog-stereo", builtIn, builtIn},
      {"alsa_input.platform-sof.hdmi", builtIn, builtIn},
      {"alsa_input.usb-Blue_Yeti-00.analog-stereo", usb, usb},
      {"bluez_input.00_1B_66_AA_BB_CC.headset-head-unit", bluetooth, bluetooth},
      // An interface on another bus is left out, unless the system records from it.
      {"alsa_input.firewire-0x000a9200", virtualDevice, builtIn},
      // A sink's monitor is the system's output: never a microphone, even as the default.
      {"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", virtualDevice, virtualDevice},
      {"speakers.monitor", virtualDevice, virtualDevice},
      {"pipewire.monitor", virtualDevice, virtualDevice},
      // module-echo-cancel, module-remap-source, module-virtual-source and a
      // chain of two filters: the card they wrap.
      {"echo-cancel-source", usb, usb},
      {"remapped-mic", builtIn, builtIn},
      {"virtual-source", bluetooth, bluetooth},
      {"noise-suppressed", usb, usb},
      // A filter over a monitor hears the output; made the default, it is what the user records.
      {"remap-over-monitor", virtualDevice, builtIn},
      // A master that has gone, a loop of masters, PipeWire's filter chain
      // (no master named): built-in.
      {"orphaned-filter", builtIn, builtIn},
      {"loop-a", builtIn, builtIn},
      {"filter-chain-source", builtIn, builtIn},
      // module-null-source makes silence, also when the server makes it its default.
      {"null-source", virtualDevice, virtualDevice},
  };
  for (const Case& c : cases) {
    const PulseSourceFacts facts = *findServerSource(c.source);
    EXPECT_EQ(transportTypeOfSource(facts, findServerSource, false), c.asListed) << c.source;
    EXPECT_EQ(transportTypeOfSource(facts, findServerSource, true), c.asDefault) << c.source << " as the default";
  }
  // Without a way to look masters up, a filter's origin is unknown.
  EXPECT_EQ(transportTypeOfSource(*findServerSource("echo-cancel-source"), {}, false), builtIn);
}

TEST(PulseSourceMappingTest, DeviceIDZeroStaysNoDevice) {
  EXPECT_EQ(deviceIDOfSourceIndex(0), 1u);
  EXPECT_EQ(sourceIndexOfDeviceID(1), 0u);
  EXPECT_EQ(sourceIndexOfDeviceID(0), std::nullopt);
  EXPECT_EQ(deviceIDOfSourceIndex(UINT32_MAX), 0u);
  EXPECT_EQ(fourCharCode("dev#"), 1684370979u);
  EXPECT_EQ(fourCharCode("dIn "), 1682533920u);
  EXPECT_EQ(audio_status::badObject, 560947818);
  EXPECT_EQ(audio_status::notRunning, 1937010544);
}

}  // namespace
}  // namespace korvello
