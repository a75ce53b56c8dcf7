/*
 * Turns each incoming path into the spelling the wrapped file system holds, then forwards the call
 * with it. Operations on existing entries go through `onDisk`, new names through `newEntry`, and
 * `taken` refuses a creation whose name matches an entry in another spelling. These helpers call
 * the base class by its qualified name, because the overrides of `status` and `directoryEntries`
 * call `onDisk` themselves and would recurse without end. The root is the only state added here:
 * directories are listed again at each call, so there is no cached spelling to go stale.
 */
#include "records/testing/case_folding_record_directory_file_system.h"

#include <cerrno>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/text/text.h"

namespace korvello::testing {

// The root is standardized in the same way as the paths `onDisk` compares with it; otherwise a
// root written with extra path steps would not be recognized as their prefix.
CaseFoldingRecordDirectoryFileSystem::CaseFoldingRecordDirectoryFileSystem(const FileURL& volumeRoot,
                                                                           std::shared_ptr<DurableFileSystem> wrapped)
    : ForwardingDurableFileSystem(std::move(wrapped)),
      volumeRoot_(FileURL::directory(standardizedPath(volumeRoot.fileSystemPath()))) {}

FileURL CaseFoldingRecordDirectoryFileSystem::onDisk(const FileURL& path) {
  const std::optional<std::string> relative =
      FileURL::file(standardizedPath(path.fileSystemPath())).relativeTo(volumeRoot_);
  // A path outside the root has no relative part and the root itself an empty one; both come back
  // exactly as given, not standardized.
  if (!relative || relative->empty()) return path;
  FileURL current = volumeRoot_;
  std::string_view rest = *relative;
  bool resolving = true;
  // Walks down one component at a time, listing the directory reached so far. With "Notes/a.md" on
  // disk, "notes/A.md" first matches "notes" to "Notes" in the root, then "A.md" to "a.md" inside
  // "Notes", and gives "Notes/a.md".
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string component(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (resolving) {
      std::vector<std::string> names;
      errnoOfStep([&] { names = ForwardingDurableFileSystem::directoryEntries(current); });
      std::string match;
      // An exact spelling wins even if a caseless match was listed before it, since the wrapped
      // volume may hold both "a.md" and "A.md". Without an exact one, the first caseless match
      // stays.
      for (const std::string& name : names) {
        if (name == component) {
          match = name;
          break;
        }
        if (match.empty() && text::canonicalCaselessMatch(name, component)) match = name;
      }
      // Nothing can exist below a missing component, so the listings stop here and the remaining
      // components are appended as given.
      if (match.empty()) {
        resolving = false;
      } else {
        component = match;
      }
    }
    // Components with more path after them must be directories; only the last one takes the
    // caller's directory flag.
    current = current.appending(component, rest.empty() ? path.isDirectory : true);
  }
  return current;
}

// Only the parent is resolved, so the new entry keeps the case the caller chose: "notes/B.md"
// under an existing "Notes" becomes "Notes/B.md".
FileURL CaseFoldingRecordDirectoryFileSystem::newEntry(const FileURL& path) {
  const FileURL standardized = FileURL::file(standardizedPath(path.fileSystemPath()));
  return onDisk(standardized.deletingLastPathComponent()).appending(standardized.lastPathComponent(), path.isDirectory);
}

bool CaseFoldingRecordDirectoryFileSystem::taken(const FileURL& path) {
  bool found = false;
  // The path is resolved before the probe, so an entry in another spelling counts as found.
  // `found` stays false unless the status has a value.
  errnoOfStep([&] { found = ForwardingDurableFileSystem::status(onDisk(path)).has_value(); });
  return found;
}

std::optional<FileStatus> CaseFoldingRecordDirectoryFileSystem::status(const FileURL& url) {
  return ForwardingDurableFileSystem::status(onDisk(url));
}

void CaseFoldingRecordDirectoryFileSystem::createDirectory(const FileURL& url, std::uint32_t mode) {
  // The wrapped file system may be case-sensitive and would accept "notes.md" beside "Notes.md",
  // so the clash has to be found before the call. The error carries the path as the caller wrote
  // it.
  if (taken(url)) throwFileError("mkdir", url.fileSystemPath(), EEXIST);
  ForwardingDurableFileSystem::createDirectory(newEntry(url), mode);
}

std::vector<std::string> CaseFoldingRecordDirectoryFileSystem::directoryEntries(const FileURL& directory) {
  return ForwardingDurableFileSystem::directoryEntries(onDisk(directory));
}

std::unique_ptr<WritableFile> CaseFoldingRecordDirectoryFileSystem::createFile(const FileURL& file,
                                                                               std::uint32_t mode) {
  // Same order as in `createDirectory`: the check comes first, then the creation under the name as
  // given.
  if (taken(file)) throwFileError("open", file.fileSystemPath(), EEXIST);
  return ForwardingDurableFileSystem::createFile(newEntry(file), mode);
}

std::unique_ptr<ReadableFile> CaseFoldingRecordDirectoryFileSystem::openForReading(const FileURL& file) {
  return ForwardingDurableFileSystem::openForReading(onDisk(file));
}

void CaseFoldingRecordDirectoryFileSystem::synchronizeFile(const FileURL& file) {
  ForwardingDurableFileSystem::synchronizeFile(onDisk(file));
}

void CaseFoldingRecordDirectoryFileSystem::synchronizeDirectory(const FileURL& directory) {
  ForwardingDurableFileSystem::synchronizeDirectory(onDisk(directory));
}

void CaseFoldingRecordDirectoryFileSystem::rename(const FileURL& source, const FileURL& destination) {
  // An existing destination has to be addressed by its own spelling, or a case-sensitive volume
  // would gain a second entry beside it. Renaming "tmp" to "notes.md" over "Notes.md" replaces
  // "Notes.md" and keeps that spelling.
  const FileURL target = taken(destination) ? onDisk(destination) : newEntry(destination);
  ForwardingDurableFileSystem::rename(onDisk(source), target);
}

void CaseFoldingRecordDirectoryFileSystem::renameWithoutReplacing(const FileURL& source, const FileURL& destination) {
  // The destination "exists" when any spelling of it does, the source itself
  // included: a case-only rename is refused.
  if (taken(destination)) throwFileError("rename", destination.fileSystemPath(), EEXIST);
  // After the check no spelling of the destination exists, so the entry gets the new name exactly
  // as given.
  ForwardingDurableFileSystem::renameWithoutReplacing(onDisk(source), newEntry(destination));
}

void CaseFoldingRecordDirectoryFileSystem::removeFile(const FileURL& file) {
  ForwardingDurableFileSystem::removeFile(onDisk(file));
}

void CaseFoldingRecordDirectoryFileSystem::removeDirectory(const FileURL& directory) {
  ForwardingDurableFileSystem::removeDirectory(onDisk(directory));
}

void CaseFoldingRecordDirectoryFileSystem::removeItem(const FileURL& url) {
  ForwardingDurableFileSystem::removeItem(onDisk(url));
}

std::string CaseFoldingRecordDirectoryFileSystem::resolvingSymbolicLinks(const FileURL& url) {
  return ForwardingDurableFileSystem::resolvingSymbolicLinks(onDisk(url));
}

std::int64_t CaseFoldingRecordDirectoryFileSystem::maximumNameLength(const FileURL& directory) {
  return ForwardingDurableFileSystem::maximumNameLength(onDisk(directory));
}

}  // namespace korvello::testing
