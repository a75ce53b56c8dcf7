// Runs a command line of a test's own making (espeak-ng, ffmpeg, cp).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvello::testing {

// True when the command exits with 0.
inline bool runCommand(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::vector<std::string> text = arguments;
  for (auto& argument : text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvello::testing
