// Fakes of the window's recording ports. Each step a test leaves unset does
// nothing; the launch pass and the summary hand-off are offered on request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "presentation/main_window_recording_services.h"

namespace korvello {

class FakeWindowRecordObservation final : public WindowRecordObservation {
public:
  void noteRecordObserved(const Uuid& recordID) override { observed.push_back(recordID); }
  std::vector<Uuid> observed;
};

class FakeWindowImportActivity final : public WindowImportActivity {
public:
  bool isImportIdle() const override { return idle; }
  bool idle = true;
};

class SystemNewRecordClockForTests final : public NewRecordClock {
public:
  Date now() const override { return Date(std::chrono::system_clock::now()); }
};

class FakeAudioPreparationRetry final : public AudioPreparationRetry {
public:
  bool offersRetry() const override { return static_cast<bool>(retry); }
  Task<void> retryAudioPreparation(std::shared_ptr<Record> record) override { return retry(std::move(record)); }
  std::function<Task<void>(std::shared_ptr<Record>)> retry;
};

class FakeWindowLaunchPass final : public WindowLaunchPass {
public:
  bool isOffered() const override { return routeTo != nullptr ? routeTo->isOffered() : offered; }
  Task<void> settleCommittedDeletions() override;
  Task<std::set<Uuid>> reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                           std::vector<std::shared_ptr<RecordFolder>> folders) override;
  void refreshMeetingAccess(const std::set<Uuid>& unsettled) override;
  Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) override;
  Task<void> onReady() override;

  // Passes every step on when set (and is then offered as it is).
  WindowLaunchPass* routeTo = nullptr;
  bool offered = false;
  std::function<Task<void>()> settle;
  std::function<Task<std::set<Uuid>>(std::vector<std::shared_ptr<Record>>, std::vector<std::shared_ptr<RecordFolder>>)>
      reconcile;
  std::function<void(const std::set<Uuid>&)> refresh;
  std::function<Task<void>(std::vector<std::shared_ptr<Record>>)> resume;
  std::function<Task<void>()> ready;
};

class FakeWindowSummaryHandOff final : public WindowSummaryHandOff {
public:
  bool isOffered() const override { return offered; }
  std::optional<Uuid> firstPendingCompletionID() const override { return firstPending ? firstPending() : std::nullopt; }
  bool isGeneratorBusy() const override { return busy && busy(); }
  store::ObservationToken observePendingCompletions(std::function<void()> onChange) override {
    return observePending(std::move(onChange));
  }
  store::ObservationToken observeGenerator(std::function<void()> onChange) override {
    return observeBusy(std::move(onChange));
  }
  void handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records) override { handle(records); }

  bool offered = false;
  std::function<std::optional<Uuid>()> firstPending;
  std::function<bool()> busy;
  std::function<store::ObservationToken(std::function<void()>)> observePending;
  std::function<store::ObservationToken(std::function<void()>)> observeBusy;
  std::function<void(const std::vector<std::shared_ptr<Record>>&)> handle;
};

}  // namespace korvello
