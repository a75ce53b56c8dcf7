// `RecordFolderTree`: the validated index of all folders of the library
// (unique identities, existing parents, no cycles), with children in display
// order (`sortIndex`, then the upper-case text of their identities, so that
// gaps and duplicates left by older versions still give one stable order),
// descendants, ancestors and the path down to a folder. Rebuilt from the store whenever the folders
// may have changed; never stored.
//
// Thread rule: holds folder objects, so it is built and used on the actor of
// their model context (the main actor).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/uuid.h"
#include "records/record_folder.h"

namespace korvello {

class RecordFolderTreeError : public Error {
public:
  enum class Case { duplicateID = 0, missingParent = 1, cycle = 2, folderNotFound = 3 };

  static RecordFolderTreeError duplicateID(const Uuid& id) { return {Case::duplicateID, id, std::nullopt}; }
  // The folder and the parent it names.
  static RecordFolderTreeError missingParent(const Uuid& folder, const Uuid& parent) {
    return {Case::missingParent, folder, parent};
  }
  static RecordFolderTreeError cycle(const Uuid& id) { return {Case::cycle, id, std::nullopt}; }
  static RecordFolderTreeError folderNotFound(const Uuid& id) { return {Case::folderNotFound, id, std::nullopt}; }

  Case errorCase() const { return case_; }
  const Uuid& id() const { return id_; }
  const std::optional<Uuid>& parentID() const { return parentID_; }

  friend bool operator==(const RecordFolderTreeError& a, const RecordFolderTreeError& b) {
    return a.case_ == b.case_ && a.id_ == b.id_ && a.parentID_ == b.parentID_;
  }

private:
  RecordFolderTreeError(Case errorCase, const Uuid& id, std::optional<Uuid> parentID);
  Case case_;
  Uuid id_;
  std::optional<Uuid> parentID_;
};

class RecordFolderTree {
public:
  // Validates and indexes the folders (any order). Throws
  // `RecordFolderTreeError`: `duplicateID`, then `missingParent`, then `cycle`.
  explicit RecordFolderTree(const std::vector<std::shared_ptr<RecordFolder>>& folders);

  std::unordered_map<Uuid, std::shared_ptr<RecordFolder>> foldersByID;
  // Absent key: the top level. Each list is in display order; a folder
  // without children has no entry.
  std::map<std::optional<Uuid>, std::vector<Uuid>> childrenByParentID;

  // The child folders in display order (absent: the top level).
  std::vector<std::shared_ptr<RecordFolder>> children(const std::optional<Uuid>& parentID) const;
  // The folder itself, then every folder below it, depth first.
  std::vector<Uuid> descendantIDs(const Uuid& id) const;
  // Top-level ancestor first, parent last; empty for a top-level folder.
  std::vector<Uuid> ancestorIDs(const Uuid& id) const;
  // The folders from the top-level ancestor down to the folder itself.
  std::vector<std::shared_ptr<RecordFolder>> folderPath(const Uuid& id) const;
};

}  // namespace korvello
