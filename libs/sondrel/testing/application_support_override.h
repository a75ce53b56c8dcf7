// Test support: while alive, the library's Application Support folder is the
// given folder (or none), so that nothing a test runs writes under the real
// home. Restores what was there before when it ends. One at a time per
// process; tests that use it run on one thread.
#pragma once

#include <filesystem>
#include <optional>

namespace sondrel::testing {

class ApplicationSupportOverride {
public:
  explicit ApplicationSupportOverride(std::optional<std::filesystem::path> folder);
  ~ApplicationSupportOverride();
  ApplicationSupportOverride(const ApplicationSupportOverride&) = delete;
  ApplicationSupportOverride& operator=(const ApplicationSupportOverride&) = delete;

private:
  std::optional<std::optional<std::filesystem::path>> previous_;
};

}  // namespace sondrel::testing
