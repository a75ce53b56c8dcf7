/*
 * Counts lookups and records each open before it fails with the configured exception, so a test
 * sees failed attempts too.
 */
#include "platform/desktop/testing/fake_desktop_workspace.h"

namespace korvello::testing {

std::optional<std::string> FakeDesktopWorkspace::fileManagerApplication() {
  ++lookups;
  return application;
}

Task<void> FakeDesktopWorkspace::openDirectory(std::string directory, std::string app) {
  opened.emplace_back(std::move(directory), std::move(app));
  if (openFailure) std::rethrow_exception(openFailure);
  co_return;
}

}  // namespace korvello::testing
