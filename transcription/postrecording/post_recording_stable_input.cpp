/*
 * Gives a job its own hard link to an audio file and takes that link away again. Making an input
 * prepares the staging directory, notes the source's device and inode, links it under a fresh name
 * and returns only once the link shows the same identity. Releasing checks directory, location and
 * identity before it unlinks. The device and inode stored in the input tie the two calls together.
 */
#include "transcription/postrecording/post_recording_stable_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "domain/paths/app_paths.h"
#include "domain/transcription/local_post_recording_processor_error.h"

namespace korvello {

FileURL stableInputStagingDirectory(const std::optional<FileURL>& stagingRoot, const FileURL& audioURL) {
  if (stagingRoot) return FileURL::directory(stagingRoot->fileSystemPath());
  return audioURL.deletingLastPathComponent().appending(postRecordingInputStagingDirectoryName, true);
}

StableInput makeStableInput(const std::optional<FileURL>& stagingRoot, const FileURL& audioURL,
                            const Uuid& recordID, std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
                            bool usesCapturedProgressiveClock) {
  const std::string directory = stableInputStagingDirectory(stagingRoot, audioURL).fileSystemPath();
  // Comes before any look at the audio, so a directory that fails the check ends the call with no
  // link made.
  AppPaths::prepareOwnedDirectory(directory, parentPath(directory), true);

  // `lstat` does not follow symlinks, so a symlink to a good audio file is seen as a symlink and
  // refused below.
  struct stat audio {};
  if (::lstat(audioURL.fileSystemPath().c_str(),
              &audio) != 0) throw LocalPostRecordingProcessorError::stableInputFailed(errno);
  // After a successful lstat errno says nothing about the file: name the
  // actual problem instead of passing on a stale or zero value.
  if (!S_ISREG(audio.st_mode)) throw LocalPostRecordingProcessorError::stableInputFailed(EINVAL);

  // The random part lets one record have several links at once; `link` fails on an existing name
  // instead of replacing it.
  const std::string link =
      FileURL::directory(directory)
          .appending(recordID.lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a", false)
          .fileSystemPath();
  // Hard links cannot cross file systems, so a staging root on another volume ends here with
  // EXDEV.
  if (::link(audioURL.fileSystemPath().c_str(), link.c_str()) != 0) {
    throw LocalPostRecordingProcessorError::stableInputFailed(errno);
  }

  // The source path may name another file by the time it is linked, so the link's identity is
  // compared with the one read earlier.
  struct stat linked {};
  if (::lstat(link.c_str(), &linked) == 0 && S_ISREG(linked.st_mode) && linked.st_dev == audio.st_dev &&
      linked.st_ino == audio.st_ino) {
    return StableInput{link,
                       directory,
                       static_cast<std::uint64_t>(linked.st_dev),
                       static_cast<std::uint64_t>(linked.st_ino),
                       std::move(checkpoint),
                       usesCapturedProgressiveClock};
  }
  ::unlink(link.c_str());
  throw LocalPostRecordingProcessorError::stableInputFailed(EIO);
}

void releaseStableInput(const StableInput& input) noexcept {
  try {
    if (!AppPaths::prepareOwnedDirectory(input.root, parentPath(input.root), false)) return;
    // The link must be a direct child: with root /a/s, a url of /a/s/x/y.m4a is left alone.
    if (parentPath(standardizedPath(input.url)) != standardizedPath(input.root)) return;
    struct stat linked {};
    if (::lstat(input.url.c_str(), &linked) != 0) return;
    if (static_cast<std::uint64_t>(linked.st_dev) != input.deviceID ||
        static_cast<std::uint64_t>(linked.st_ino) != input.fileID) {
      return;
    }
    ::unlink(input.url.c_str());
  } catch (...) {
    // Releasing is best effort: a link left behind is only a stray hard link.
  }
}

}  // namespace korvello
