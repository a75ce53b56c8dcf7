// A desktop workspace for tests: answers a given application, records every
// directory it is asked to open and fails on request. Any thread, one call
// at a time.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/desktop_workspace.h"

namespace korvello::testing {

class FakeDesktopWorkspace final : public DesktopWorkspace {
public:
  std::optional<std::string> application = std::string("org.freedesktop.FileManager1");
  // Thrown by every open while set.
  std::exception_ptr openFailure;
  std::vector<std::pair<std::string, std::string>> opened;  // directory, application
  int lookups = 0;

  std::optional<std::string> fileManagerApplication() override;
  Task<void> openDirectory(std::string directory, std::string application) override;
};

}  // namespace korvello::testing
