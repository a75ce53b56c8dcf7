#include "platform/power/power_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "core/posix_file.h"

namespace korvello {
namespace {

using Attributes = std::map<std::string, std::string>;

// Writes one power_supply directory per supply: name -> attribute files.
std::string makePowerSupplyRoot(const PrivateScratchDirectory& dir, const std::map<std::string, Attributes>& supplies) {
  std::string root = joinPath(dir.path(), "power_supply");
  createDirectories(root);
  for (const auto& [name, attributes] : supplies) {
    std::string supply = joinPath(root, name);
    createDirectories(supply);
    for (const auto& [attribute, value] : attributes) std::ofstream(joinPath(supply, attribute)) << value << "\n";
  }
  return root;
}

TEST(PowerSourceTest, ReadsBatteryPowerFromThePowerSupplyClass) {
  const Attributes acOnline{{"type", "Mains"}, {"online", "1"}};
  const Attributes acOffline{{"type", "Mains"}, {"online", "0"}};
  const Attributes usbOnline{{"type", "USB"}, {"online", "1"}};
  const Attributes discharging{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}};
  const Attributes full{{"type", "Battery"}, {"status", "Full"}};
  const Attributes charging{{"type", "Battery"}, {"status", "Charging"}};
  const Attributes mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
  const Attributes ups{{"type", "UPS"}, {"online", "1"}, {"status", "Discharging"}};
  struct Case {
    const char* name;
    std::map<std::string, Attributes> supplies;
    bool expected;
  };
  const Case cases[] = {
      {"desktop without supplies", {}, false},
      {"laptop on mains", {{"AC", acOnline}, {"BAT0", charging}}, false},
      {"laptop unplugged", {{"AC", acOffline}, {"BAT0", discharging}}, true},
      {"unplugged with a full battery", {{"AC", acOffline}, {"BAT0", full}}, true},
      {"battery only, discharging", {{"BAT0", discharging}}, true},
      {"battery only, full", {{"BAT0", full}}, false},
      {"charging over USB", {{"AC", acOffline}, {"ucsi-source-psy-1", usbOnline}, {"BAT0", discharging}}, false},
      {"desktop with a wireless mouse", {{"hidpp_battery_0", mouse}}, false},
      {"desktop on a UPS", {{"ups", ups}}, false},
  };
  for (const auto& c : cases) {
    auto dir = PrivateScratchDirectory::create("korvello-power-test");
    EXPECT_EQ(readIsOnBatteryPower(makePowerSupplyRoot(dir, c.supplies)), c.expected) << c.name;
  }
  EXPECT_FALSE(readIsOnBatteryPower("/nonexistent/power_supply"));
}

TEST(PowerSourceTest, RecognisesPowerSupplyUevents) {
  using namespace std::string_literals;
  EXPECT_TRUE(isPowerSupplyUevent("change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0ACTION=change\0"
                                  "DEVPATH=/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0"
                                  "SUBSYSTEM=power_supply\0POWER_SUPPLY_ONLINE=0\0"s));
  EXPECT_FALSE(isPowerSupplyUevent("add@/devices/virtual/net/veth0\0ACTION=add\0SUBSYSTEM=net\0"s));
  EXPECT_FALSE(isPowerSupplyUevent("change@/x\0SUBSYSTEM=power_supply_extra\0"s));
}

TEST(PowerSourceTest, ProductionObservationsStopWhenDestroyed) {
  // With or without a system bus and a uevent socket on this machine, the
  // observations start and their destruction returns promptly.
  ProductionPowerSource source("/nonexistent/power_supply");
  EXPECT_FALSE(source.isOnBatteryPower());
  auto changes = source.observePowerSourceChanges([] {});
  auto wake = source.observeWake([] {});
  ASSERT_NE(changes, nullptr);
  ASSERT_NE(wake, nullptr);
  changes.reset();
  wake.reset();
}

}  // namespace
}  // namespace korvello
