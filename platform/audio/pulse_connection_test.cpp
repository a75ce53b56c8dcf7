#include "platform/audio/pulse_connection.h"

#include <pulse/def.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/audio/testing/test_pulse_connection.h"

namespace korvello {
namespace {

using testing::PrivatePulseAudioServer;

// Every request that the server answers only with success or failure (the
// subscriptions, corking, the default source) ends in the one helper; the
// default source shows both of its answers.
TEST(PulseConnectionTest, ARequestAnsweredWithSuccessGivesZeroAndARefusalTheServersError) {
  PrivatePulseAudioServer server;
  server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  server.addPipeSource("laptop-mic", "Laptop Mic", 48000, 1, {"device.bus=pci"});
  server.setDefaultSource("laptop-mic");
  auto connection = testing::connectForTest(server.serverAddress(), "pulse-connection-test");

  PulseConnection::Lock lock(*connection);
  std::string name;
  EXPECT_EQ(connection->setDefaultSourceLocked("usb-mic"), 0);
  ASSERT_EQ(connection->defaultSourceNameLocked(name), 0);
  EXPECT_EQ(name, "usb-mic");

  EXPECT_EQ(connection->setDefaultSourceLocked("no-such-source"), PA_ERR_NOENTITY);
  ASSERT_EQ(connection->defaultSourceNameLocked(name), 0);
  EXPECT_EQ(name, "usb-mic") << "a refused request changes nothing";
}

}  // namespace
}  // namespace korvello
