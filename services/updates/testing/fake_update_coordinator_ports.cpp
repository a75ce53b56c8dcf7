/*
 * Supplies hand-driven replacements for what the update coordinator depends on: busy watches, the
 * installation gate, the timer and the clock. Nothing happens by itself; a test fires the watches
 * or runs the stored timer action, then reads the recorded state and counters.
 */
#include "services/updates/testing/fake_update_coordinator_ports.h"

#include <utility>

#include "core/date.h"

namespace korvello::testing {

// The list does not keep the handle alive: the caller's copy does, and dropping it ends the watch.
std::shared_ptr<void> FakeUpdateBusyReasonSource::watch(std::function<void()> handler) {
  auto handle = std::make_shared<int>(0);
  watches_.push_back(Watch{handle, std::move(handler)});
  return handle;
}

bool FakeUpdateBusyReasonSource::isWatched() const {
  for (const Watch& watch : watches_) {
    if (!watch.handle.expired()) return true;
  }
  return false;
}

void FakeUpdateBusyReasonSource::fireWatches() {
  // Watches fire once. The list is emptied first, so a handler that watches again joins the next
  // round and does not disturb this loop.
  for (Watch& watch : std::exchange(watches_, {})) {
    if (!watch.handle.expired()) watch.handler();
  }
}

std::optional<UpdateInstallationToken> FakeUpdateInstallationGate::acquire() {
  if (refusing || held) return std::nullopt;
  held = UpdateInstallationToken{Uuid::random()};
  ++acquired;
  return held;
}

void FakeUpdateInstallationGate::release(const UpdateInstallationToken& token) {
  // A token that is not the held one leaves the gate closed, yet the call is still counted.
  if (held == token) held.reset();
  ++released;
}

UpdateScheduleTimer::Cancel FakeUpdateScheduleTimer::arm(Date deadline, std::function<void()> armedAction) {
  armed = deadline;
  action = std::move(armedAction);
  ++armedCount;
  // Cancelling clears only the deadline; the stored action and the count remain. The closure
  // points at this timer, which must outlive it.
  return [this] { armed.reset(); };
}

class FakeUpdateMachinery::NoScheduleSignals final : public UpdateScheduleSignals {
public:
  std::unique_ptr<Registration> observe(Signal, std::function<void()>) override { return nullptr; }
};

FakeUpdateMachinery::FakeUpdateMachinery(UpdaterFactory updater,
                                         std::function<std::unique_ptr<UpdateUserDriver>()> standardDriver)
    : updater_(std::move(updater)),
      standardDriver_(std::move(standardDriver)),
      signals_(std::make_unique<NoScheduleSignals>()) {
  // A fixed start time keeps schedule calculations independent of the day the tests run.
  clock_.current = *parseIso8601("2026-03-10T07:30:00Z");
}

FakeUpdateMachinery::~FakeUpdateMachinery() = default;

std::unique_ptr<UpdateCalendarScheduler> FakeUpdateMachinery::makeCalendarScheduler(std::function<void()> check) {
  return std::make_unique<UpdateCalendarScheduler>(clock_, timer_, std::move(check), *signals_);
}

}  // namespace korvello::testing
