// What the main window records with, made from the composition root: the
// termination storage as the window's recordings use it (a recording is
// named by its cleanup token's identifier), the root's recording services
// and the steps of the window's launch pass.
//
// Main actor only. Ownership rule: the adapter holds the storage weakly
// (once it is gone nothing is registered); the services and steps share the
// root's services, and the ready step refers to the root, which must outlive
// the window.
#pragma once

#include <memory>

#include "app/startup/app_termination_storage.h"
#include "presentation/main_window_recording_services.h"

namespace korvello {

class RecordAudioPreparationCoordinator;
class RecordDirectoryCoordinator;
class RecordSummaryGenerator;

class WindowRecordingTerminationStorage final : public WindowRecordingTermination {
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
class RecordingImportController;

// The import controller's phase; may not be null.
class ImportControllerActivity final : public WindowImportActivity {
public:
  explicit ImportControllerActivity(std::shared_ptr<RecordingImportController> controller)
      : controller_(std::move(controller)) {}
  bool isImportIdle() const override;

private:
  std::shared_ptr<RecordingImportController> controller_;
};

// The root's steps; none begins once the root is gone (the records and the
// store are its). The ready work refers to the root.
class RootWindowLaunchPass final : public WindowLaunchPass {
public:
  explicit RootWindowLaunchPass(ProductionApplicationRoot& root);
  bool isOffered() const override { return true; }
  Task<void> settleCommittedDeletions() override;
  Task<std::set<Uuid>> reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                           std::vector<std::shared_ptr<RecordFolder>> folders) override;
  void refreshMeetingAccess(const std::set<Uuid>& unsettled) override;
  Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) override;
  // Once per root, which is once per process.
  Task<void> onReady() override;

private:
  ProductionApplicationRoot& root_;
  std::weak_ptr<const int> alive_;
  std::shared_ptr<RecordDirectoryCoordinator> directory_;
  std::shared_ptr<RecordAudioPreparationCoordinator> preparations_;
};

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
  std::shared_ptr<PostRecordingProcessingCoordinator> queue_;
  std::shared_ptr<RecordSummaryGenerator> generator_;
};

// The recording services over the root; the import is idle unless the
// caller sets the import controller's activity.
MainWindowRecordingServices windowRecordingServices(ProductionApplicationRoot& root,
                                                    std::shared_ptr<WindowRecordingTermination> termination,
                                                    MonotonicClock& pollClock);

}  // namespace korvello
