/*
 * Builds the folder index in one constructor and answers navigation queries from it. Construction
 * first proves that identities are unique, parents exist and each chain of parents ends at the top
 * level, then groups the folders by parent and sorts each group. Queries going down read the child
 * lists made at that time, while queries going up read `parentID()` from the folder objects at the
 * time of the call. A folder changed after the build can therefore make the two disagree, so the
 * upward walk carries its own checks.
 */
#include "records/folders/record_folder_tree.h"

#include <algorithm>
#include <unordered_set>


namespace korvello {

namespace {
const char* caseName(RecordFolderTreeError::Case c) {
  switch (c) {
    case RecordFolderTreeError::Case::duplicateID: return "duplicateID";
    case RecordFolderTreeError::Case::missingParent: return "missingParent";
    case RecordFolderTreeError::Case::cycle: return "cycle";
    case RecordFolderTreeError::Case::folderNotFound: return "folderNotFound";
  }
  // Reached only by a value outside the four enumerators.
  return "?";
}
}  // namespace

// The base is initialized before the members, so the message is put together from the parameters.
// A missing parent reads "missingParent <id> parent <parent id>".
RecordFolderTreeError::RecordFolderTreeError(Case errorCase, const Uuid& id, std::optional<Uuid> parentID)
    : Error("RecordFolderTreeError", static_cast<int>(errorCase),
            std::string(caseName(errorCase)) + " " + id.uuidString() +
                (parentID ? " parent " + parentID->uuidString() : std::string())),
      case_(errorCase),
      id_(id),
      parentID_(parentID) {}

RecordFolderTree::RecordFolderTree(const std::vector<std::shared_ptr<RecordFolder>>& folders) {
  foldersByID.reserve(folders.size());
  for (const auto& folder : folders) {
    // `emplace` leaves an existing entry alone and reports false, which is how a repeated identity
    // shows.
    if (!foldersByID.emplace(folder->id(), folder).second) throw RecordFolderTreeError::duplicateID(folder->id());
  }
  // A separate pass, since a child may stand before its parent in the list. It also guarantees
  // that `at` in the walk below finds each parent.
  for (const auto& folder : folders) {
    auto parent = folder->parentID();
    if (parent && !foldersByID.contains(*parent)) throw RecordFolderTreeError::missingParent(folder->id(), *parent);
  }
  // Each folder's walk up stops at a folder known to reach the top level;
  // meeting a folder of the walk itself is a cycle.
  std::unordered_set<Uuid> leadsToTop;
  leadsToTop.reserve(folders.size());
  std::vector<Uuid> walk;
  for (const auto& folder : folders) {
    if (leadsToTop.contains(folder->id())) continue;
    walk.clear();
    std::optional<Uuid> current = folder->id();
    while (current) {
      if (leadsToTop.contains(*current)) break;
      // The folder reported is the first one met twice, not always the start: with 5 under 6, 6
      // under 7 and 7 under 6, a walk from 5 reports 6.
      if (std::find(walk.begin(), walk.end(), *current) != walk.end()) throw RecordFolderTreeError::cycle(*current);
      walk.push_back(*current);
      current = foldersByID.at(*current)->parentID();
    }
    // The walk ended at the top or at a folder known to lead there, so all of it does. After a
    // walk 5, 4, 2, 1 the later starts from 4, 2 and 1 are skipped.
    leadsToTop.insert(walk.begin(), walk.end());
  }
  for (const auto& folder : folders) childrenByParentID[folder->parentID()].push_back(folder->id());

  // The order the sidebar shows: the user's own order first, identities only
  // to break ties (their bytes compare as their upper-case texts do). Keys
  // are read once so the comparison stays the same during the sort.
  std::unordered_map<Uuid, std::pair<std::int64_t, Uuid>> keys;
  keys.reserve(foldersByID.size());
  for (const auto& [id, folder] : foldersByID) keys.emplace(id, std::pair(folder->sortIndex(), id));
  for (auto& [parent, children] : childrenByParentID) {
    // Identities are unique, so no two keys are equal and the unstable `std::sort` still gives one
    // result.
    std::sort(children.begin(), children.end(), [&](const Uuid& a, const Uuid& b) { return keys.at(a) < keys.at(b); });
  }
}

std::vector<std::shared_ptr<RecordFolder>> RecordFolderTree::children(const std::optional<Uuid>& parentID) const {
  std::vector<std::shared_ptr<RecordFolder>> result;
  auto it = childrenByParentID.find(parentID);
  if (it == childrenByParentID.end()) return result;
  for (const auto& id : it->second) {
    // An identity no longer in `foldersByID` is left out here, whereas `folderPath` throws for it.
    if (auto folder = foldersByID.find(id); folder != foldersByID.end()) result.push_back(folder->second);
  }
  return result;
}

std::vector<Uuid> RecordFolderTree::descendantIDs(const Uuid& id) const {
  if (!foldersByID.contains(id)) throw RecordFolderTreeError::folderNotFound(id);
  std::vector<Uuid> stack{id};
  std::unordered_set<Uuid> visited;
  std::vector<Uuid> result;
  while (!stack.empty()) {
    Uuid current = stack.back();
    stack.pop_back();
    // Each folder is listed under one parent at the build, so a second visit means the public
    // child lists were changed since.
    if (!visited.insert(current).second) throw RecordFolderTreeError::cycle(current);
    result.push_back(current);
    if (auto it = childrenByParentID.find(current); it != childrenByParentID.end()) {
      // The stack is taken from its end, so the last child comes out first: children 2 and 3 are
      // visited as 3, then 2 with all below it.
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
  }
  return result;
}

std::vector<Uuid> RecordFolderTree::ancestorIDs(const Uuid& id) const {
  auto it = foldersByID.find(id);
  if (it == foldersByID.end()) throw RecordFolderTreeError::folderNotFound(id);
  std::vector<Uuid> ancestors;
  auto parent = it->second->parentID();
  // For three folders that have come to form a ring, the list grows to four entries before the
  // size check throws.
  while (parent) {
    auto p = foldersByID.find(*parent);
    if (p == foldersByID.end()) throw RecordFolderTreeError::folderNotFound(*parent);
    // A tree built by the initializer has no cycle; folders changed since
    // could form one, which would otherwise never end.
    if (ancestors.size() > foldersByID.size()) throw RecordFolderTreeError::cycle(*parent);
    ancestors.push_back(*parent);
    parent = p->second->parentID();
  }
  // The walk collects the nearest parent first, such as 4, 2, 1, while callers get 1, 2, 4.
  std::reverse(ancestors.begin(), ancestors.end());
  return ancestors;
}

std::vector<std::shared_ptr<RecordFolder>> RecordFolderTree::folderPath(const Uuid& id) const {
  auto ids = ancestorIDs(id);
  ids.push_back(id);
  std::vector<std::shared_ptr<RecordFolder>> path;
  for (const auto& folderID : ids) {
    auto it = foldersByID.find(folderID);
    if (it == foldersByID.end()) throw RecordFolderTreeError::folderNotFound(folderID);
    path.push_back(it->second);
  }
  return path;
}

}  // namespace korvello
