/*
 * Writes unsaved changes into one Markdown document on disk and later lists the documents kept
 * that way. Saving tries the places in order, first a folder inside the data root and then a file
 * beside it, and stops at the first copy that is written and synchronized. Listing looks in the
 * same two places, so both sides must agree on the names.
 */
#include "app/shell/unsaved_changes_rescue.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_url.h"
#include "core/log.h"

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
    // The empty test comes first because `back()` on an empty string is undefined. Text "abc"
    // gains a newline, while "abc\n" stays as it is.
    if (change.text.empty() || change.text.back() != '\n') document += '\n';
  }
  return document;
}

std::vector<std::string> unsavedChangesPlaces(const std::string& dataRoot, std::string_view stamp) {
  std::vector<std::string> places;
  if (dataRoot.empty()) return places;
  const FileURL root = FileURL::directory(dataRoot);
  places.push_back(root.appending("Unsaved Changes", true).appending(std::string(stamp) + ".md", false).fileSystemPath());
  // With root `/home/u/data` and stamp `S`, the second place is `/home/u/data unsaved changes
  // S.md`, which can still work when the root itself cannot be written.
  const FileURL parent = root.deletingLastPathComponent();
  if (!parent.fileSystemPath().empty() && parent.fileSystemPath() != dataRoot) {
    places.push_back(
        parent.appending(root.lastPathComponent() + " unsaved changes " + std::string(stamp) + ".md", false)
            .fileSystemPath());
  }
  return places;
}

std::optional<std::string> keepUnsavedChanges(DurableFileSystem& fileSystem, const std::string& dataRoot,
                                              const std::vector<UnsavedChange>& changes, std::string_view stamp) {
  const std::string document = unsavedChangesDocument(changes, stamp);
  for (const std::string& place : unsavedChangesPlaces(dataRoot, stamp)) {
    const FileURL file = FileURL::file(place);
    bool created = false;
    try {
      const FileURL directory = file.deletingLastPathComponent();
      // A folder made here is only found again once its parent's entry is durable too.
      std::vector<FileURL> made;
      // Collects the missing folders, deepest first. This has to run before `createDirectories`,
      // after which none would be missing.
      for (FileURL level = directory; !fileSystem.status(level); level = level.deletingLastPathComponent()) {
        made.push_back(level);
      }
      createDirectories(fileSystem, directory, 0700);
      std::unique_ptr<WritableFile> out = fileSystem.createFile(file, 0600);
      // Set once the file exists through this call, so a failed creation never leads to removing a
      // file made by something else.
      created = true;
      out->write(std::as_bytes(std::span(document.data(), document.size())));
      out->close();
      fileSystem.synchronizeFile(file);
      fileSystem.synchronizeDirectory(directory);
      for (const FileURL& level : made) fileSystem.synchronizeDirectory(level.deletingLastPathComponent());
      return place;
    } catch (const FileError& error) {
      rescueLogger().error("Could not keep the unsaved changes in {}: {}", place, error.what());
      // A half-written copy would pass for the changes.
      if (created) {
        try {
          // A failed removal is ignored so that the next place still gets its turn.
          fileSystem.removeFile(file);
        } catch (const FileError&) {
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> keptUnsavedChanges(DurableFileSystem& fileSystem, const std::string& dataRoot) {
  std::vector<std::pair<std::string, std::string>> found;  // stamp, path
  if (dataRoot.empty()) return {};
  const auto scan = [&](const FileURL& directory, const std::string& prefix) {
    std::vector<std::string> names;
    try {
      // A folder that cannot be listed, such as one never created, counts as holding nothing.
      names = fileSystem.directoryEntries(directory);
    } catch (const FileError&) {
      return;
    }
    for (const std::string& name : names) {
      // The length test demands at least one character between prefix and ".md", so a bare ".md"
      // is skipped.
      if (name.size() <= prefix.size() + 3 || !name.starts_with(prefix) || !name.ends_with(".md")) continue;
      // Dropping the prefix lets files from both places sort together by stamp.
      found.emplace_back(name.substr(prefix.size()), directory.appending(name, false).fileSystemPath());
    }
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
