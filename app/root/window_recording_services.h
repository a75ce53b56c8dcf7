// What the main window records with, made from the composition root: the
// termination storage as the window's recordings use it (a recording is
// named by its cleanup token's identifier) and the root's recording
// services; the window's ready work is the root itself.
//
// Main actor only. Ownership rule: the adapter holds the storage weakly
// (once it is gone nothing is registered); the services share the root's
// services, and the root must outlive the window.
#pragma once

#include <memory>

#include "app/startup/app_termination_storage.h"
#include "presentation/main_window_recording_services.h"
#include "presentation/new_work_gate.h"
#include "presentation/window_library_operations.h"
#include "recording/session/recording_registration.h"

namespace korvello {

class RecordSummaryGenerator;
class RecordingSessionCommands;

class WindowRecordingTerminationStorage final : public NewWorkGate, public RecordingRegistration {
public:
  explicit WindowRecordingTerminationStorage(std::weak_ptr<AppTerminationStorage> storage)
      : storage_(std::move(storage)) {}

  bool allowsNewWork() const override;
  bool isTerminating() const override;
  bool hasActiveRecording() const override;
  std::optional<Uuid> beginRecording(Uuid recordID, std::weak_ptr<RecordingTerminationStop> stop) override;
  bool isActiveRecording(const Uuid& token) const override;
  void endRecording(const Uuid& token) override;

private:
  std::weak_ptr<AppTerminationStorage> storage_;
};

class ProductionApplicationRoot;
class RecordJobOutcomes;

// Offered while the root has both a job queue and a summary generator.
class RootWindowSummaryHandOff final : public WindowSummaryHandOff {
public:
  explicit RootWindowSummaryHandOff(ProductionApplicationRoot& root);
  bool isOffered() const override { return queue_ && generator_; }
  std::optional<Uuid> firstPendingCompletionID() const override;
  bool isGeneratorBusy() const override;
  store::ObservationToken observePendingCompletions(std::function<void()> onChange) override;
  store::ObservationToken observeGenerator(std::function<void()> onChange) override;
  void handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records) override;

private:
  ProductionApplicationRoot& root_;
  std::weak_ptr<const int> alive_;
  std::shared_ptr<RecordJobOutcomes> queue_;
  std::shared_ptr<RecordSummaryGenerator> generator_;
};

// The recording area's commands over the root's session, finalizations, job
// queue and main context; the record detail reads its readout from them.
std::shared_ptr<RecordingSessionCommands> windowRecordingCommands(
    ProductionApplicationRoot& root, std::shared_ptr<RecordingRegistration> termination);

// The recording services over the root; the import is idle unless the
// caller sets the import controller as its activity.
MainWindowRecordingServices windowRecordingServices(ProductionApplicationRoot& root,
                                                    std::shared_ptr<RecordingRegistration> termination,
                                                    MonotonicClock& pollClock);

}  // namespace korvello
