// The termination storage as the main window's recordings use it: a
// recording is named by its cleanup token's identifier.
//
// Main actor only. Ownership rule: holds the storage weakly; once it is gone
// nothing is registered and nothing is refused.
#pragma once

#include <memory>

#include "app/startup/app_termination_storage.h"
#include "ui/main_window_recording_services.h"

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

}  // namespace korvello
