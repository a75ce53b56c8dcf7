// `ScriptedUpdater`: an updater that a test drives step by step. The test
// keeps the script; the coordinator owns a thin updater bound to it. Each
// step makes the calls the real framework makes at that point and returns
// what the delegate or driver answered.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/updates/updater.h"

namespace korvello {

class ScriptedUpdater {
public:
  // Set before start.
  std::optional<UpdaterError> startError;
  bool canCheck = true;
  bool inSession = false;

  // What the coordinator set.
  std::map<std::string, std::string> headers;
  std::optional<bool> automaticChecks;
  std::optional<bool> automaticDownloads;
  std::optional<bool> sendsProfile;
  int starts = 0;
  int userChecks = 0;
  int backgroundChecks = 0;
  // The last reply the driver gave, also one given later from a prompt.
  std::optional<UpdateChoice> lastReply;

  UpdaterFactory factory();
  bool created() const { return delegate_ != nullptr; }

  // A cycle: returns the delegate's answer.
  bool beginCycle();
  // The update is reported and shown; returns the reply when one was given
  // synchronously (the driver may instead keep it for a prompt).
  std::optional<UpdateChoice> findUpdate(const UpdateItem& item, UpdateStage stage);
  void download(const UpdateItem& item);
  std::optional<UpdateChoice> readyToInstall();
  bool installOnQuit(const UpdateItem& item);
  bool shouldRelaunch();
  void abort(const UpdaterError& error);
  void finishCycle(std::optional<UpdaterError> error = std::nullopt);
  // The user-initiated "none found" path: abort, alert, finish.
  bool reportNoneFound(bool userInitiated);

  UpdateUserDriver& driver() { return *driver_; }
  UpdaterDelegate& delegate() { return *delegate_; }

private:
  friend class ScriptedUpdaterHandle;
  UpdateUserDriver* driver_ = nullptr;
  UpdaterDelegate* delegate_ = nullptr;
};

}  // namespace korvello
