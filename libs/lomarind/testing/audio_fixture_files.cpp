/*
 * Makes test audio by running ffmpeg through the shell in a scratch directory, reruns one test of
 * this program in a child process, and reads the process's peak memory. make builds its target
 * with path and runs the command through runQuietly; makeHourRecording calls make twice, the
 * second time on the first file's output. The child process and the memory reading rely on Linux's
 * /proc.
 */
#include "libs/lomarind/testing/audio_fixture_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/file_system.h"
#include "core/scratch_files.h"

extern char** environ;

namespace lomarind::testing {

AudioFixtureFiles::AudioFixtureFiles(const std::string& prefix)
    : directory_(
          std::make_unique<korvello::PrivateScratchDirectory>(korvello::PrivateScratchDirectory::create(prefix))) {}

// Defined here because the header only declares the directory's class, and unique_ptr needs the
// complete type to delete it.
AudioFixtureFiles::~AudioFixtureFiles() = default;

std::string AudioFixtureFiles::path(const std::string& name) const {
  return korvello::joinPath(directory_->path(), name);
}

std::string AudioFixtureFiles::make(const std::string& name, const std::string& inputAndOptions) const {
  const std::string target = path(name);
  // The target is in single quotes for the shell, so `name` must not contain one.
  if (!runQuietly("ffmpeg -nostdin -y -v error " + inputAndOptions + " '" + target + "'")) {
    throw std::runtime_error("ffmpeg could not make " + name);
  }
  return target;
}

std::string makeHourRecording(const AudioFixtureFiles& files) {
  const std::string minute = files.make(
      "minute.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -ac 2 -c:a aac -aac_coder fast");
  {
    // The inner block closes the list, and so writes it out, before ffmpeg reads it.
    std::ofstream list(files.path("list.txt"));
    for (int i = 0; i < 60; ++i) list << "file '" << minute << "'\n";
  }
  return files.make("hour.m4a", "-f concat -safe 0 -i '" + files.path("list.txt") + "' -c copy");
}

std::string runTestInChild(const std::string& testName, const std::vector<std::string>& environment) {
  // A copy, because the spawn call takes pointers to writable characters. It must outlive the
  // call, as childEnvironment only points into it.
  std::vector<std::string> added = environment;
  std::vector<char*> childEnvironment;
  for (char** variable = environ; *variable != nullptr; ++variable) childEnvironment.push_back(*variable);
  for (std::string& variable : added) childEnvironment.push_back(variable.data());
  childEnvironment.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + testName;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, childEnvironment.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself.
  if (spawned != 0) return "the child could not start (error " + std::to_string(spawned) + ")";
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "the child could not be awaited";
  // The exit status means something only after a normal exit, so a child ended by a signal also
  // counts as failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return "";
}

bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::int64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::int64_t kilobytes = 0;
      status >> kilobytes;
      // The kernel reports kB, so 2048 becomes 2,097,152 bytes.
      return kilobytes * 1024;
    }
    // Skips the rest of the line, so the next read starts at a key.
    std::string rest;
    std::getline(status, rest);
  }
  return -1;
}

}  // namespace lomarind::testing
