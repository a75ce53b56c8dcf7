#include "services/updates/system_update_schedule_signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "core/uuid.h"
#include "platform/power/testing/fake_power_source.h"

namespace korvello {
namespace {

using Signal = UpdateScheduleSignals::Signal;

TEST(SystemUpdateScheduleSignals, ZoneFileReplacementAndPowerEventsReachTheMainActor) {
  TestMainLoop loop;
  auto directory = std::filesystem::temp_directory_path() / ("korvello-zone-" + Uuid::random().uuidString());
  std::filesystem::create_directories(directory);
  std::string zoneFile = (directory / "localtime").string();
  writeFileContents(zoneFile, "UTC");
  testing::FakePowerSource power((directory / "power_supply").string());
  SystemUpdateScheduleSignals signals(power, FileURL::file(zoneFile));

  // Handlers run on the main loop, which this test drives itself, so plain integers need no lock.
  int zoneChanges = 0, sleeps = 0, wakes = 0, clockChanges = 0;
  auto zone = signals.observe(Signal::timeZoneChanged, [&] { ++zoneChanges; });
  auto sleep = signals.observe(Signal::willSleep, [&] { ++sleeps; });
  auto wake = signals.observe(Signal::didWake, [&] { ++wakes; });
  auto clock = signals.observe(Signal::clockChanged, [&] { ++clockChanges; });
  ASSERT_TRUE(zone);
  ASSERT_TRUE(clock);

  writeFileContents((directory / "unrelated").string(), "x");
  std::string replacement = (directory / "localtime.new").string();
  // Neither this name nor "unrelated" equals "localtime"; the rename below is what produces an
  // event with the watched name.
  writeFileContents(replacement, "Europe/Berlin");
  std::filesystem::rename(replacement, zoneFile);  // as the zone tools replace it
  EXPECT_TRUE(loop.runUntil([&] { return zoneChanges > 0; }, std::chrono::seconds(10)));

  power.simulateWillSleep();
  power.simulateWake();
  EXPECT_TRUE(loop.runUntil([&] { return sleeps == 1 && wakes == 1; }, std::chrono::seconds(10)));

  // Destroyed registrations deliver nothing more.
  sleep.reset();
  power.simulateWillSleep();
  // Runs whatever is still queued, so that a late delivery would show in the count.
  loop.runUntilIdle();
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(clockChanges, 0);

  // Ends both workers before the directory they might still be watching is removed.
  zone.reset();
  clock.reset();
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace korvello
