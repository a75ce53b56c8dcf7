/*
 * Tests the monitor against a fake source that reads a scratch directory laid out like the power
 * supply directory of Linux. A test changes the files, fires a delivery from another thread, pumps
 * the main loop and compares the whole list of reports.
 */
#include "app/startup/power_source_monitor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/posix_file.h"
#include "platform/power/testing/fake_power_source.h"

namespace korvello {
namespace {

class PowerSourceMonitorTest : public ::testing::Test {
protected:
  // The directories come first, as an `ofstream` does not create them and would fail without a
  // word.
  void SetUp() override {
    createDirectories(joinPath(root_, "AC"));
    createDirectories(joinPath(root_, "BAT0"));
    std::ofstream(joinPath(root_, "AC/type")) << "Mains\n";
    std::ofstream(joinPath(root_, "BAT0/type")) << "Battery\n";
    setPlugged(true);
  }

  // Changes only what the next reading finds. The monitor learns nothing of it until a delivery is
  // simulated.
  void setPlugged(bool plugged) {
    std::ofstream(joinPath(root_, "AC/online")) << (plugged ? "1\n" : "0\n");
    std::ofstream(joinPath(root_, "BAT0/status")) << (plugged ? "Charging\n" : "Discharging\n");
  }

  // Deliveries come from a thread of the source, as in production.
  static void fromSourceThread(const std::function<void()>& f) { std::thread(f).join(); }

  TestMainLoop loop_;
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-monitor-test");
  std::string root_ = joinPath(dir_.path(), "power_supply");
  // Has to stay below `root_`, from which it is initialized. The directory does not exist yet at
  // this point; `SetUp` fills it.
  testing::FakePowerSource source_{root_};
  std::vector<bool> reports_;
};

TEST_F(PowerSourceMonitorTest, ReportsAtCreationAfterEveryChangeAndEveryWake) {
  auto monitor = std::make_unique<PowerSourceMonitor>(source_, [this](bool onBattery) { reports_.push_back(onBattery); });
  EXPECT_EQ(reports_, std::vector<bool>{false});
  EXPECT_EQ(source_.activeObservationCount(), 2);

  setPlugged(false);
  fromSourceThread([this] { source_.simulatePowerSourceChange(); });
  EXPECT_EQ(reports_.size(), 1u) << "reports are made on the main actor, not on the source's thread";
  loop_.runUntilIdle();
  EXPECT_EQ(reports_, (std::vector<bool>{false, true}));

  fromSourceThread([this] { source_.simulateWake(); });  // nothing changed: reported all the same
  loop_.runUntilIdle();
  EXPECT_EQ(reports_, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(monitor->isOnBatteryPower());

  setPlugged(true);
  fromSourceThread([this] { source_.simulatePowerSourceChange(); });
  // The source's thread has been joined, so its delivery is already queued. It finds the reporter
  // gone, and the new mains reading never reaches `reports_`.
  monitor.reset();  // a delivery queued before the teardown reports nothing
  loop_.runUntilIdle();
  EXPECT_EQ(source_.activeObservationCount(), 0);
  source_.simulateWake();
  source_.simulatePowerSourceChange();
  loop_.runUntilIdle();
  EXPECT_EQ(reports_, (std::vector<bool>{false, true, true}));
}

TEST_F(PowerSourceMonitorTest, AnUnreadablePowerSupplyDirectoryReportsMains) {
  testing::FakePowerSource missing(joinPath(dir_.path(), "absent"));
  PowerSourceMonitor monitor(missing, [this](bool onBattery) { reports_.push_back(onBattery); });
  EXPECT_EQ(reports_, std::vector<bool>{false});
}

}  // namespace
}  // namespace korvello
