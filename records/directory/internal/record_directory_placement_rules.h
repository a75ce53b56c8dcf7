// `RecordDirectoryPlacementRules`: where the directories of records and
// folders may lie. Every one lies below "records", one level per folder, with
// a name the coordinator itself could have chosen, and never in a service
// directory; a path is judged lexically first and only then looked up, level
// by level, without following a symbolic link (one below "records" could lead
// out of the library).
//
// Errors: `invalidPlacement` for a place that breaks a rule,
// `inconsistentJournal` for a level that is missing or not a directory where
// one must exist (`DurableDirectoryOperations::requireDirectory`), a POSIX
// error when a lookup fails.
//
// Thread rule: the caller's thread (the coordinator's main actor); immutable.
// Ownership rule: the durable operations must outlive it; the coordinator
// owns it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_url.h"
#include "core/reserved_names.h"
#include "core/uuid.h"

namespace korvello {

class DurableDirectoryOperations;
class RecordFolderTree;

class RecordDirectoryPlacementRules {
public:
  // The record directory's sub-directory of segmented-capture segments.
  static constexpr std::string_view segmentsDirectoryName = reserved_names::segmentedCaptureSegments;

  // `recordsDirectory` is standardized; it is held as a directory URL.
  RecordDirectoryPlacementRules(FileURL recordsDirectory, const DurableDirectoryOperations& operations);

  const FileURL& recordsDirectory() const { return recordsDirectory_; }

  // Absolute, not "/", no empty, "." or ".." component.
  static bool isCanonicalAbsolutePath(std::string_view path);
  // Non-empty, not "." or "..", no forbidden name character, not a reserved
  // service name in any letter case.
  static bool isValidDirectoryComponent(std::string_view component);
  // A place strictly below "records" with valid components, judged from the
  // path alone: the standardized path, else none.
  std::optional<std::string> lexicalRecordsSubdirectory(const std::string& path) const;
  bool isRecordsDirectoryOrDescendant(const std::string& path) const;
  // Every level a real directory: the standardized path.
  FileURL validatedExistingDirectory(const FileURL& directory) const;
  // Every level that exists is a real directory; a missing level is
  // `invalidPlacement` unless `allowingMissing`.
  void validatePlacement(const std::string& path, bool allowingMissing) const;
  // The existing directory of a stored folder.
  FileURL folderDirectory(const Uuid& folderID, const RecordFolderTree& tree) const;
  // The directory of a folder in a snapshot of the tree; nothing looked up.
  FileURL journaledFolderDirectory(const Uuid& folderID, const std::set<Uuid>& folderIDs,
                                   const std::map<Uuid, std::optional<Uuid>>& parents,
                                   const std::map<Uuid, std::string>& names) const;
  // A record directory lying directly in "records" (no folder) or directly in
  // an existing valid directory below it (a folder).
  bool placementMatchesFolder(const FileURL& recordDirectory, const std::optional<Uuid>& folderID) const;

private:
  std::optional<std::vector<std::string>> relativeComponents(const std::string& standardized) const;

  const FileURL recordsDirectory_;
  const DurableDirectoryOperations& operations_;
};

}  // namespace korvello
