// Other running processes and the processor count, read from `/proc` and
// `sched_getaffinity`.
//
// A process is listed only when its executable can be read, which limits the
// list to the user's own processes. Stateless functions; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvello {

struct RunningProcess {
  pid_t pid = 0;
  // The executable's path; a binary replaced since the process started keeps
  // its old path (the kernel's " (deleted)" mark is removed).
  std::string executablePath;
  // A process that has ended but is still listed (a zombie).
  bool isTerminated = false;

  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// Every process under `procRoot` whose executable link can be read. Throws
// `FileError` when `procRoot` cannot be listed.
std::vector<RunningProcess> runningProcesses(const std::string& procRoot = "/proc");

// True when process `pid` holds an advisory lock (flock, fcntl or
// open-file-description) through a descriptor it opened at `path`. A file
// deleted since it was opened still counts: the lock outlives the name.
// False when the process's descriptors cannot be read.
bool holdsFileLock(pid_t pid, const std::string& path, const std::string& procRoot = "/proc");

// When process `pid` started, in clock ticks since the system booted (the
// 22nd field of /proc/<pid>/stat); none when there is no such process or its
// stat cannot be read. Together with the pid it names one process: a pid
// taken again belongs to a process that started later.
std::optional<std::uint64_t> processStartTicks(pid_t pid, const std::string& procRoot = "/proc");

// The path of the running program's executable; empty when it cannot be read.
std::string currentExecutablePath();

// The processors this process may run on, at least 1.
int activeProcessorCount();

}  // namespace korvello
