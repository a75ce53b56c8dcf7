/*
 * Stands in for the update framework: the factory hands out a thin updater whose setters and
 * checks write into the script, while the script's steps call the delegate and driver directly.
 * The factory call stores both pointers and the updater's destructor clears them, so steps may run
 * only while that updater lives; they don't check this themselves, but `created()` tells.
 */
#include "platform/updates/testing/scripted_updater.h"

namespace korvello {

// Holds only a reference, so the script must outlive it: even the destructor writes to it.
class ScriptedUpdaterHandle final : public Updater {
public:
  explicit ScriptedUpdaterHandle(ScriptedUpdater& script) : script_(script) {}
  ~ScriptedUpdaterHandle() override {
    script_.driver_ = nullptr;
    script_.delegate_ = nullptr;
  }
  void setHttpHeaders(std::map<std::string, std::string> headers) override { script_.headers = std::move(headers); }
  void setAutomaticallyChecksForUpdates(bool value) override { script_.automaticChecks = value; }
  void setAutomaticallyDownloadsUpdates(bool value) override { script_.automaticDownloads = value; }
  void setSendsSystemProfile(bool value) override { script_.sendsProfile = value; }
  std::optional<UpdaterError> start() override {
    ++script_.starts;
    return script_.startError;
  }
  bool canCheckForUpdates() const override { return script_.canCheck; }
  bool sessionInProgress() const override { return script_.inSession; }
  void checkForUpdates() override { ++script_.userChecks; }
  void checkForUpdatesInBackground() override { ++script_.backgroundChecks; }

private:
  ScriptedUpdater& script_;
};

UpdaterFactory ScriptedUpdater::factory() {
  return [this](UpdateUserDriver& driver, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
    driver_ = &driver;
    delegate_ = &delegate;
    return std::make_unique<ScriptedUpdaterHandle>(*this);
  };
}

bool ScriptedUpdater::beginCycle() { return delegate_->mayPerformUpdateCheck(); }

std::optional<UpdateChoice> ScriptedUpdater::findUpdate(const UpdateItem& item, UpdateStage stage) {
  delegate_->didFindValidUpdate(item);
  // Clearing first keeps an earlier step's reply from passing as this one's; an empty result means
  // the driver has not answered yet.
  lastReply.reset();
  // Captures the script, not a local, so a reply the driver keeps and gives later still lands in
  // `lastReply`.
  driver_->showUpdateFound(item, stage, [this](UpdateChoice choice) { lastReply = choice; });
  return lastReply;
}

void ScriptedUpdater::download(const UpdateItem& item) {
  delegate_->willDownloadUpdate(item);
  delegate_->didDownloadUpdate(item);
}

std::optional<UpdateChoice> ScriptedUpdater::readyToInstall() {
  lastReply.reset();
  driver_->showReadyToInstallAndRelaunch([this](UpdateChoice choice) { lastReply = choice; });
  return lastReply;
}

bool ScriptedUpdater::installOnQuit(const UpdateItem& item) { return delegate_->willInstallUpdateOnQuit(item); }

bool ScriptedUpdater::shouldRelaunch() { return delegate_->shouldRelaunchApplication(); }

void ScriptedUpdater::abort(const UpdaterError& error) { delegate_->didAbortWithError(error); }

void ScriptedUpdater::finishCycle(std::optional<UpdaterError> error) { delegate_->didFinishUpdateCycle(error); }

bool ScriptedUpdater::reportNoneFound(bool userInitiated) {
  UpdaterError error;
  error.code = UpdaterError::kNoUpdateFound;
  error.noUpdateFoundUserInitiated = userInitiated;
  // Delegate, driver and final cycle report all get the same error, so each sees the code and the
  // user-initiated flag.
  delegate_->didAbortWithError(error);
  bool acknowledged = false;
  driver_->showUpdateNotFound(error, [&acknowledged] { acknowledged = true; });
  delegate_->didFinishUpdateCycle(error);
  return acknowledged;
}

}  // namespace korvello
