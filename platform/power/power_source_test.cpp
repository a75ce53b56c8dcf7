/*
 * Checks the battery decision, the uevent filter and the life of the observations. The decision is
 * tested on scratch directories shaped like the power_supply class and on an in-memory file
 * system. Sleep and wake signals travel over a private bus: the test points
 * DBUS_SYSTEM_BUS_ADDRESS at it, owns logind's name there and sends PrepareForSleep to the
 * production code. That variable belongs to the whole process, so it is set before the
 * observations start and put back after they have ended.
 */
#include "platform/power/power_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fstream>
#include <map>
#include <string>

#include "core/posix_file.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/testing/private_bus_daemon.h"

namespace korvello {
namespace {

using Attributes = std::map<std::string, std::string>;

// Writes one power_supply directory per supply: name -> attribute files.
std::string makePowerSupplyRoot(const PrivateScratchDirectory& dir, const std::map<std::string, Attributes>& supplies) {
  std::string root = joinPath(dir.path(), "power_supply");
  // Created even when there are no supplies, so that case reads an empty directory rather than a
  // missing one.
  createDirectories(root);
  for (const auto& [name, attributes] : supplies) {
    std::string supply = joinPath(root, name);
    createDirectories(supply);
    // The newline makes the readings depend on the trimming: without it "1\n" would not equal "1".
    for (const auto& [attribute, value] : attributes) std::ofstream(joinPath(supply, attribute)) << value << "\n";
  }
  return root;
}

TEST(PowerSourceTest, ReadsBatteryPowerFromThePowerSupplyClass) {
  const Attributes acOnline{{"type", "Mains"}, {"online", "1"}};
  const Attributes acOffline{{"type", "Mains"}, {"online", "0"}};
  const Attributes usbOnline{{"type", "USB"}, {"online", "1"}};
  const Attributes discharging{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}};
  // There is no scope file here. The missing attribute reads as empty, which is not "Device", so
  // this counts as a system battery.
  const Attributes full{{"type", "Battery"}, {"status", "Full"}};
  const Attributes charging{{"type", "Battery"}, {"status", "Charging"}};
  const Attributes mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
  // "UPS" is neither a line supply nor a "Battery", so its "Discharging" status is never looked
  // at.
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
    // A fresh directory for each case keeps the supplies of one out of the next.
    auto dir = PrivateScratchDirectory::create("korvello-power-test");
    EXPECT_EQ(readIsOnBatteryPower(makePowerSupplyRoot(dir, c.supplies)), c.expected) << c.name;
  }
  EXPECT_FALSE(readIsOnBatteryPower("/nonexistent/power_supply"));
}

// The system's own place, read through the file system the source is given.
TEST(PowerSourceTest, TheSourceReadsThePowerSupplyClassThroughItsFileSystem) {
  auto fileSystem = std::make_shared<testing::MemoryDurableFileSystem>();
  ProductionPowerSource source("/sys/class/power_supply", fileSystem);
  EXPECT_FALSE(source.isOnBatteryPower());  // no such directory
  const FileURL battery = FileURL::directory("/sys/class/power_supply/BAT0");
  fileSystem->createDirectories(battery);
  fileSystem->writeFile(battery.appending("type", false), "Battery\n");
  fileSystem->writeFile(battery.appending("status", false), "Discharging\n");
  EXPECT_TRUE(source.isOnBatteryPower());
  // The same source object now gives the other answer, which shows that the reading is not cached.
  fileSystem->writeFile(battery.appending("status", false), "Full\n");
  EXPECT_FALSE(source.isOnBatteryPower());
}

TEST(PowerSourceTest, RecognisesPowerSupplyUevents) {
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded NULs; converted from a plain literal, the message would end
  // at the first one, before the SUBSYSTEM field.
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
  // Destruction joins the worker, so a thread that missed its stop event would hang the test here.
  changes.reset();
  wake.reset();
}

// A bus of the test's own that stands in for the system bus, on which the
// test takes logind's name and sends its sleep signals.
class PrivateSleepBus {
public:
  PrivateSleepBus() {
    if (daemon_.address().empty()) return;
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, daemon_.address().c_str());
    sd_bus_set_bus_client(bus_, 1);
    // The observations match on the sender org.freedesktop.login1, so their signals are delivered
    // only if this connection owns that name.
    if (sd_bus_start(bus_) < 0 || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
    }
  }
  ~PrivateSleepBus() {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return bus_ != nullptr; }
  const std::string& refusal() const { return daemon_.refusal(); }
  const std::string& address() const { return daemon_.address(); }
  void prepareForSleep(bool start) {
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                       start ? 1 : 0);
    // No loop processes this connection, so the signal is pushed out here.
    sd_bus_flush(bus_);
  }

private:
  // The destructor body closes the connection first; the daemon, as a member, goes after it.
  testing::PrivateBusDaemon daemon_;
  sd_bus* bus_ = nullptr;
};

TEST(PowerSourceTest, SleepAndWakeSignalsOfLogind) {
  PrivateSleepBus bus;
  if (!bus.refusal().empty()) GTEST_SKIP() << bus.refusal();
  ASSERT_TRUE(bus.ready());
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  std::mutex mutex;
  std::condition_variable changed;
  int sleeps = 0;
  int wakes = 0;
  {
    // The workers look up the bus address when they open the system bus, so the variable is
    // already set. This block ends them before it is restored, and before the mutex and counters
    // they use go away.
    ProductionPowerSource source("/nonexistent/power_supply");
    auto willSleep = source.observeWillSleep([&] {
      std::lock_guard lock(mutex);
      ++sleeps;
      changed.notify_all();
    });
    auto wake = source.observeWake([&] {
      std::lock_guard lock(mutex);
      ++wakes;
      changed.notify_all();
    });
    // The observations subscribe on their own threads: send until heard.
    auto heard = [&](bool start) {
      // Signals sent before a worker has subscribed are lost. 100 attempts of up to 100 ms each
      // allow about 10 seconds in all.
      for (int attempt = 0; attempt < 100; ++attempt) {
        bus.prepareForSleep(start);
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return (start ? sleeps : wakes) > 0; }))
          return true;
      }
      return false;
    };
    EXPECT_TRUE(heard(true));
    EXPECT_TRUE(heard(false));
    // Declared after the observations, so it unlocks before they are destroyed. Otherwise a
    // handler waiting for the mutex would keep their join from returning.
    std::lock_guard lock(mutex);
    // At least one, not exactly one: a repeated signal may be heard more than once.
    EXPECT_GE(sleeps, 1);
    EXPECT_GE(wakes, 1);
  }
  if (previous)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace korvello
