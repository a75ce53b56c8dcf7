// Fakes of the update coordinator's ports, which its tests and the update
// views' tests build together: a busy reason the test sets and whose watches
// it fires, an installation gate that counts its tokens, a metrics sender
// that counts its passes, a channel resource and credential the test sets,
// machinery that builds the test's updater and prompts and a calendar
// scheduler on a fixed clock whose timer never fires, and a wall clock and a
// timer the test reads and fires itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/updates/update_busy_reason_source.h"
#include "services/updates/update_channel_source.h"
#include "services/updates/update_installation_gate.h"
#include "services/updates/update_machinery.h"
#include "services/updates/update_metrics_sending.h"
#include "services/updates/update_schedule_clock.h"

namespace korvello::testing {

class FakeUpdateBusyReasonSource final : public UpdateBusyReasonSource {
public:
  std::optional<UpdateBusyReason> current;

  std::optional<UpdateBusyReason> reason() const override { return current; }
  std::shared_ptr<void> watch(std::function<void()> handler) override;

  // Whether a watch is armed whose handle is still held.
  bool isWatched() const;
  // Fires, once each, the watches whose handles are still held.
  void fireWatches();

private:
  struct Watch {
    std::weak_ptr<void> handle;
    std::function<void()> handler;
  };
  std::vector<Watch> watches_;
};

class FakeUpdateInstallationGate final : public UpdateInstallationGate {
public:
  // While set, `acquire` hands out nothing (as while recording).
  bool refusing = false;
  std::optional<UpdateInstallationToken> held;
  int acquired = 0;
  int released = 0;

  std::optional<UpdateInstallationToken> acquire() override;
  void release(const UpdateInstallationToken& token) override;
};

class FakeUpdateMetricsSending final : public UpdateMetricsSending {
public:
  int passes = 0;
  void startSending() override { ++passes; }
};

class FakeUpdateChannelSource final : public UpdateChannelSource {
public:
  std::optional<std::string> channel = R"({"schema_version":2,"mode":"public"})";
  std::optional<std::string> credential;

  std::optional<std::string> channelText() override { return channel; }
  std::optional<std::string> testerCredential() override { return credential; }
};

// A wall clock at the time and in the zone the test sets.
class FakeUpdateWallClock final : public UpdateWallClock {
public:
  Date current{};
  std::string zone = "UTC";

  Date now() const override { return current; }
  UpdateCalendar calendar() const override { return UpdateCalendar(zone); }
};

// Keeps the last armed deadline until it is cancelled, and the last action
// even then, so a test can fire an action that is stale.
class FakeUpdateScheduleTimer final : public UpdateScheduleTimer {
public:
  std::optional<Date> armed;
  std::function<void()> action;
  int armedCount = 0;

  Cancel arm(Date deadline, std::function<void()> action) override;
};

class FakeUpdateMachinery final : public UpdateMachinery {
public:
  // `updater` is a scripted updater's factory; `standardDriver` makes the
  // prompts the test answers.
  FakeUpdateMachinery(UpdaterFactory updater, std::function<std::unique_ptr<UpdateUserDriver>()> standardDriver);
  ~FakeUpdateMachinery() override;

  std::unique_ptr<UpdateUserDriver> makeStandardDriver() override { return standardDriver_(); }
  std::unique_ptr<Updater> makeUpdater(UpdateUserDriver& driver, UpdaterDelegate& delegate) override {
    return updater_(driver, delegate);
  }
  // Plans from 2026-03-10T07:30:00Z in UTC; its timer never fires.
  std::unique_ptr<UpdateCalendarScheduler> makeCalendarScheduler(std::function<void()> check) override;

private:
  class NoScheduleSignals;

  UpdaterFactory updater_;
  std::function<std::unique_ptr<UpdateUserDriver>()> standardDriver_;
  std::unique_ptr<NoScheduleSignals> signals_;
  FakeUpdateWallClock clock_;
  FakeUpdateScheduleTimer timer_;
};

}  // namespace korvello::testing
