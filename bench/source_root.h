// The repository's root, for benchmarks that run the tools or read the
// fixtures under it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/process/running_processes.h"

namespace korvello::bench {

// A relative source path (the compiler cache's base directory makes it so)
// is relative to the build tree the compiler ran in, which holds the
// benchmark program in bin/.
inline std::string repositoryRoot() {
  std::filesystem::path source(__FILE__);
  if (source.is_relative()) {
    source = std::filesystem::path(currentExecutablePath()).parent_path().parent_path() / source;
  }
  return source.lexically_normal().parent_path().parent_path().string();
}

}  // namespace korvello::bench
