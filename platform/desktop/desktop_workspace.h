// `DesktopWorkspace`: how the application shows a directory to the user in
// the desktop's file manager. `fileManagerApplication()` names the program
// that will show it (none when the desktop offers none), and
// `openDirectory` asks that program to show the directory.
//
// `ProductionDesktopWorkspace` uses the session bus's
// org.freedesktop.FileManager1 service, and xdg-open where the bus offers
// none (or the bus call fails). No shell is involved: the directory is
// passed as one argument. Members may be called from any task; the blocking
// parts run off the caller's executor.
#pragma once

#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/error.h"

namespace korvello {

class DesktopWorkspaceError : public Error {
public:
  enum class Case { busCallFailed = 0, launchFailed = 1 };
  DesktopWorkspaceError(Case c, std::string detail);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

class DesktopWorkspace {
public:
  virtual ~DesktopWorkspace() = default;
  // Shows nothing: a window offers no command that would.
  static DesktopWorkspace& none();
  virtual bool isOffered() const { return true; }
  // The program that shows directories: the bus name of the file-manager
  // service, or the path of an executable; none when there is none.
  virtual std::optional<std::string> fileManagerApplication() = 0;
  // Shows `directory` (absolute) with `application`; throws when it could not.
  virtual Task<void> openDirectory(std::string directory, std::string application) = 0;
};

class ProductionDesktopWorkspace final : public DesktopWorkspace {
public:
  // The value `fileManagerApplication()` returns for the bus service.
  static constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";

  std::optional<std::string> fileManagerApplication() override;
  Task<void> openDirectory(std::string directory, std::string application) override;

  // "file://" + the percent-encoded path.
  static std::string fileURI(const std::string& path);
};

}  // namespace korvello
