#include "platform/audio/pulse_source_mapping.h"

#include <gtest/gtest.h>

#include "platform/audio/audio_property.h"

namespace korvello {
namespace {

TEST(PulseSourceMappingTest, TransportTypeComesFromBusAndFormFactor) {
  struct Case {
    bool monitor;
    const char* bus;
    const char* formFactor;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {false, "usb", "", audio_transport::usb},
      {false, "bluetooth", "headset", audio_transport::bluetooth},
      {false, "pci", "", audio_transport::builtIn},
      {false, "platform", "", audio_transport::builtIn},
      {false, "", "internal", audio_transport::builtIn},
      {false, "firewire", "", audio_transport::virtualDevice},
      {false, "", "", audio_transport::virtualDevice},
      {false, "", "webcam", audio_transport::virtualDevice},
      {true, "usb", "", audio_transport::virtualDevice},
      {true, "pci", "internal", audio_transport::virtualDevice},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transportTypeOfSource(c.monitor, c.bus, c.formFactor), c.expected)
        << (c.monitor ? "monitor " : "") << "bus=" << c.bus << " form=" << c.formFactor;
  }
  EXPECT_EQ(fourCharCode("dev#"), 1684370979u);
  EXPECT_EQ(fourCharCode("dIn "), 1682533920u);
  EXPECT_EQ(audio_status::badObject, 560947818);
  EXPECT_EQ(audio_status::notRunning, 1937010544);
}

TEST(PulseSourceMappingTest, DeviceIDZeroStaysNoDevice) {
  EXPECT_EQ(deviceIDOfSourceIndex(0), 1u);
  EXPECT_EQ(sourceIndexOfDeviceID(1), 0u);
  EXPECT_EQ(sourceIndexOfDeviceID(0), std::nullopt);
  EXPECT_EQ(deviceIDOfSourceIndex(UINT32_MAX), 0u);
}

}  // namespace
}  // namespace korvello
