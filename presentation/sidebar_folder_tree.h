// What the library sidebar shows, without widgets: the records grouped by
// their folder, the folder tree with each folder's display path and depth,
// the flat list of move destinations (depth first) and, for each folder, the
// folders it may not be moved into. Rebuilt from the window's records (newest
// first) and folders (by sort index) whenever either changes; nothing here is
// stored.
//
// An inconsistent folder list (a duplicate identity, a missing parent, a
// cycle) makes the presentation fail. `SidebarLibrary` then keeps every
// record listed, the filed ones among the unfiled, says so through
// `folderTreeError`, and offers no folder destinations.
//
// Main actor only: it reads model objects of the main context.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/uuid.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

struct SidebarRecordGroups {
  // Groups in the order of `records`. With `foldersAreConsistent` false every
  // record counts as unfiled.
  explicit SidebarRecordGroups(const std::vector<std::shared_ptr<Record>>& records, bool foldersAreConsistent = true);

  // The identities of the rows at `offsets` of one row list (the unfiled
  // rows without a folder), in ascending offset order; offsets past the end
  // are skipped.
  std::vector<Uuid> recordIDs(const std::set<std::size_t>& offsets, const std::optional<Uuid>& folderID) const;
  const std::vector<std::shared_ptr<Record>>& records(const std::optional<Uuid>& folderID) const;

  std::vector<std::shared_ptr<Record>> unfiledRecords;
  std::unordered_map<Uuid, std::vector<std::shared_ptr<Record>>> recordsByFolderID;
};

struct SidebarFolderDestination {
  std::shared_ptr<RecordFolder> folder;
  // Ancestors' names from the top down, then the folder's, joined by " / ".
  std::string path;
  // Number of ancestors.
  int depth = 0;

  // `depth` em spaces, then the folder's name: nesting shown as indentation.
  std::string menuTitle() const;
};

struct SidebarFolderNode {
  SidebarFolderDestination destination;
  std::vector<SidebarFolderNode> children;
};

struct SidebarFolderPresentation {
  // Fails with the tree's error when the folders are not one tree.
  static std::expected<SidebarFolderPresentation, RecordFolderTreeError> make(
      const std::vector<std::shared_ptr<RecordFolder>>& folders);

  std::vector<SidebarFolderNode> roots;
  // Every folder once, depth-first pre-order.
  std::vector<SidebarFolderDestination> destinations;
  // Each folder's own identity and every one below it.
  std::unordered_map<Uuid, std::set<Uuid>> branchIDsByFolderID;
};

// The sidebar's derived values of one rebuild.
struct SidebarLibrary {
  SidebarLibrary(const std::vector<std::shared_ptr<Record>>& records,
                 const std::vector<std::shared_ptr<RecordFolder>>& folders);

  // Present when the folders are inconsistent: the tree's error text.
  // (Declared first: the presentation's construction fills it.)
  std::optional<std::string> folderTreeError;
  std::optional<SidebarFolderPresentation> presentation;
  SidebarRecordGroups groups;

  // The move destinations every row offers: none while the tree is broken.
  const std::vector<SidebarFolderDestination>& destinations() const;
  // A folder's branch (itself and below); empty for an unknown folder.
  const std::set<Uuid>& branchIDs(const Uuid& folderID) const;
};

}  // namespace korvello
