/*
 * Starts the host as a child process, waits for its end and reduces the outcome to one number.
 */
#include "records/testing/record_directory_crash_host_run.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace korvello::testing {

int runRecordDirectoryCrashHost(const std::string& host, const TemporaryRecordLibrary& library, long stopAt,
                                const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {host, library.root(), library.trashDirectory(), std::to_string(stopAt)};
  arguments.insert(arguments.end(), command.begin(), command.end());
  // These pointers lead into the strings of `arguments`, so that vector must stay unchanged until
  // the spawn; the null pointer added last marks the end of the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace korvello::testing
