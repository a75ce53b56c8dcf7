#include "platform/process/running_processes.h"


#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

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

// The state letter of /proc/<pid>/stat: the field after the parenthesised
// command name, which may itself contain spaces and parentheses.
char processState(const std::string& statPath) {
  std::ifstream in(statPath);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return '?';
  return text[close + 2];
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
