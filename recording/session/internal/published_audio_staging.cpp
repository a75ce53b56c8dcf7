/*
 * Gives a preparation a second name for the published audio, so that the data stays readable under
 * it even if the published name is removed or replaced meanwhile. Staging records the link's
 * device and inode, and removal compares them again before it unlinks. A hard link needs both
 * names on one file system; otherwise the link call fails and staging throws.
 */
#include "recording/session/internal/published_audio_staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "audio/runtime/recording_session_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "domain/paths/app_paths.h"

namespace korvello {

namespace {

RecordingSessionError finalizationFailed(std::string text) {
  return RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed, std::move(text));
}

std::string stagingFailedText(int code) {
  return "Published audio staging failed (code " + std::to_string(code) + ")";
}

}  // namespace

StablePublishedAudioInput stagePublishedAudio(const FileURL& publishedURL, const Uuid& recordID,
                                              const FileURL& recordingStagingRootURL, const Uuid& stagingID) {
  const std::string& publishedPath = publishedURL.fileSystemPath();
  const std::string& recordingStagingRoot = recordingStagingRootURL.fileSystemPath();
  AppPaths::prepareOwnedDirectory(recordingStagingRoot, parentPath(standardizedPath(recordingStagingRoot)), true);
  struct stat published {};
  // lstat does not follow a symbolic link, so a link fails the regular-file test. The identity
  // read here is the one the new link is compared with.
  if (::lstat(publishedPath.c_str(), &published) != 0 || !S_ISREG(published.st_mode)) {
    throw finalizationFailed("Published audio is missing, symbolic, or not a regular file");
  }
  const std::string root = standardizedPath(recordingStagingRoot);
  const std::string name =
      AppPaths::preparationStagedLinkName(recordID.lowercaseString(), stagingID.lowercaseString());
  const std::string staged = FileURL::directory(root).appending(name, false).fileSystemPath();
  if (::link(publishedPath.c_str(), staged.c_str()) != 0) throw finalizationFailed(stagingFailedText(errno));
  // The published name could be replaced between the lstat and the link. The new link would then
  // have another inode, so it is dropped and staging fails.
  struct stat link {};
  if (::lstat(staged.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_dev == published.st_dev &&
      link.st_ino == published.st_ino) {
    return StablePublishedAudioInput{staged, publishedURL, root, static_cast<std::uint64_t>(link.st_dev),
                                     static_cast<std::uint64_t>(link.st_ino)};
  }
  ::unlink(staged.c_str());
  throw finalizationFailed(stagingFailedText(EIO));
}

void StablePublishedAudioInput::removeStagedCopy() const {
  if (fileID == 0) return;
  try {
    if (!AppPaths::prepareOwnedDirectory(root, parentPath(standardizedPath(root)), false)) return;
  } catch (...) {
    return;
  }
  // Only a direct child of the root qualifies: with root /s, the path /s/sub/x.m4a has the parent
  // /s/sub and is left alone.
  if (standardizedPath(parentPath(standardizedPath(url))) != standardizedPath(root)) return;
  struct stat staged {};
  if (::lstat(url.c_str(), &staged) == 0 && S_ISREG(staged.st_mode) &&
      static_cast<std::uint64_t>(staged.st_dev) == deviceID && static_cast<std::uint64_t>(staged.st_ino) == fileID) {
    ::unlink(url.c_str());
  }
}

}  // namespace korvello
