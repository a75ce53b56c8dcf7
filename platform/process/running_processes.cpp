#include "platform/process/running_processes.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "core/file_error.h"
#include "core/file_system.h"

namespace korvello {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

std::string readLink(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(length));
  if (buffer.ends_with(kDeletedMark)) buffer.resize(buffer.size() - kDeletedMark.size());
  return buffer;
}

std::string readStat(const std::string& statPath) {
  std::ifstream in(statPath);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The state letter of /proc/<pid>/stat: the field after the parenthesised
// command name, which may itself contain spaces and parentheses.
char processState(const std::string& statPath) {
  std::string text = readStat(statPath);
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return '?';
  return text[close + 2];
}

bool hasLockLine(const std::string& fdinfoPath) {
  std::ifstream in(fdinfoPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("lock:")) return true;
  }
  return false;
}

// A process in another mount namespace sees other files under the same
// names (a private home mounted over the user's, as a sandbox or a test
// gives it), so there a name says nothing of which file it holds.
bool inOwnMountNamespace(const std::string& base, const std::string& procRoot) {
  const std::string own = readLink(procRoot + "/self/ns/mnt");
  const std::string theirs = readLink(base + "/ns/mnt");
  return own.empty() || theirs.empty() || own == theirs;
}

bool sameFile(const struct stat& left, const struct stat& right) {
  return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

}  // namespace

std::vector<RunningProcess> runningProcesses(const std::string& procRoot) {
  std::vector<RunningProcess> result;
  for (const std::string& entry : directoryEntryNames(procRoot)) {
    std::string_view name = entry;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    std::string base = procRoot + "/" + std::string(name);
    std::string executable = readLink(base + "/exe");
    if (executable.empty()) continue;
    char state = processState(base + "/stat");
    result.push_back({pid, std::move(executable), state == 'Z' || state == 'X' || state == 'x'});
  }
  return result;
}

bool holdsFileLock(pid_t pid, const std::string& path, const std::string& procRoot) {
  const std::string base = procRoot + "/" + std::to_string(pid);
  std::vector<std::string> descriptors;
  try {
    descriptors = directoryEntryNames(base + "/fd");
  } catch (const FileError&) {
    return false;  // ended meanwhile, or not ours to read
  }
  // In this namespace a lock on a file since replaced at the path still
  // counts (its link reads the path, marked deleted); in another one only
  // the file now at the path does.
  const bool byName = inOwnMountNamespace(base, procRoot);
  struct stat wanted {};
  if (!byName && ::stat(path.c_str(), &wanted) != 0) return false;
  for (const std::string& fd : descriptors) {
    if (byName) {
      if (readLink(base + "/fd/" + fd) != path) continue;
    } else {
      struct stat held {};
      if (::stat((base + "/fd/" + fd).c_str(), &held) != 0 || !sameFile(held, wanted)) continue;
    }
    // The kernel lists in fdinfo the locks held through that descriptor; a
    // descriptor that is merely open (a copy that lost the race) has none.
    if (hasLockLine(base + "/fdinfo/" + fd)) return true;
  }
  return false;
}

std::optional<std::uint64_t> processStartTicks(pid_t pid, const std::string& procRoot) {
  if (pid <= 0) return std::nullopt;
  const std::string text = readStat(procRoot + "/" + std::to_string(pid) + "/stat");
  // Counted from the state, the third field, after the command name that
  // may hold spaces and parentheses of its own.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

std::string currentExecutablePath() { return readLink("/proc/self/exe"); }

int activeProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace korvello
