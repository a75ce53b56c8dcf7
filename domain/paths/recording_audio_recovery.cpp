/*
 * Finds, describes and deletes the audio files that belong to one record in the recovery folder
 * below the staging root. Every listing first locates and checks that folder, then keeps entries
 * whose whole name fits the record and which are regular files of the current user. Deletions work
 * from such a listing, compare each file's identity again just before unlinking it, and finally
 * remove the folder if it is empty. Functions that take a file system work through it; the
 * deletions and the checks on a bare path call POSIX directly on the real disk.
 */
#include "domain/paths/recording_audio_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/unique_fd.h"
#include "domain/paths/app_paths.h"

namespace korvello {

namespace {

// Keeps the identity seen while listing next to the path, so that a deletion can notice when the
// path has come to mean another file.
struct OwnedFile {
  FileURL url;
  RecordingAudioRecovery::FileIdentity identity;
};

// Consumes an 8-4-4-4-12 lower-case hexadecimal UUID at the front of `text`.
bool consumeUuid(std::string_view& text) {
  if (text.size() < 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    // The dash positions follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23, with the
    // last twelve digits ending at 36.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  text.remove_prefix(36);
  return true;
}

// On a mismatch `text` stays as it was, but a chain of calls that fails halfway has already used
// up the earlier parts.
bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Both `name` and `record` must already be in lower case, as the literals here are. For record R
// the accepted forms are "R-U.m4a", "progressive-asr-R-U.pcm" and, on request,
// ".R-U.m4a.audioconverterstreamingaac-V.m4a", where U and V are any UUIDs. Comparing the rest
// with the full ending rejects anything that follows it.
bool isOwnedName(std::string_view name, const std::string& record, bool includeStreamingAACTemporary) {
  std::string_view rest = name;
  if (consume(rest, record) && consume(rest, "-") && consumeUuid(rest) && rest == ".m4a") return true;
  // The failed attempt above may have consumed part of the name, so each form starts again from
  // the whole.
  rest = name;
  if (consume(rest, "progressive-asr-") && consume(rest, record) && consume(rest, "-") && consumeUuid(rest) &&
      rest == ".pcm") {
    return true;
  }
  if (!includeStreamingAACTemporary) return false;
  rest = name;
  return consume(rest, ".") && consume(rest, record) && consume(rest, "-") && consumeUuid(rest) &&
         consume(rest, ".m4a.audioconverterstreamingaac-") && consumeUuid(rest) && rest == ".m4a";
}

// lstat does not follow links, so a symbolic link is never owned, whatever it points to. A failed
// look-up also counts as not owned, and its errno is dropped.
std::optional<struct stat> ownedRegularFileStatus(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  return status;
}

// The same through the seam; a file that cannot be looked at is not owned,
// unless `strictly`, when its error is thrown.
std::optional<FileStatus> ownedRegularFileStatus(DurableFileSystem& fileSystem, const FileURL& url,
                                                 bool strictly = false) {
  std::optional<FileStatus> status;
  try {
    status = fileSystem.status(url);
  } catch (const FileError&) {
    if (strictly) throw;
    return std::nullopt;
  }
  // Applies in strict mode too: a file that is absent, not regular or another user's is simply not
  // owned, and only a failed look-up throws.
  if (!status || status->type != FileStatus::Type::regular || status->ownerID != ::geteuid()) return std::nullopt;
  return status;
}

// Standardizes the root in the same way as `locateRecoveryDirectory`, so that paths built by
// either compare equal as text.
std::string recoveryPathOf(const FileURL& stagingRoot) {
  return FileURL::directory(standardizedPath(stagingRoot.fileSystemPath()))
      .appending(RecordingAudioRecovery::directoryName, true)
      .fileSystemPath();
}

// Without a directory, `missing` is the absent folder (staging or recovery).
struct LocatedRecoveryDirectory {
  std::optional<FileURL> directory;
  std::string missing;
};

// Checks from the outside in: staging against its parent, then the recovery folder against
// staging. An absent folder is reported through `missing`, while a misplaced one makes
// `prepareOwnedDirectory` throw.
LocatedRecoveryDirectory locateRecoveryDirectory(DurableFileSystem& fileSystem, const FileURL& stagingRoot,
                                                 bool create) {
  const FileURL stagingURL = FileURL::directory(standardizedPath(stagingRoot.fileSystemPath()));
  const std::string& staging = stagingURL.fileSystemPath();
  if (!AppPaths::prepareOwnedDirectory(fileSystem, FileURL::asStored(staging, true),
                                       FileURL::asStored(stagingURL.deletingLastPathComponent().fileSystemPath(), true),
                                       create)) {
    return {std::nullopt, staging};
  }
  FileURL folderURL = stagingURL.appending(RecordingAudioRecovery::directoryName, true);
  const std::string& folder = folderURL.fileSystemPath();
  if (!AppPaths::prepareOwnedDirectory(fileSystem, FileURL::asStored(folder, true), FileURL::asStored(staging, true),
                                       create)) {
    return {std::nullopt, folder};
  }
  std::unique_ptr<DirectoryHandle> handle;
  try {
    handle = fileSystem.openDirectory(folderURL);
  } catch (const FileError&) {
    // Whatever the cause, a folder that exists but cannot be opened is reported as EACCES.
    throwFileError("open", folder, EACCES);
  }
  // A folder of another user, or one we cannot make private, must not
  // receive meeting audio.
  try {
    // Owner and mode are handled through the open directory, so both concern the same folder even
    // if its name is changed meanwhile. This runs with `create` false as well, so merely listing
    // files also sets the mode to 0700.
    if (handle->status().ownerID != ::geteuid()) throwFileError("validate", folder, EACCES);
    fileSystem.setPermissions(*handle, 0700);
  } catch (const FileError&) {
    throwFileError("validate", folder, EACCES);
  }
  // `folder` refers into `folderURL` and must not be used after this move.
  return {std::move(folderURL), {}};
}

bool isOwnedFileIn(DurableFileSystem& fileSystem, const FileURL& url, const Uuid& recordID, const FileURL& stagingRoot,
                   bool includeStreamingAACTemporary) {
  const std::string& path = url.fileSystemPath();
  // The path must be absolute and already in standard form; one such as "/a/../b" is refused, not
  // resolved.
  if (path.empty() || path.front() != '/' || standardizedPath(path) != path) return false;
  const std::string parent = standardizedPath(parentPath(path));
  const std::string recovery = recoveryPathOf(stagingRoot);
  // The caller's path may have had its symbolic links resolved, for example when a directory above
  // staging is a link, so both spellings of the folder are accepted.
  if (parent != recovery && parent != fileSystem.resolvingSymbolicLinks(FileURL::directory(recovery))) return false;
  return isOwnedName(lowercased(lastPathComponent(path)), recordID.lowercaseString(), includeStreamingAACTemporary);
}

std::vector<OwnedFile> ownedFiles(DurableFileSystem& fileSystem, const Uuid& recordID, const FileURL& stagingRoot,
                                  bool includeStreamingAACTemporary, bool strictly = false) {
  // Never creates the folder: without one, a record simply has no files.
  const std::optional<FileURL> directory = locateRecoveryDirectory(fileSystem, stagingRoot, false).directory;
  if (!directory) return {};
  std::vector<OwnedFile> files;
  for (const std::string& name : fileSystem.directoryEntries(*directory)) {
    const FileURL url = FileURL::file(standardizedPath(directory->appending(name, false).fileSystemPath()));
    // The name is checked first, so in strict mode an unreadable file of another record cannot
    // make this listing fail.
    if (!isOwnedFileIn(fileSystem, url, recordID, stagingRoot, includeStreamingAACTemporary)) continue;
    std::optional<FileStatus> status = ownedRegularFileStatus(fileSystem, url, strictly);
    if (!status) continue;
    files.push_back({url, {status->deviceID, status->fileID}});
  }
  // Directory order is arbitrary; sorting gives callers the same list every time.
  std::sort(files.begin(), files.end(),
            [](const OwnedFile& a, const OwnedFile& b) { return a.url.fileSystemPath() < b.url.fileSystemPath(); });
  return files;
}

}  // namespace

FileURL RecordingAudioRecovery::recoveryDirectory(const FileURL& stagingRoot, bool create) {
  LocatedRecoveryDirectory located = locateRecoveryDirectory(*DurableFileSystem::production(), stagingRoot, create);
  // The error names the folder that is actually absent, staging or recovery.
  if (!located.directory) throwFileError("open", located.missing, ENOENT);
  return std::move(*located.directory);
}

// Empty only when a folder is absent; one that is misplaced, unreadable or another user's still
// throws.
std::optional<FileURL> RecordingAudioRecovery::existingRecoveryDirectory(const FileURL& stagingRoot) {
  return locateRecoveryDirectory(*DurableFileSystem::production(), stagingRoot, false).directory;
}

std::vector<FileURL> RecordingAudioRecovery::ownedFileURLs(const Uuid& recordID, const FileURL& stagingRoot,
                                                           bool includeStreamingAACTemporary,
                                                           DurableFileSystem& fileSystem) {
  std::vector<FileURL> urls;
  for (OwnedFile& file : ownedFiles(fileSystem, recordID, stagingRoot, includeStreamingAACTemporary)) {
    urls.push_back(std::move(file.url));
  }
  return urls;
}

// Includes the writer's temporaries and passes on look-up errors, so a file that cannot be
// examined is not mistaken for one that does not exist.
std::vector<FileURL> RecordingAudioRecovery::ownedFileURLsStrictly(const Uuid& recordID, const FileURL& stagingRoot,
                                                                   DurableFileSystem& fileSystem) {
  std::vector<FileURL> urls;
  for (OwnedFile& file : ownedFiles(fileSystem, recordID, stagingRoot, true, true)) urls.push_back(std::move(file.url));
  return urls;
}

std::set<Uuid> RecordingAudioRecovery::recordsOwningFiles(DurableFileSystem& fileSystem, const FileURL& stagingRoot,
                                                         bool includeStreamingAACTemporary) {
  const std::optional<FileURL> directory = locateRecoveryDirectory(fileSystem, stagingRoot, false).directory;
  if (!directory) return {};
  // Where a record's identifier stands in each of its names: the writer's
  // file, the live feed's spool, the writer's hidden temporary.
  constexpr std::size_t kStarts[] = {0, std::string_view("progressive-asr-").size(), 1};
  std::set<Uuid> records;
  for (const std::string& name : fileSystem.directoryEntries(*directory)) {
    const std::string lowered = lowercased(name);
    for (std::size_t start : kStarts) {
      // The identifier takes 36 characters after its offset, so the spool form, starting at 16,
      // needs at least 52.
      if (lowered.size() < start + 36) continue;
      const std::optional<Uuid> record = Uuid::parse(lowered.substr(start, 36));
      // A record already found needs no second look-up, however many files it has.
      if (!record || records.contains(*record)) continue;
      // Uses the name as stored, not the lowered one, which might not exist on a case-sensitive
      // file system.
      const FileURL url = FileURL::file(standardizedPath(directory->appending(name, false).fileSystemPath()));
      // An identifier at the right offset proves little, so the whole name, the folder and the
      // file itself are checked before the record counts.
      if (isOwnedFileIn(fileSystem, url, *record, stagingRoot, includeStreamingAACTemporary) &&
          ownedRegularFileStatus(fileSystem, url)) {
        records.insert(*record);
        break;
      }
    }
  }
  return records;
}

bool RecordingAudioRecovery::isOwnedFile(const FileURL& url, const Uuid& recordID, const FileURL& stagingRoot,
                                         bool includeStreamingAACTemporary) {
  return isOwnedFileIn(*DurableFileSystem::production(), url, recordID, stagingRoot, includeStreamingAACTemporary);
}

std::optional<std::string> RecordingAudioRecovery::describeOwnedFiles(
    const Uuid& recordID, const FileURL& stagingRoot, const std::optional<FileURL>& additionalFile) {
  std::vector<FileURL> urls;
  try {
    // Temporaries are left out of the description. If the listing fails, the additional file can
    // still be described.
    urls = ownedFileURLs(recordID, stagingRoot, false);
  } catch (const std::exception&) {
    urls.clear();
  }
  std::erase_if(urls, [](const FileURL& url) { return !isNonEmptyOwnedRegularFile(url); });
  if (additionalFile && isNonEmptyOwnedRegularFile(*additionalFile)) urls.push_back(*additionalFile);
  // One line per path, whether or not the caller's URL says directory.
  std::sort(urls.begin(), urls.end(),
            [](const FileURL& a, const FileURL& b) { return a.fileSystemPath() < b.fileSystemPath(); });
  auto samePath = [](const FileURL& a, const FileURL& b) { return a.fileSystemPath() == b.fileSystemPath(); };
  // Removes only neighbouring duplicates and so relies on the sort above. A duplicate arises when
  // the additional file is also in the recovery folder.
  urls.erase(std::unique(urls.begin(), urls.end(), samePath), urls.end());
  if (urls.empty()) return std::nullopt;
  std::string text;
  for (const FileURL& url : urls) {
    if (!text.empty()) text += '\n';
    const std::string name = url.lastPathComponent();
    const auto dot = name.rfind('.');
    const bool isPCM = dot != std::string::npos && name.substr(dot + 1) == "pcm";
    text += (isPCM ? "PCM Float32 LE \xC2\xB7 16 kHz \xC2\xB7 1 ch" : "AAC");
    text += ": " + url.fileSystemPath();
  }
  return text;
}

void RecordingAudioRecovery::deleteOwnedFiles(const Uuid& recordID, const FileURL& stagingRoot) {
  recording_audio_recovery_internal::deleteOwnedFiles(recordID, stagingRoot, nullptr);
}

void recording_audio_recovery_internal::deleteOwnedFiles(
    const Uuid& recordID, const FileURL& stagingRoot, const std::function<void(const FileURL&)>& beforeDelete) {
  using R = RecordingAudioRecovery;
  for (const OwnedFile& file : ownedFiles(*DurableFileSystem::production(), recordID, stagingRoot, true)) {
    // Runs before the identity check, so a file replaced during this call is still noticed.
    if (beforeDelete) beforeDelete(file.url);
    // Between listing and here the name may have come to mean another file;
    // deleting that one could destroy audio we never looked at.
    if (R::fileIdentity(file.url) != file.identity) throwFileError("unlink", file.url.fileSystemPath(), ESTALE);
    const std::string& path = file.url.fileSystemPath();
    // The file may vanish after the identity check, and then nothing is left to do. One already
    // gone at that check has no identity and ends in ESTALE instead. Any error stops the loop,
    // with the earlier files already deleted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError("unlink", path, errno);
  }
  R::removeRecoveryDirectoryIfEmpty(stagingRoot);
}

void RecordingAudioRecovery::deleteProgressiveSpools(const Uuid& recordID, const FileURL& stagingRoot) {
  for (const OwnedFile& file : ownedFiles(*DurableFileSystem::production(), recordID, stagingRoot, false)) {
    // The listing also returns the record's finished recordings, which must survive here; only its
    // spools are deleted.
    if (!lowercased(file.url.lastPathComponent()).starts_with("progressive-asr-")) continue;
    if (fileIdentity(file.url) != file.identity) throwFileError("unlink", file.url.fileSystemPath(), ESTALE);
    const std::string& path = file.url.fileSystemPath();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError("unlink", path, errno);
  }
  removeRecoveryDirectoryIfEmpty(stagingRoot);
}

void RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(const FileURL& stagingRoot) {
  const std::optional<FileURL> directory = existingRecoveryDirectory(stagingRoot);
  if (!directory) return;
  const std::string& folder = directory->fileSystemPath();
  // rmdir refuses a folder with anything in it, so no separate check for emptiness is needed, and
  // a file that arrives late is not lost.
  if (::rmdir(folder.c_str()) != 0) {
    const int code = errno;
    // POSIX allows either ENOTEMPTY or EEXIST for a folder that is not empty, and ENOENT means it
    // is already gone; all three are normal outcomes.
    if (code != ENOTEMPTY && code != EEXIST && code != ENOENT) throwFileError("rmdir", folder, code);
  }
}

// Empty for a missing file, a link or another user's file, so comparing it with a listed identity
// fails in those cases too.
std::optional<RecordingAudioRecovery::FileIdentity> RecordingAudioRecovery::fileIdentity(const FileURL& path) {
  auto status = ownedRegularFileStatus(path.fileSystemPath());
  if (!status) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino)};
}

bool RecordingAudioRecovery::isNonEmptyOwnedRegularFile(const FileURL& path) {
  auto status = ownedRegularFileStatus(path.fileSystemPath());
  return status && status->st_size > 0;
}

bool RecordingAudioRecovery::isNonEmptyOwnedRegularFile(const FileURL& path, DurableFileSystem& fileSystem) {
  const std::optional<FileStatus> status = ownedRegularFileStatus(fileSystem, path);
  return status && status->size > 0;
}

// Not the opposite of `isNonEmptyOwnedRegularFile`: for a missing file, a link or another user's
// file both return false.
bool RecordingAudioRecovery::isEmptyOwnedRegularFile(const FileURL& path) {
  auto status = ownedRegularFileStatus(path.fileSystemPath());
  return status && status->st_size == 0;
}

}  // namespace korvello
