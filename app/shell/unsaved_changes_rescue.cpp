#include "app/shell/unsaved_changes_rescue.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/file_error.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/file_io.h"
#include "core/unique_fd.h"

namespace korvello {

namespace {

const Logger& rescueLogger() {
  static const Logger log("com.korvello.UI", "UnsavedChanges");
  return log;
}

}  // namespace

std::string unsavedChangesDocument(const std::vector<UnsavedChange>& changes, std::string_view stamp) {
  std::string document = "# Unsaved changes, " + std::string(stamp) + "\n";
  for (const UnsavedChange& change : changes) {
    document += "\n## " + change.heading + "\n\n" + change.text;
    if (change.text.empty() || change.text.back() != '\n') document += '\n';
  }
  return document;
}

std::vector<std::string> unsavedChangesPlaces(const std::string& dataRoot, std::string_view stamp) {
  std::vector<std::string> places;
  if (dataRoot.empty()) return places;
  const FileURL root = FileURL::directory(dataRoot);
  places.push_back(root.appending("Unsaved Changes", true).appending(std::string(stamp) + ".md", false).fileSystemPath());
  const FileURL parent = root.deletingLastPathComponent();
  if (!parent.fileSystemPath().empty() && parent.fileSystemPath() != dataRoot) {
    places.push_back(
        parent.appending(root.lastPathComponent() + " unsaved changes " + std::string(stamp) + ".md", false)
            .fileSystemPath());
  }
  return places;
}

std::optional<std::string> keepUnsavedChanges(const std::string& dataRoot, const std::vector<UnsavedChange>& changes,
                                              std::string_view stamp) {
  const std::string document = unsavedChangesDocument(changes, stamp);
  for (const std::string& place : unsavedChangesPlaces(dataRoot, stamp)) {
    bool created = false;
    try {
      const std::string directory = parentPath(place);
      createDirectories(directory, 0700);
      UniqueFd fd = openFile(place, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      created = true;
      writeAll(fd.get(), document, place);
      fsyncFd(fd.get(), place);
      fd.close(place);
      fsyncPath(directory);
      return place;
    } catch (const FileError& error) {
      rescueLogger().error("Could not keep the unsaved changes in {}: {}", place, error.what());
      // A half-written copy would pass for the changes.
      if (created) ::unlink(place.c_str());
    }
  }
  return std::nullopt;
}

std::vector<std::string> keptUnsavedChanges(const std::string& dataRoot) {
  std::vector<std::pair<std::string, std::string>> found;  // stamp, path
  if (dataRoot.empty()) return {};
  const auto scan = [&](const FileURL& directory, const std::string& prefix) {
    DIR* listing = ::opendir(directory.fileSystemPath().c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() <= prefix.size() + 3 || !name.starts_with(prefix) || !name.ends_with(".md")) continue;
      found.emplace_back(name.substr(prefix.size()), directory.appending(name, false).fileSystemPath());
    }
    ::closedir(listing);
  };
  const FileURL root = FileURL::directory(dataRoot);
  scan(root.appending("Unsaved Changes", true), "");
  const FileURL parent = root.deletingLastPathComponent();
  if (!parent.fileSystemPath().empty() && parent.fileSystemPath() != dataRoot) {
    scan(parent, root.lastPathComponent() + " unsaved changes ");
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [stamp, path] : found) paths.push_back(std::move(path));
  return paths;
}

}  // namespace korvello
