// Fakes of the window's recording ports. Each step a test leaves unset does
// nothing; the summary hand-off is offered on request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "presentation/main_window_recording_services.h"
#include "recording/session/new_record_observation.h"
#include "records/library_settlement.h"

namespace korvello {

class FakeNewRecordObservation final : public NewRecordObservation {
public:
  // Keeps order and repeats, so a test can tell a record noted twice from one noted once.
  void noteRecordObserved(const Uuid& recordID) override { observed.push_back(recordID); }
  std::vector<Uuid> observed;
};

class FakeWindowImportActivity final : public RecordingImportActivity {
public:
  bool isImportIdle() const override { return idle; }
  // Idle by default; a test sets it to false to stand for an import under way.
  bool idle = true;
};

class FakeAudioPreparationRetry final : public AudioPreparationRetry {
public:
  // The script is also the offer: setting `retry` turns it on and clearing it turns it off, with
  // no separate flag to keep in step.
  bool offersRetry() const override { return static_cast<bool>(retry); }
  Task<void> retryAudioPreparation(std::shared_ptr<Record> record) override { return retry(std::move(record)); }
  std::function<Task<void>(std::shared_ptr<Record>)> retry;
};

// Settles nothing unless a test sets `settle`.
class FakeLibrarySettlement final : public LibrarySettlement {
public:
  Task<void> settleLibrary(std::weak_ptr<LibraryUnderSettlement> library) override;

  // Passes the settlement on when set.
  LibrarySettlement* routeTo = nullptr;
  // Gets the library weakly, so a script that uses it must lock the pointer first and cope with
  // the library being gone.
  std::function<Task<void>(std::weak_ptr<LibraryUnderSettlement>)> settle;
};

class FakeWindowReadyWork final : public WindowReadyWork {
public:
  Task<void> onReady() override;

  // Passes the ready work on when set.
  WindowReadyWork* routeTo = nullptr;
  std::function<Task<void>()> ready;
};

class FakeWindowSummaryHandOff final : public WindowSummaryHandOff {
public:
  bool isOffered() const override { return offered; }
  // Asks the script at each call, so the answer can change during a test; with no script, nothing
  // is pending.
  std::optional<Uuid> firstPendingCompletionID() const override { return firstPending ? firstPending() : std::nullopt; }
  // Without a script the generator counts as idle.
  bool isGeneratorBusy() const override { return busy && busy(); }
  store::ObservationToken observePendingCompletions(std::function<void()> onChange) override {
    // The script gets the caller's callback and can keep it to report a change later; the token it
    // returns goes back to the caller.
    return observePending(std::move(onChange));
  }
  store::ObservationToken observeGenerator(std::function<void()> onChange) override {
    return observeBusy(std::move(onChange));
  }
  void handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records) override { handle(records); }

  // Separate from the scripts below: setting those alone leaves the hand-off unoffered.
  bool offered = false;
  std::function<std::optional<Uuid>()> firstPending;
  std::function<bool()> busy;
  std::function<store::ObservationToken(std::function<void()>)> observePending;
  std::function<store::ObservationToken(std::function<void()>)> observeBusy;
  std::function<void(const std::vector<std::shared_ptr<Record>>&)> handle;
};

}  // namespace korvello
