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

class WindowRecordingTerminationStorage final : public WindowRecordingTermination {
public:
  explicit WindowRecordingTerminationStorage(std::weak_ptr<AppTerminationStorage> storage)
      : storage_(std::move(storage)) {}

  bool allowsNewWork() const override;
  bool isTerminating() const override;
  bool hasActiveRecording() const override;
  std::optional<Uuid> beginRecording(Uuid recordID, DurationProvider duration) override;
  bool isActiveRecording(const Uuid& token) const override;
  void endRecording(const Uuid& token) override;

private:
  std::weak_ptr<AppTerminationStorage> storage_;
};

class ProductionApplicationRoot;

MainWindowRecordingServices windowRecordingServices(ProductionApplicationRoot& root,
                                                    std::shared_ptr<WindowRecordingTermination> termination,
                                                    MonotonicClock& pollClock);
MainWindowLaunchPass windowLaunchPass(ProductionApplicationRoot& root);
// Without a summary generator in the root, the hand-off is empty.
MainWindowSummaryHandOff windowSummaryHandOff(ProductionApplicationRoot& root);

}  // namespace korvello
