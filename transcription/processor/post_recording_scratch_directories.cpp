#include "transcription/processor/post_recording_scratch_directories.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/file_url.h"
#include "platform/process/running_processes.h"

namespace korvello {

namespace {

constexpr std::string_view kPrefix = "korvello-post-recording-";

struct Owner {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

// Reads a decimal number up to `separator`, consuming both.
template <class Number>
std::optional<Number> takeNumber(std::string_view& text, char separator) {
  const std::size_t end = text.find(separator);
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  Number value{};
  auto [last, error] = std::from_chars(text.data(), text.data() + end, value);
  if (error != std::errc() || last != text.data() + end) return std::nullopt;
  text.remove_prefix(end + 1);
  return value;
}

bool isTemplateCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The owner a job directory's name records: "<prefix><pid>-<start>-" and the
// six characters mkdtemp chose.
std::optional<Owner> ownerOf(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  std::optional<pid_t> pid = takeNumber<pid_t>(name, '-');
  if (!pid || *pid <= 0) return std::nullopt;
  std::optional<std::uint64_t> start = takeNumber<std::uint64_t>(name, '-');
  if (!start) return std::nullopt;
  if (name.size() != 6) return std::nullopt;
  for (char c : name) {
    if (!isTemplateCharacter(c)) return std::nullopt;
  }
  return Owner{*pid, *start};
}

}  // namespace

std::string postRecordingScratchDirectoryTemplate() {
  const pid_t pid = ::getpid();
  const std::optional<std::uint64_t> start = processStartTicks(pid);
  if (!start) return std::string(kPrefix) + "XXXXXX";
  return fmt::format("{}{}-{}-XXXXXX", kPrefix, pid, *start);
}

std::size_t sweepAbandonedPostRecordingScratchDirectories(DurableFileSystem& fileSystem,
                                                          const std::string& temporaryDirectory, uid_t user,
                                                          const std::string& procRoot) {
  std::vector<std::string> names;
  try {
    names = fileSystem.directoryEntries(FileURL::directory(temporaryDirectory));
  } catch (...) {
    return 0;
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const std::optional<Owner> owner = ownerOf(name);
    if (!owner) continue;
    const FileURL entry = FileURL::directory(temporaryDirectory).appending(name, true);
    // lstat: a link is not followed, whoever planted it. Only a private
    // directory is walked: in one that others may write to, they could
    // swap a link in while the removal descends.
    std::optional<FileStatus> status;
    try {
      status = fileSystem.status(entry);
    } catch (...) {
      continue;
    }
    if (!status || status->type != FileStatus::Type::directory || status->ownerID != user ||
        (status->permissions & 0077) != 0) {
      continue;
    }
    // A pid taken again names a process that started later.
    if (processStartTicks(owner->pid, procRoot) == owner->start) continue;
    try {
      fileSystem.removeItem(entry);
      ++removed;
    } catch (...) {
      // Left for the next launch, or for the system's cleaner.
    }
  }
  return removed;
}

}  // namespace korvello
