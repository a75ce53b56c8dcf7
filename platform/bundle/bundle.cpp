/*
 * Answers lookups of build-time values and finds resource files from where the running code sits
 * on disk. An executable's path, or an address searched for among the loader's mapped segments,
 * becomes a resources folder through one shared path rule. The main bundle is put together once
 * from the build constants and that folder. Later lookups only read the stored map and directory,
 * and leaving out the outside services works on a copy, so a bundle keeps its contents once built.
 */
#include "platform/bundle/bundle.h"

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "core/file_path.h"
#include "core/file_system.h"
#include "platform/bundle/bundle_build_values.h"

namespace korvello {
namespace {

// The running program's executable, as the kernel knows it: neither the
// working directory nor argv[0] can misplace it.
std::string ownExecutablePath() {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error and adds no terminator. A result that fills all
  // 4096 bytes may be cut, so it counts as unknown, while 4095 bytes are accepted.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(length));
  // A program rebuilt while it runs keeps its old place.
  constexpr std::string_view kDeletedMark = " (deleted)";
  if (buffer.ends_with(kDeletedMark)) buffer.resize(buffer.size() - kDeletedMark.size());
  return buffer;
}

}  // namespace

Bundle::Bundle(std::optional<std::string> identifier, std::map<std::string, BundleInfoValue, std::less<>> info,
               std::string resourcesDirectory)
    : identifier_(std::move(identifier)), info_(std::move(info)), resourcesDirectory_(std::move(resourcesDirectory)) {}

const Bundle& Bundle::main() {
  // A function-local static is built on the first call, once even when threads race, so the
  // returned reference stays good while the program runs.
  static const Bundle bundle = [] {
    namespace values = bundle_build_values;
    // Only the format version is stored as a number. The build number stays text, so infoInteger
    // gives nullopt for it.
    std::map<std::string, BundleInfoValue, std::less<>> info{
        {"KorvelloDataFormatVersion", static_cast<std::int64_t>(values::kDataFormatVersion)},
        {"KorvelloBuildConfiguration", std::string(values::kBuildConfiguration)},
        {"KorvelloBuildNumber", std::string(values::kBundleVersion)},
        {"KorvelloVersion", std::string(values::kBundleShortVersionString)},
    };
    // Empty values are keys the build did not provide.
    if (*values::kSourceRevision != '\0') info.emplace("KorvelloSourceRevision", std::string(values::kSourceRevision));
    if (*values::kSummaryServiceOrigin != '\0') {
      info.emplace("SummaryServiceOrigin", std::string(values::kSummaryServiceOrigin));
    }
    if (*values::kFeedbackServiceHost != '\0') {
      info.emplace("FeedbackServiceHost", std::string(values::kFeedbackServiceHost));
    }
    if (*values::kUpdateFeedURL != '\0') info.emplace("UpdateFeedURL", std::string(values::kUpdateFeedURL));
    if (*values::kProductEventsHost != '\0') {
      info.emplace("ProductEventsHost", std::string(values::kProductEventsHost));
    }
    if (*values::kMediaRuntimeFFmpegPath != '\0') {
      info.emplace("MediaRuntimeFFmpegPath", std::string(values::kMediaRuntimeFFmpegPath));
    }
    if (*values::kMediaRuntimeFFprobePath != '\0') {
      info.emplace("MediaRuntimeFFprobePath", std::string(values::kMediaRuntimeFFprobePath));
    }
    return Bundle(std::string(kApplicationIdentifier), std::move(info),
                  resourcesDirectoryOfExecutable(ownExecutablePath()));
  }();
  return bundle;
}

std::string Bundle::resourcesDirectoryOfExecutable(std::string_view executablePath) {
  if (executablePath.empty()) return {};
  // For "/opt/korvello/bin/korvello" the parent is "/opt/korvello/bin"; standardizing then folds
  // away the climb out of bin, leaving "/opt/korvello/share/korvello/resources".
  return standardizedPath(joinPath(parentPath(executablePath), bundle_build_values::kResourcesRelativeToExecutables));
}

std::string Bundle::executableDirectory() {
  const std::string executable = ownExecutablePath();
  return executable.empty() ? std::string() : parentPath(executable);
}

std::string Bundle::resourcesDirectoryOfCode(const void* address) {
  // The callback below captures nothing, as a C function pointer requires, so its input and its
  // results travel through this struct.
  struct Search {
    std::uintptr_t address = 0;
    bool found = false;
    bool mainProgram = false;
    std::string file;
  } search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto& wanted = *static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          // Segment addresses are relative to where the loader placed the file, so the load offset
          // is added. The range excludes its end: a start of 0x7000 with size 0x200 holds 0x71ff
          // but not 0x7200.
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type != PT_LOAD || wanted.address < start || wanted.address >= start + segment.p_memsz) {
            continue;
          }
          wanted.found = true;
          // The loader lists the main program first and without a name.
          wanted.mainProgram = info->dlpi_name == nullptr || *info->dlpi_name == '\0';
          if (!wanted.mainProgram) wanted.file = info->dlpi_name;
          // A nonzero return ends the walk, so later files cannot overwrite the match.
          return 1;
        }
        return 0;
      },
      &search);
  if (!search.found) return {};
  // The main program has no name in the loader's list, so its path comes from the kernel; if that
  // fails, the result is empty too.
  return resourcesDirectoryOfExecutable(search.mainProgram ? ownExecutablePath() : search.file);
}

Bundle Bundle::withoutOutsideServices() const {
  Bundle copy = *this;
  for (std::string_view key : kOutsideServiceKeys) {
    // The map's std::less<> lets find take a string_view without building a string. Checking the
    // iterator first makes an absent key harmless, as erasing end() is undefined.
    if (auto it = copy.info_.find(key); it != copy.info_.end()) copy.info_.erase(it);
  }
  return copy;
}

std::optional<BundleInfoValue> Bundle::infoValue(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  // get_if gives null for the other alternative, so nothing is converted: a stored number 7 is not
  // returned as "7".
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> Bundle::infoInteger(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  if (const auto* number = std::get_if<std::int64_t>(&it->second)) return *number;
  return std::nullopt;
}

std::optional<std::string> Bundle::resourcePath(std::string_view name, std::string_view extension) const {
  // Resource names are the application's own constants; a separator would
  // leave the resources directory.
  if (name.empty() || name.find('/') != std::string_view::npos || extension.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string path = resourcesDirectory_ + "/" + std::string(name);
  // An empty extension adds no dot, so a resource may be named without one.
  if (!extension.empty()) path += "." + std::string(extension);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder of the
  // same name is refused.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

}  // namespace korvello
