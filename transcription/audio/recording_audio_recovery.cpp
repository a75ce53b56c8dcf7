#include "transcription/audio/recording_audio_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_error.h"
#include "core/posix_file.h"

namespace korvello {

std::optional<std::string> RecordingAudioRecovery::recoveryDirectory(const std::string& parent, bool create) {
  std::string folder = joinPath(parent, directoryName);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    int code = errno;
    if (code != ENOENT) throwFileError("lstat", folder, code);
    if (!create) return std::nullopt;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwFileError("mkdir", folder, errno);
    if (::lstat(folder.c_str(), &status) != 0) throwFileError("lstat", folder, errno);
  }
  if (!S_ISDIR(status.st_mode)) throwFileError("validate", folder, ENOTDIR);
  if (status.st_uid != ::getuid()) throwFileError("validate", folder, EPERM);
  if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) throwFileError("chmod", folder, errno);
  return folder;
}

void RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(const std::string& parent) {
  struct stat parentStatus {};
  if (::lstat(parent.c_str(), &parentStatus) != 0) {
    if (errno == ENOENT) return;
    throwFileError("lstat", parent, errno);
  }
  std::optional<std::string> folder = recoveryDirectory(parent, false);
  if (!folder) return;
  if (::rmdir(folder->c_str()) != 0) {
    int code = errno;
    if (code == ENOTEMPTY || code == EEXIST || code == ENOENT) return;
    throwFileError("rmdir", *folder, code);
  }
}

}  // namespace korvello
