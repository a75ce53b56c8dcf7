/*
 * Decides which paths may serve as directories of records and folders, and builds such paths from
 * a folder tree or from a journal snapshot. A path is brought to standard form, split relative to
 * the records directory and checked name by name; methods that also consult the disk walk down one
 * level at a time through the durable operations. Being the records directory is decided by
 * comparing path text, so both sides must be in the same standard form. A refusal is an empty
 * optional, false or an error raised through `fail`, depending on the method.
 */
#include "records/directory/internal/record_directory_placement_rules.h"

#include <cerrno>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "domain/paths/app_paths.h"
#include "records/directory/internal/durable_directory_operations.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_file_steps.h"
#include "records/folders/record_folder_tree.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

// The URL is rebuilt from its path but not standardized here, so the caller must pass a
// standardized one: every comparison with a standardized path below depends on it.
RecordDirectoryPlacementRules::RecordDirectoryPlacementRules(FileURL recordsDirectory,
                                                             const DurableDirectoryOperations& operations)
    : recordsDirectory_(FileURL::directory(recordsDirectory.fileSystemPath())), operations_(operations) {}

// A canonical path is copied as it is and only the others pay for the full work. This holds as
// long as `standardizedPath` leaves canonical paths unchanged.
std::string record_directory_internal::standardized(std::string_view path) {
  return isCanonicalAbsolutePath(path) ? std::string(path) : standardizedPath(path);
}

bool RecordDirectoryPlacementRules::isCanonicalAbsolutePath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::size_t start = 1;
  // `<=` gives a trailing slash its own turn: for "/a/" the second turn starts at 3, the size,
  // finds an empty piece and refuses the path. For "/a" the start becomes 3, past the size 2, and
  // the loop ends.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(start, slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = slash + 1;
  }
  return true;
}

namespace {

bool isASCIIComponent(std::string_view text) {
  for (char c : text) {
    // Without the cast, a platform with signed `char` would see bytes from 0x80 up as negative and
    // take them for ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char asciiLowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiCaselessEqualComponents(std::string_view a, std::string_view b) {
  // ASCII lower-casing maps one byte to one byte, so names of different length cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLowerLetter(a[i]) != asciiLowerLetter(b[i])) return false;
  }
  return true;
}

// `AppPaths::isReservedRecordsDirectoryName` without its Unicode case folding
// where both names are ASCII, whose folding is the ASCII lower case: a launch
// checks the names of every record's directory.
bool isReservedComponent(std::string_view component) {
  // A name outside ASCII can still fold to a reserved ASCII name, as the Kelvin sign folds to "k",
  // so it may not be passed as different without the full check.
  if (!isASCIIComponent(component)) return AppPaths::isReservedRecordsDirectoryName(component);
  for (const std::string& reserved : AppPaths::reservedRecordsDirectoryNames()) {
    // Comparing bytes cannot stand in for folding here, so the full check answers for the whole
    // list at once.
    if (!isASCIIComponent(reserved)) return AppPaths::isReservedRecordsDirectoryName(component);
    if (asciiCaselessEqualComponents(component, reserved)) return true;
  }
  return false;
}

}  // namespace

bool RecordDirectoryPlacementRules::isValidDirectoryComponent(std::string_view component) {
  return !component.empty() && component != "." && component != ".." && !containsForbiddenNameCharacter(component) &&
         !isReservedComponent(component);
}

std::optional<std::vector<std::string>> RecordDirectoryPlacementRules::relativeComponents(
    const std::string& standardized) const {
  const std::optional<std::string> relative = FileURL::file(standardized).relativeTo(recordsDirectory_);
  // No relative path and an empty one both give none, so a returned list has at least one
  // component. Callers that accept the records directory itself compare for it beforehand.
  if (!relative || relative->empty()) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  // "A/B" gives "A" and "B", then the start is 4, past the size 3. An empty piece is kept, not
  // skipped, so that the name check can refuse it.
  while (start <= relative->size()) {
    std::size_t slash = relative->find('/', start);
    if (slash == std::string::npos) slash = relative->size();
    components.push_back(relative->substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

std::optional<std::string> RecordDirectoryPlacementRules::lexicalRecordsSubdirectory(const std::string& path) const {
  // Refuses instead of repairing: a path with "A/../B" is turned away as written, even if its
  // standard form would be acceptable.
  if (!isCanonicalAbsolutePath(path)) return std::nullopt;
  std::string standardized = record_directory_internal::standardized(path);
  auto components = relativeComponents(standardized);
  if (!components) return std::nullopt;
  for (const std::string& component : *components) {
    if (!isValidDirectoryComponent(component)) return std::nullopt;
  }
  return standardized;
}

bool RecordDirectoryPlacementRules::isRecordsDirectoryOrDescendant(const std::string& path) const {
  std::string standardized = record_directory_internal::standardized(path);
  // The lexical check receives the standard form here, so unlike a direct call it does not refuse
  // a path merely for its spelling.
  return standardized == recordsDirectory_.fileSystemPath() || lexicalRecordsSubdirectory(standardized).has_value();
}

FileURL RecordDirectoryPlacementRules::validatedExistingDirectory(const FileURL& directory) const {
  std::string standardized = record_directory_internal::standardized(directory.fileSystemPath());
  if (standardized == recordsDirectory_.fileSystemPath()) {
    operations_.requireDirectory(recordsDirectory_.fileSystemPath());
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
  FileURL current = recordsDirectory_;
  for (const std::string& component : *components) {
    current = current.appending(component, true);
    operations_.requireDirectory(current.fileSystemPath());
  }
  return FileURL::directory(standardized);
}

void RecordDirectoryPlacementRules::validatePlacement(const std::string& path, bool allowingMissing) const {
  std::string standardized = record_directory_internal::standardized(path);
  // Stays unset only for the records directory itself, which needs nothing beyond its own lookup.
  // A path outside fails before the disk is touched, a bad name only after that one lookup.
  std::optional<std::vector<std::string>> components;
  if (standardized != recordsDirectory_.fileSystemPath()) {
    components = relativeComponents(standardized);
    if (!components) fail(Case::invalidPlacement, standardized);
  }
  operations_.requireDirectory(recordsDirectory_.fileSystemPath());
  if (!components) return;
  for (const std::string& component : *components) {
    if (!isValidDirectoryComponent(component)) fail(Case::invalidPlacement, standardized);
  }
  FileURL current = recordsDirectory_;
  for (const std::string& component : *components) {
    current = current.appending(component, true);
    auto status = operations_.fileSystem().lstat(current);
    if (status) {
      // lstat describes a link itself, not its target, so a symbolic link fails here too, even
      // when missing levels are allowed.
      if (!status->isDirectory()) fail(Case::invalidPlacement, current.fileSystemPath());
      continue;
    }
    // A missing level ends the walk: the deeper ones cannot exist either.
    if (status.error() == ENOENT && allowingMissing) return;
    fail(Case::invalidPlacement, current.fileSystemPath());
  }
}

FileURL RecordDirectoryPlacementRules::folderDirectory(const Uuid& folderID, const RecordFolderTree& tree) const {
  operations_.requireDirectory(recordsDirectory_.fileSystemPath());
  std::string current = recordsDirectory_.fileSystemPath();
  // The tree must list the top folder first, because each name is appended to the directory
  // reached so far. A level has to exist before the next folder's name is considered.
  for (const auto& folder : tree.folderPath(folderID)) {
    std::optional<std::string> name = folder->artifactDirectoryName();
    if (!name || !isValidDirectoryComponent(*name)) {
      fail(Case::invalidPlacement, "folder " + folder->id().uuidString() + " has no valid directory name");
    }
    std::string next = standardized(FileURL::asStored(current, true).appending(*name, true).fileSystemPath());
    // A name adds exactly one level below the parent's directory.
    if (parentPath(next) != current || lastPathComponent(next) != *name) fail(Case::invalidPlacement, next);
    operations_.requireDirectory(next);
    current = next;
  }
  return FileURL::directory(current);
}

FileURL RecordDirectoryPlacementRules::journaledFolderDirectory(const Uuid& folderID,
                                                                    const std::set<Uuid>& folderIDs,
                                                                    const std::map<Uuid, std::optional<Uuid>>& parents,
                                                                    const std::map<Uuid, std::string>& names) const {
  std::set<Uuid> visited;
  std::vector<std::string> chain;
  std::optional<Uuid> current = folderID;
  while (current) {
    // The insert fails on the second visit to a folder, so a cycle of parents ends in an error
    // instead of an endless loop. A parent that the snapshot does not list fails as well.
    if (!folderIDs.contains(*current) || !visited.insert(*current).second) {
      fail(Case::inconsistentJournal, "folder chain of " + folderID.uuidString());
    }
    auto name = names.find(*current);
    if (name == names.end() || !isValidDirectoryComponent(name->second)) {
      fail(Case::inconsistentJournal, "folder " + current->uuidString() + " has no valid directory name");
    }
    chain.push_back(name->second);
    auto parent = parents.find(*current);
    // A folder without an entry and one whose entry holds no parent both count as top level and
    // end the walk.
    current = parent == parents.end() ? std::nullopt : parent->second;
  }
  FileURL directory = recordsDirectory_;
  // The chain was collected from the folder upwards, so C, B, A has to be appended in reverse to
  // give "A/B/C".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) directory = directory.appending(*it, true);
  return FileURL::directory(standardized(directory.fileSystemPath()));
}

bool RecordDirectoryPlacementRules::placementMatchesFolder(const FileURL& recordDirectory,
                                                           const std::optional<Uuid>& folderID) const {
  std::string parent = standardized(parentPath(standardized(recordDirectory.fileSystemPath())));
  // Only whether a folder is given counts; its ID is not compared with the directory found.
  if (!folderID) return parent == recordsDirectory_.fileSystemPath();
  if (parent == recordsDirectory_.fileSystemPath()) return false;
  // A parent that is missing, a link or badly named raises an error, which means no match here.
  // Exceptions not derived from `Error` still reach the caller.
  try {
    return validatedExistingDirectory(FileURL::directory(parent)).fileSystemPath() == parent;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace korvello
