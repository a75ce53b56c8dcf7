// `RecordDirectoryOpener` shows a record's directory in the desktop's file
// manager, given the stored path of one of the record's files. Each failure
// is its own error case, so the record screen can say what went wrong;
// nothing is logged and nothing on disk changes.
//
// Main actor only; the one suspension point is the open call. The two
// operations are fixed at construction; `RecordDirectoryOpener(workspace)`
// takes them from a desktop workspace, which must outlive the opener.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "platform/desktop/desktop_workspace.h"
#include "records/files/record_directory_opening.h"

namespace korvello {

class RecordDirectoryOpenError : public Error {
public:
  enum class Case { invalidRecordPath = 0, directoryUnavailable = 1, fileManagerUnavailable = 2, openFailed = 3 };
  explicit RecordDirectoryOpenError(Case c);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

class RecordDirectoryOpener final : public RecordDirectoryOpening {
public:
  // The program that shows the directory, or none.
  using ApplicationLookup = std::function<std::optional<std::string>()>;
  // Shows the directory with the program; throws when it could not.
  using OpenURL = std::function<Task<void>(std::string directory, std::string application)>;

  RecordDirectoryOpener(ApplicationLookup applicationLookup, OpenURL openURL);
  explicit RecordDirectoryOpener(DesktopWorkspace& workspace);

  // Throws `RecordDirectoryOpenError`, or `CancellationError` when the task
  // is cancelled before the open or while it runs.
  Task<void> open(std::optional<std::string> recordPath) override;

private:
  const ApplicationLookup applicationLookup_;
  const OpenURL openURL_;
};

}  // namespace korvello
