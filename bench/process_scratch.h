// A folder of the temporary folder for one benchmark process, for what a run
// makes and no later run reuses (the meeting's speech, the reports): named
// by the process, since runs pinned to other cores may make theirs at once,
// and removed when the process ends, so repeated runs do not fill the disk.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace korvello::bench {

class ProcessScratchDirectory {
public:
  explicit ProcessScratchDirectory(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ProcessScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProcessScratchDirectory(const ProcessScratchDirectory&) = delete;
  ProcessScratchDirectory& operator=(const ProcessScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace korvello::bench
