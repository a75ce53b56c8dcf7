// Test support: while alive, the library's home directory is the given
// folder (or none), so that the speech-synthesis cache below it never lands
// in the real home. Restores what was there before when it ends. One at a
// time per process; tests that use it run on one thread.
#pragma once

#include <filesystem>
#include <optional>

namespace sondrel::testing {

class HomeDirectoryOverride {
public:
  explicit HomeDirectoryOverride(std::optional<std::filesystem::path> folder);
  ~HomeDirectoryOverride();
  HomeDirectoryOverride(const HomeDirectoryOverride&) = delete;
  HomeDirectoryOverride& operator=(const HomeDirectoryOverride&) = delete;

private:
  std::optional<std::optional<std::filesystem::path>> previous_;
};

}  // namespace sondrel::testing
