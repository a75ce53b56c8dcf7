// Placement rules of the record directory coordinator: every record and
// folder directory lies below "records", one level per folder, with a name the
// coordinator itself could have chosen, and never in a service directory.
#include <cerrno>

#include "core/file_path.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/directory/record_directory_coordinator_internal.h"
#include "records/record_folder.h"
#include "records/folders/record_folder_tree.h"

namespace korvello {

using namespace record_directory_internal;

// Path checks here apply this to one component at a time, so an empty piece left by a doubled or
// trailing slash is refused along with the dot entries and the reserved names.
bool RecordDirectoryCoordinator::isValidDirectoryComponent(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         !containsForbiddenNameCharacter(component) && !AppPaths::isReservedRecordsDirectoryName(component);
}

// Works on the text alone and expects a path that is already standardized. With "/L/records" as
// the records directory, "/L/records/A/B" gives A and B, while "/L/records" itself gives none.
// "/L/records2/A" gives none too, because the prefix ends in a slash.
std::optional<std::vector<std::string>> RecordDirectoryCoordinator::relativeComponents(
    const std::string& standardized) const {
  const std::string prefix = recordsDirectory_ + "/";
  if (standardized.size() <= prefix.size() || standardized.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = prefix.size();
  // The bound includes the size so that a trailing slash yields a last, empty component, which the
  // name check then refuses. For "/L/records/A/", 13 characters long, start goes from 11 to 13, an
  // empty piece is added, and 14 ends the loop.
  while (start <= standardized.size()) {
    std::size_t slash = standardized.find('/', start);
    if (slash == std::string::npos) slash = standardized.size();
    components.push_back(standardized.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

// Decides by the path's text without asking the file system, so a result does not mean that the
// directory exists. The records directory itself gives none.
std::optional<std::string> RecordDirectoryCoordinator::lexicalRecordsSubdirectory(const std::string& path) const {
  if (!isCanonicalAbsolutePath(path)) return std::nullopt;
  std::string standardized = standardizedPath(path);
  auto components = relativeComponents(standardized);
  if (!components) return std::nullopt;
  for (const std::string& component : *components) {
    if (!isValidDirectoryComponent(component)) return std::nullopt;
  }
  return standardized;
}

// The records directory has no components below itself, so it needs its own comparison. Links are
// not followed here: a caller that cares about them must also pass the resolved path, as the sweep
// for leftovers does.
bool RecordDirectoryCoordinator::isRecordsDirectoryOrDescendant(const std::string& path) const {
  std::string standardized = standardizedPath(path);
  return standardized == recordsDirectory_ || lexicalRecordsSubdirectory(standardized).has_value();
}

// Returns the standardized path only once each level below the records directory has passed as a
// directory; otherwise it throws.
std::string RecordDirectoryCoordinator::validatedExistingDirectory(const std::string& path) const {
  std::string standardized = standardizedPath(path);
  if (standardized == recordsDirectory_) {
    requireDirectory(recordsDirectory_);
    return recordsDirectory_;
  }
  auto components = relativeComponents(standardized);
  if (!components) fail(Case::invalidPlacement, standardized);
  // Every name is checked before anything is looked up.
  for (const std::string& component : *components) {
    if (!isValidDirectoryComponent(component)) fail(Case::invalidPlacement, standardized);
  }
  // Level by level with lstat: a symbolic link anywhere below "records"
  // could lead out of the library.
  std::string current = recordsDirectory_;
  for (const std::string& component : *components) {
    current = joinPath(current, component);
    requireDirectory(current);
  }
  return standardized;
}

// Like validatedExistingDirectory, but with allowingMissing the path may end in levels that are
// yet to be created. Their names must still be valid, since all names are checked before the walk.
void RecordDirectoryCoordinator::validatePlacement(const std::string& path, bool allowingMissing) const {
  std::string standardized = standardizedPath(path);
  std::optional<std::vector<std::string>> components;
  if (standardized != recordsDirectory_) {
    components = relativeComponents(standardized);
    if (!components) fail(Case::invalidPlacement, standardized);
  }
  // Needed even with allowingMissing: only levels below the records directory may be absent, never
  // that directory itself.
  requireDirectory(recordsDirectory_);
  if (!components) return;
  for (const std::string& component : *components) {
    if (!isValidDirectoryComponent(component)) fail(Case::invalidPlacement, standardized);
  }
  std::string current = recordsDirectory_;
  for (const std::string& component : *components) {
    current = joinPath(current, component);
    auto status = fileSystem_->lstat(current);
    if (status) {
      // lstat describes the entry itself, so a link fails here even when it points to a directory.
      if (!status->isDirectory()) fail(Case::invalidPlacement, current);
      continue;
    }
    // A missing level ends the walk: the deeper ones cannot exist either.
    if (status.error() == ENOENT && allowingMissing) return;
    // Reached when a level is missing but required, and also for other errors such as EACCES,
    // which do not prove that the level is absent.
    fail(Case::invalidPlacement, current);
  }
}

// Builds the path from the stored folder names, outermost folder first, and requires each level on
// disk before going one deeper.
std::string RecordDirectoryCoordinator::folderDirectory(const Uuid& folderID, const RecordFolderTree& tree) const {
  requireDirectory(recordsDirectory_);
  std::string current = recordsDirectory_;
  for (const auto& folder : tree.folderPath(folderID)) {
    std::optional<std::string> name = folder->artifactDirectoryName();
    if (!name || !isValidDirectoryComponent(*name)) {
      fail(Case::invalidPlacement, "folder " + folder->id().uuidString() + " has no valid directory name");
    }
    std::string next = standardizedPath(joinPath(current, *name));
    // A name adds exactly one level below the parent's directory.
    if (parentPath(next) != current || lastPathComponent(next) != *name) fail(Case::invalidPlacement, next);
    requireDirectory(next);
    current = next;
  }
  return current;
}

// The counterpart of folderDirectory for journaled state: it uses only the maps passed in and
// never looks at the disk, so the directory returned need not exist.
std::string RecordDirectoryCoordinator::journaledFolderDirectory(const Uuid& folderID, const std::set<Uuid>& folderIDs,
                                                                 const std::map<Uuid, std::optional<Uuid>>& parents,
                                                                 const std::map<Uuid, std::string>& names) const {
  std::set<Uuid> visited;
  std::vector<std::string> chain;
  std::optional<Uuid> current = folderID;
  while (current) {
    // A parent outside folderIDs breaks the chain. The visited set ends a cycle: with A in B and B
    // in A, the second visit to A fails instead of looping forever.
    if (!folderIDs.contains(*current) || !visited.insert(*current).second) {
      fail(Case::inconsistentJournal, "folder chain of " + folderID.uuidString());
    }
    auto name = names.find(*current);
    if (name == names.end() || !isValidDirectoryComponent(name->second)) {
      fail(Case::inconsistentJournal, "folder " + current->uuidString() + " has no valid directory name");
    }
    chain.push_back(name->second);
    auto parent = parents.find(*current);
    // A folder without an entry counts as top level, just like one whose entry holds no parent.
    current = parent == parents.end() ? std::nullopt : parent->second;
  }
  std::string directory = recordsDirectory_;
  // The chain was gathered from the folder upwards, so it is joined in reverse: C, B, A becomes
  // A/B/C below the records directory.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) directory = joinPath(directory, *it);
  return standardizedPath(directory);
}

// A record without a folder must lie directly in the records directory, one with a folder deeper,
// in an existing directory. Only the presence of folderID matters; its value is not compared.
bool RecordDirectoryCoordinator::placementMatchesFolder(const std::string& recordDirectory,
                                                        const std::optional<Uuid>& folderID) const {
  std::string parent = standardizedPath(parentPath(standardizedPath(recordDirectory)));
  if (!folderID) return parent == recordsDirectory_;
  if (parent == recordsDirectory_) return false;
  // An Error from the validation means no match; other exceptions still reach the caller.
  try {
    return validatedExistingDirectory(parent) == parent;
  } catch (const Error&) {
    return false;
  }
}

void RecordDirectoryCoordinator::createDirectory(const std::string& directory, const std::string& parent) const {
  std::string standardizedParent = standardizedPath(parent);
  std::string standardized = standardizedPath(directory);
  // Exactly one level is created, so the parent must be the direct one and already exist.
  if (parentPath(standardized) != standardizedParent) fail(Case::invalidPlacement, standardized);
  if (validatedExistingDirectory(standardizedParent) != standardizedParent) fail(Case::invalidPlacement, parent);
  // Mode 0700 gives access to the owner alone.
  int error = fileSystem_->makeDirectory(standardized, 0700);
  if (error == 0) return;
  // Whatever stands there, a directory, a file or a link, is never adopted.
  if (error == EEXIST) fail(Case::destinationOccupied, standardized);
  throwPOSIXError("mkdir", standardized, error);
}

// Appends a directory before its contents, depth first. A throw leaves the entries gathered so far
// in the vector.
void RecordDirectoryCoordinator::collectIdentities(const std::string& path, const RecordDirectoryFileStatus& status,
                                                   std::vector<Journal::Identity>& identities) const {
  // One link, socket or other special entry anywhere in the tree fails the whole collection.
  if (!status.isRegularFile() && !status.isDirectory()) fail(Case::invalidPlacement, path);
  identities.push_back(Journal::Identity{path, status.deviceID, status.fileID, status.isDirectory()});
  if (!status.isDirectory()) return;
  auto names = fileSystem_->contentsOfDirectory(path);
  if (!names) throwPOSIXError("list", path, names.error());
  for (const std::string& name : *names) {
    std::string child = joinPath(path, name);
    // With lstat a link is seen as a link and refused by the recursive call, so the walk cannot
    // leave the tree through it.
    auto childStatus = fileSystem_->lstat(child);
    if (!childStatus) throwPOSIXError("lstat", child, childStatus.error());
    collectIdentities(child, *childStatus, identities);
  }
}

}  // namespace korvello
