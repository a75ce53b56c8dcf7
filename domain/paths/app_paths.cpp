/*
 * Builds the paths of the data root, creates its directories with owner-only access, and cleans up
 * recording files left in the staging directories. The destructive work first passes through
 * prepareOwnedDirectory, which confirms by device and inode that a directory lies directly in the
 * expected root. Cleanup then lists names, matches them against anchored patterns, and looks at
 * each entry before touching it. Audio that may be the last copy is renamed into ".recovery",
 * never over an existing file, while spools, redundant links and already published recordings are
 * deleted. Failures to move or adopt one file are logged and the loop goes on; listing and removal
 * failures reach the caller.
 */
#include "domain/paths/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <regex>

#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "core/text/text.h"
#include "core/user_directories.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Storage", "AppPaths");
  return log;
}

}  // namespace

// The base class is initialized before path_, so the message copies the text before it is moved
// from.
AppPaths::OwnedServiceDirectoryError::OwnedServiceDirectoryError(std::string path)
    : Error("AppPaths.OwnedServiceDirectoryError", 0, "invalidPlacement: " + path), path_(std::move(path)) {}

const std::set<std::string>& AppPaths::reservedRecordsDirectoryNames() {
  static const std::set<std::string> names(reserved_names::serviceDirectories.begin(),
                                           reserved_names::serviceDirectories.end());
  return names;
}

bool AppPaths::isReservedRecordsDirectoryName(std::string_view name) {
  // A scan instead of a set lookup, because the set orders names by exact bytes and would miss a
  // name that differs only in case.
  for (const std::string& reserved : reservedRecordsDirectoryNames()) {
    if (text::compareCaseInsensitive(name, reserved) == 0) return true;
  }
  return false;
}

FileURL AppPaths::applicationSupportDirectory() {
  // The one rule the meeting-library server and the settings follow too.
  std::optional<std::string> root = applicationDataRoot(UserEnvironment::current());
  // No system call left an errno to report here, so ENOENT stands for the missing home.
  if (!root) throwFileError("getpwuid", "uid " + std::to_string(::geteuid()), ENOENT);
  return FileURL::directory(*root);
}

// Depends only on the given home directory and does not consult the process environment.
FileURL AppPaths::applicationSupportDirectory(const FileURL& homeDirectory) {
  return FileURL::directory(standardizedPath(homeDirectory.fileSystemPath())).appending(".local/share/Korvello", true);
}

FileURL AppPaths::modelsDirectory(const FileURL& root) { return root.appending("models", true); }
FileURL AppPaths::recordsDirectory(const FileURL& root) { return root.appending("records", true); }
std::string AppPaths::recordsDirectory(std::string_view root) {
  return recordsDirectory(FileURL::directory(root)).fileSystemPath();
}

void AppPaths::createDirectories(DurableFileSystem& fileSystem, const std::string& root) {
  const FileURL url = FileURL::directory(root);
  for (const FileURL& directory : {url, modelsDirectory(url), recordsDirectory(url)}) {
    // The qualified name is needed: inside the class, the member createDirectories hides the free
    // function.
    korvello::createDirectories(fileSystem, directory, 0700);
  }
}

void AppPaths::prepareDataRoot(const std::string& root) {
  createDirectory(root);
  // createDirectory applies 0700 only to what it makes: a root left 0755 by
  // an older installation would expose the store that SQLite creates 0644.
  UniqueFd fd = openFile(root, O_RDONLY | O_DIRECTORY);
  // Mode and owner are read and changed through the open descriptor, so the check and the fchmod
  // act on the same directory even if the path is renamed in between.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwFileError("fstat", root, errno);
  // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset to 0700. A root
  // owned by another user is left as it is, without an error.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == 0700) return;
  if (::fchmod(fd.get(), 0700) != 0) throwFileError("fchmod", root, errno);
}

void AppPaths::createDirectory(const std::string& directory) {
  // 0700 for every directory made here: the data holds meetings and is
  // nobody else's to read.
  korvello::createDirectories(*DurableFileSystem::production(), FileURL::directory(directory), 0700);
}

namespace {

// lstat through the seam; none for a name that cannot be looked at either.
std::optional<FileStatus> statusOrNone(DurableFileSystem& fileSystem, const FileURL& path) {
  try {
    return fileSystem.status(path);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

// unlink through the seam; a name already gone is fine.
void removeFileIfPresent(DurableFileSystem& fileSystem, const FileURL& file) {
  try {
    fileSystem.removeFile(file);
  } catch (const FileError& error) {
    // Only ENOENT is swallowed; a refusal such as EACCES still reaches the caller, since the file
    // is then still there.
    if (error.errnoValue() != ENOENT) throw;
  }
}

// lstat through the seam; a failure to look is no real directory either.
std::optional<FileStatus> directoryStatusOrNone(DurableFileSystem& fileSystem, const FileURL& path) {
  try {
    std::optional<FileStatus> status = fileSystem.status(path);
    if (status && status->type == FileStatus::Type::directory) return status;
  } catch (const FileError&) {
  }
  return std::nullopt;
}

// Root is looked at first, so a missing root is reported under its own path and not as a bad
// parent. Two different spellings pass when they lead to the same directory, while a symbolic link
// as the last component of either path is refused.
void validateOwnedParent(DurableFileSystem& fileSystem, const FileURL& parent, const FileURL& root) {
  const std::optional<FileStatus> r = directoryStatusOrNone(fileSystem, root);
  if (!r) throw AppPaths::OwnedServiceDirectoryError(root.fileSystemPath());
  const std::optional<FileStatus> p = directoryStatusOrNone(fileSystem, parent);
  if (!p) throw AppPaths::OwnedServiceDirectoryError(parent.fileSystemPath());
  // An inode number is unique only within one device, so both values must agree.
  if (p->deviceID != r->deviceID || p->fileID != r->fileID) throw AppPaths::OwnedServiceDirectoryError(parent.fileSystemPath());
}

}  // namespace

void AppPaths::validateOwnedDirectoryParent(const std::string& parent, const std::string& root) {
  validateOwnedParent(*DurableFileSystem::production(), FileURL::asStored(parent, true),
                      FileURL::asStored(root, true));
}

bool AppPaths::prepareOwnedDirectory(const std::string& directory, const std::string& root, bool create) {
  return prepareOwnedDirectory(*DurableFileSystem::production(), FileURL::asStored(directory, true),
                               FileURL::asStored(root, true), create);
}

bool AppPaths::prepareOwnedDirectory(DurableFileSystem& fileSystem, const FileURL& directory, const FileURL& root,
                                     bool create) {
  const FileURL dir = FileURL::asStored(standardizedPath(directory.fileSystemPath()), true);
  const FileURL rootPath = FileURL::asStored(standardizedPath(root.fileSystemPath()), true);
  const FileURL parent = FileURL::asStored(parentPath(dir.fileSystemPath()), true);
  // A failed look throws here instead of counting as missing; only a status of none leads on to
  // the creation steps.
  if (std::optional<FileStatus> found = fileSystem.status(dir)) {
    // An existing directory gets the parent check too, since being there does not prove it lies in
    // the right root.
    validateOwnedParent(fileSystem, parent, rootPath);
    if (found->type != FileStatus::Type::directory) throw OwnedServiceDirectoryError(dir.fileSystemPath());
    return true;
  }
  // Returns before the parent is checked, so a missing directory gives false even when its parent
  // is wrong or missing as well.
  if (!create) return false;
  validateOwnedParent(fileSystem, parent, rootPath);
  try {
    fileSystem.createDirectory(dir, 0700);
  } catch (const FileError& error) {
    // Something appeared between the check and mkdir: never adopt it.
    if (error.errnoValue() == EEXIST) throw OwnedServiceDirectoryError(dir.fileSystemPath());
    throw;
  }
  // Looked at again after mkdir, so true is returned only when the name now shows a real
  // directory.
  const std::optional<FileStatus> created = fileSystem.status(dir);
  if (!created) throwFileError("lstat", dir.fileSystemPath(), ENOENT);
  if (created->type != FileStatus::Type::directory) throw OwnedServiceDirectoryError(dir.fileSystemPath());
  return true;
}

void AppPaths::removeStaleFiles(DurableFileSystem& fileSystem, const std::string& directory, const std::string& root,
                                const std::vector<std::string>& patterns) {
  // A wrong placement throws here, before anything is listed or deleted.
  if (!prepareOwnedDirectory(fileSystem, FileURL::asStored(directory, true), FileURL::asStored(root, true), false)) {
    return;
  }
  // Compiled once, ahead of the listing: a malformed pattern throws std::regex_error while all
  // files are still in place.
  std::vector<std::regex> expressions;
  expressions.reserve(patterns.size());
  for (const std::string& pattern : patterns) expressions.emplace_back(pattern, std::regex::ECMAScript);
  const FileURL folder = FileURL::directory(directory);
  for (const std::string& name : fileSystem.directoryEntries(folder)) {
    for (const std::regex& expression : expressions) {
      // regex_search accepts a match anywhere in the name, so a pattern must carry its own ^ and $
      // to avoid deleting files with longer names.
      if (!std::regex_search(name, expression)) continue;
      const FileURL path = folder.appending(name, false);
      const std::optional<FileStatus> entry = statusOrNone(fileSystem, path);
      if (entry && entry->type == FileStatus::Type::regular) removeFileIfPresent(fileSystem, path);
      // One matching pattern settles the entry; trying the others would only look at a name that
      // may already be gone.
      break;
    }
  }
}

namespace {

// Staged recordings: ".m4a" files and segment files. The progressive spool
// is derived from the recording and never its only copy.
bool isStagedRecording(const std::string& name) {
  return name.ends_with(".m4a") || name.ends_with(".mp4");
}

constexpr std::string_view kPreparationInfix = "-preparation-";

// Lower-case hex with dashes at 8, 13, 18 and 23: the form the staging writers produce.
bool isLowercaseUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The length test comes first and keeps the fixed offsets in range: 36 + 13 + 36 + 4 = 89
// characters, with the infix at 36 and the second UUID at 49.
bool isPreparationStagedLinkName(std::string_view name) {
  return name.size() == 36 + kPreparationInfix.size() + 36 + 4 && name.ends_with(".m4a") &&
         name.substr(36, kPreparationInfix.size()) == kPreparationInfix && isLowercaseUuidText(name.substr(0, 36)) &&
         isLowercaseUuidText(name.substr(36 + kPreparationInfix.size(), 36));
}

// Moves a staged recording into the recovery folder under its own name,
// never over another file, and makes the move durable: it may be the only
// copy of a meeting.
void moveIntoRecovery(DurableFileSystem& fileSystem, const FileURL& staged, const FileURL& recovery) {
  const std::string& path = staged.fileSystemPath();
  const FileURL targetURL = recovery.appending(staged.lastPathComponent(), false);
  const std::string& target = targetURL.fileSystemPath();
  // A failed rename, including one refused because the target exists, is logged and not thrown, so
  // the caller goes on with the next file.
  try {
    fileSystem.renameWithoutReplacing(staged, targetURL);
  } catch (const FileError& error) {
    logger().error("Could not move the staged recording {} into {}: {}; it stays where it is", path,
                   recovery.fileSystemPath(), errnoText(error.errnoValue()));
    return;
  }
  logger().notice("Moved the staged recording {} into {}: no record points at a published copy", path, target);
  try {
    // The folder that gains the name is synced before the one that loses it. In the other order a
    // crash between the two could leave the file under neither name. If the first sync fails, the
    // second is skipped.
    fileSystem.synchronizeDirectory(recovery);
    fileSystem.synchronizeDirectory(staged.deletingLastPathComponent());
  } catch (const FileError& error) {
    logger().error("Could not sync the move of {}: {}", target, error.what());
  }
}

// The streaming AAC writer's hidden temporary in the recovery folder,
// ".<record>-<attempt>.m4a.audioConverterStreamingAAC-<uuid>.m4a"; the first
// group is the name the writer would have published it under.
const std::regex& streamingAACTemporaryName() {
  static const std::regex expression(
      R"(^\.([0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\.m4a))"
      R"(\.audioConverterStreamingAAC-[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}\.m4a$)",
      std::regex::ECMAScript);
  return expression;
}

// A recording killed before its writer finished leaves its audio in the
// writer's temporary file, fragmented so that it reads up to its last whole
// fragment. That file takes the name the writer would have published, so it
// counts as the recording's audio; an existing file of that name is never
// replaced, and nothing is deleted.
void adoptStreamingAACTemporaries(DurableFileSystem& fileSystem, const FileURL& staging) {
  const FileURL recoveryURL = staging.appending(".recovery", true);
  const std::string& recovery = recoveryURL.fileSystemPath();
  try {
    // With create false, a missing recovery folder simply means there is nothing to adopt. A
    // placement error is logged and ends only this step, so the launch cleanup can still go on to
    // the other staging directory.
    if (!AppPaths::prepareOwnedDirectory(fileSystem, recoveryURL, staging, false)) return;
  } catch (const Error& error) {
    logger().error("Cannot adopt interrupted recordings in {}: {}", recovery, error.what());
    return;
  }
  bool adopted = false;
  for (const std::string& name : fileSystem.directoryEntries(recoveryURL)) {
    std::smatch match;
    // `match` points into `name`, so group 1 has to be read while this entry's name is alive.
    if (!std::regex_match(name, match, streamingAACTemporaryName())) continue;
    const FileURL pathURL = recoveryURL.appending(name, false);
    const std::string& path = pathURL.fileSystemPath();
    // The look does not follow links, so a symbolic link is skipped along with directories, files
    // of other users and empty files.
    const std::optional<FileStatus> entry = statusOrNone(fileSystem, pathURL);
    // An empty file holds nothing to adopt; the queue's clean-up removes it.
    if (!entry || entry->type != FileStatus::Type::regular || entry->ownerID != ::geteuid() || entry->size == 0) {
      continue;
    }
    const FileURL targetURL = recoveryURL.appending(match[1].str(), false);
    try {
      fileSystem.renameWithoutReplacing(pathURL, targetURL);
    } catch (const FileError& error) {
      logger().error("Could not adopt the interrupted recording {} as {}: {}; it stays where it is", path,
                     targetURL.fileSystemPath(), errnoText(error.errnoValue()));
      continue;
    }
    logger().notice("Adopted the interrupted recording {} as {}", path, targetURL.fileSystemPath());
    adopted = true;
  }
  // All renames happen inside one folder, so a single sync after the loop covers them; without a
  // rename there is nothing to sync.
  if (!adopted) return;
  try {
    fileSystem.synchronizeDirectory(recoveryURL);
  } catch (const FileError& error) {
    logger().error("Could not sync the adoption in {}: {}", recovery, error.what());
  }
}

}  // namespace

// Each matching regular file in the recording staging directory meets three tests in order. A
// preparation link whose audio has another name is deleted; a recording without a published copy
// is moved to ".recovery"; whatever remains is deleted. The order matters, because the last step
// removes without asking. A missing recording staging directory skips to the second directory,
// while a misplaced one throws before either is cleaned.
void AppPaths::cleanupStagingLeftovers(DurableFileSystem& fileSystem, const std::string& recordingStaging,
                                       const std::string& postRecordingInputStaging,
                                       const std::string& recordsDirectory,
                                       const PublishedCopyCheck& hasPublishedCopy) {
  // The records directory the application knows, not each path's own
  // parent: a parent compared with itself would accept any directory.
  if (prepareOwnedDirectory(fileSystem, FileURL::asStored(recordingStaging, true),
                            FileURL::asStored(recordsDirectory, true), false)) {
    std::vector<std::regex> expressions;
    for (const std::string& pattern : recordingStagingPatterns()) {
      expressions.emplace_back(pattern, std::regex::ECMAScript);
    }
    const FileURL staging = FileURL::directory(standardizedPath(recordingStaging));
    // Made at the first staged recording to move; none when it cannot be.
    bool recoveryPrepared = false;
    std::optional<FileURL> recovery;
    for (const std::string& name : fileSystem.directoryEntries(staging)) {
      // Names that fit no pattern, ".recovery" itself among them, are left alone.
      bool matches = std::any_of(expressions.begin(), expressions.end(),
                                 [&](const std::regex& expression) { return std::regex_search(name, expression); });
      if (!matches) continue;
      const FileURL staged = staging.appending(name, false);
      const std::string& path = staged.fileSystemPath();
      const std::optional<FileStatus> entry = statusOrNone(fileSystem, staged);
      if (!entry || entry->type != FileStatus::Type::regular) continue;
      // A link count of 2 means the audio is also held under another name, so removing this one
      // loses nothing. With a count of 1 the link may be the last copy, and it falls through to be
      // treated like any other staged recording.
      if (isPreparationStagedLinkName(name) && entry->linkCount > 1) {
        removeFileIfPresent(fileSystem, staged);
        continue;
      }
      // Every staged recording's name begins with its record's lower-case UUID.
      if (isStagedRecording(name) && !(hasPublishedCopy && hasPublishedCopy(name.substr(0, 36), path))) {
        if (!recoveryPrepared) {
          // Set before the attempt, so a folder that cannot be made is tried and logged once and
          // not again for each recording.
          recoveryPrepared = true;
          FileURL folder = staging.appending(".recovery", true);
          try {
            prepareOwnedDirectory(fileSystem, folder, staging, true);
            // Reached only when the folder passed the ownership checks. Until then `folder` keeps
            // its value, which the error message below needs.
            recovery = std::move(folder);
          } catch (const Error& error) {
            logger().error("No recovery folder {}: {}; staged recordings stay in place", folder.fileSystemPath(),
                           error.what());
          }
        }
        // Without a recovery folder the file stays where it is; the continue below keeps it from
        // reaching the removal.
        if (recovery) moveIntoRecovery(fileSystem, staged, *recovery);
        continue;
      }
      // What gets here is a progressive spool or a recording whose record points at a published
      // copy.
      removeFileIfPresent(fileSystem, staged);
    }
    // Runs after the moves, so a staged "R-A.m4a" takes its name in the recovery folder first, and
    // a temporary that would claim the same name then keeps its own.
    adoptStreamingAACTemporaries(fileSystem, staging);
  }
  // This directory has no recovery step: regular files that match its pattern are deleted without
  // asking about a published copy.
  removeStaleFiles(fileSystem, postRecordingInputStaging, recordsDirectory, postRecordingInputStagingPatterns());
}

// The parts are joined unchecked. Unless both are 36-character lower-case UUID texts,
// isPreparationStagedLinkName will not recognize the result, and neither the listing nor the link
// cleanup will treat it as a link.
std::string AppPaths::preparationStagedLinkName(std::string_view recordID, std::string_view stagingID) {
  std::string name(recordID);
  name += kPreparationInfix;
  name += stagingID;
  name += ".m4a";
  return name;
}

std::vector<AppPaths::StagedPreparationLink> AppPaths::stagedPreparationLinks(DurableFileSystem& fileSystem,
                                                                              const std::string& recordingStaging,
                                                                              const std::string& recordsDirectory,
                                                                              std::string_view recordID) {
  std::vector<StagedPreparationLink> links;
  if (!prepareOwnedDirectory(fileSystem, FileURL::asStored(recordingStaging, true),
                             FileURL::asStored(recordsDirectory, true), false)) {
    return links;
  }
  const FileURL staging = FileURL::directory(standardizedPath(recordingStaging));
  const std::string prefix = std::string(recordID) + std::string(kPreparationInfix);
  for (const std::string& name : fileSystem.directoryEntries(staging)) {
    // The prefix selects the record and the full check validates the rest, so an empty or
    // shortened record ID lists nothing.
    if (!name.starts_with(prefix) || !isPreparationStagedLinkName(name)) continue;
    const FileURL path = staging.appending(name, false);
    const std::optional<FileStatus> entry = statusOrNone(fileSystem, path);
    if (!entry || entry->type != FileStatus::Type::regular) continue;
    links.push_back({path.fileSystemPath(), entry->deviceID, entry->fileID, entry->linkCount});
  }
  // Sorting by path makes the result independent of the order in which the directory is listed.
  std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return links;
}

// UUIDs in these names are lower case with hyphens, the only form the
// staging writers produce.
const std::vector<std::string>& AppPaths::recordingStagingPatterns() {
  static const std::vector<std::string> patterns{
      R"(^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\.m4a$)",
      R"(^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-preparation-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\.m4a$)",
      R"(^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-segment-[0-9]{4}\.mp4$)",
      R"(^progressive-asr-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\.pcm$)",
  };
  return patterns;
}

// Covers only "<record>-<attempt>.m4a"; preparation links, segments and spools in this directory
// are not matched and stay.
const std::vector<std::string>& AppPaths::postRecordingInputStagingPatterns() {
  static const std::vector<std::string> patterns{
      R"(^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\.m4a$)",
  };
  return patterns;
}

}  // namespace korvello
