/*
 * Builds the sidebar's data in two independent passes, one over folders and one over records, and
 * joins them in SidebarLibrary. The folder pass walks a RecordFolderTree once, filling the nested
 * nodes and the flat destination list together, then collects each folder's branch. Its success or
 * failure decides whether the record pass groups by folder or treats everything as unfiled.
 * Lookups return references, with static empty containers for the cases that have nothing to
 * return.
 */
#include "presentation/sidebar_folder_tree.h"

namespace korvello {

namespace {

const std::vector<std::shared_ptr<Record>>& noRecords() {
  static const std::vector<std::shared_ptr<Record>> empty;
  return empty;
}

// Here names holds the ancestors' names, so its size is the child's depth: C under A arrives with
// {"A"} and gets the path "A / C" and depth 1. Each child extends its own copy, which keeps
// siblings out of each other's paths.
void buildChildren(const RecordFolderTree& tree, const std::optional<Uuid>& parentID,
                   const std::vector<std::string>& names, SidebarFolderPresentation& presentation,
                   std::vector<SidebarFolderNode>& into) {
  for (const auto& child : tree.children(parentID)) {
    std::vector<std::string> childNames = names;
    childNames.push_back(child->name());
    std::string path;
    for (std::size_t i = 0; i < childNames.size(); ++i) path += (i == 0 ? "" : " / ") + childNames[i];
    SidebarFolderNode node{SidebarFolderDestination{child, std::move(path), static_cast<int>(names.size())}, {}};
    // A folder is listed before its subfolders.
    presentation.destinations.push_back(node.destination);
    buildChildren(tree, child->id(), childNames, presentation, node.children);
    // The node is moved into its parent's list only after the recursion has filled its children.
    into.push_back(std::move(node));
  }
}

}  // namespace

SidebarRecordGroups::SidebarRecordGroups(const std::vector<std::shared_ptr<Record>>& records,
                                         bool foldersAreConsistent) {
  for (const auto& record : records) {
    std::shared_ptr<RecordFolder> folder = foldersAreConsistent ? record->folder() : nullptr;
    if (!folder) {
      unfiledRecords.push_back(record);
    } else {
      recordsByFolderID[folder->id()].push_back(record);
    }
  }
}

const std::vector<std::shared_ptr<Record>>& SidebarRecordGroups::records(const std::optional<Uuid>& folderID) const {
  if (!folderID) return unfiledRecords;
  auto it = recordsByFolderID.find(*folderID);
  // An unknown folder and one without records look the same here: both give the empty list. An
  // absent folderID is different and selects the unfiled rows.
  return it == recordsByFolderID.end() ? noRecords() : it->second;
}

std::vector<Uuid> SidebarRecordGroups::recordIDs(const std::set<std::size_t>& offsets,
                                                 const std::optional<Uuid>& folderID) const {
  const auto& list = records(folderID);
  std::vector<Uuid> ids;
  for (std::size_t offset : offsets) {
    if (offset < list.size()) ids.push_back(list[offset]->id());
  }
  return ids;
}

std::string SidebarFolderDestination::menuTitle() const {
  std::string title;
  for (int i = 0; i < depth; ++i) title += "\u2003";
  return title + folder->name();
}

std::expected<SidebarFolderPresentation, RecordFolderTreeError> SidebarFolderPresentation::make(
    const std::vector<std::shared_ptr<RecordFolder>>& folders) {
  try {
    // A RecordFolderTreeError thrown while building or walking the tree becomes the unexpected
    // result; other exceptions pass through to the caller.
    RecordFolderTree tree(folders);
    SidebarFolderPresentation presentation;
    buildChildren(tree, std::nullopt, {}, presentation, presentation.roots);
    for (const auto& folder : folders) {
      auto ids = tree.descendantIDs(folder->id());
      presentation.branchIDsByFolderID[folder->id()] = std::set<Uuid>(ids.begin(), ids.end());
    }
    return presentation;
  } catch (const RecordFolderTreeError& error) {
    return std::unexpected(error);
  }
}

namespace {

std::optional<SidebarFolderPresentation> presentationOf(const std::vector<std::shared_ptr<RecordFolder>>& folders,
                                                        std::optional<std::string>& error) {
  auto made = SidebarFolderPresentation::make(folders);
  if (made) return std::move(*made);
  error = made.error().what();
  return std::nullopt;
}

}  // namespace

// Members are initialised in declaration order, whatever the order written here. The groups read
// presentation.has_value(), so presentation must stay declared before groups, or the flag would be
// read from an object not yet constructed.
SidebarLibrary::SidebarLibrary(const std::vector<std::shared_ptr<Record>>& records,
                               const std::vector<std::shared_ptr<RecordFolder>>& folders)
    : presentation(presentationOf(folders, folderTreeError)), groups(records, presentation.has_value()) {}

const std::vector<SidebarFolderDestination>& SidebarLibrary::destinations() const {
  static const std::vector<SidebarFolderDestination> none;
  return presentation ? presentation->destinations : none;
}

const std::set<Uuid>& SidebarLibrary::branchIDs(const Uuid& folderID) const {
  static const std::set<Uuid> none;
  if (!presentation) return none;
  auto it = presentation->branchIDsByFolderID.find(folderID);
  return it == presentation->branchIDsByFolderID.end() ? none : it->second;
}

}  // namespace korvello
