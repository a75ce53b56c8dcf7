/*
 * Recognizes the files of a record in the recovery folder by path and name, and creates, checks
 * and removes that folder. Names are lower-cased once and then matched by taking known pieces off
 * the front of a view; a piece is removed only when it matches. Folder access looks at the entry
 * itself first and then checks type, owner and mode before the path is handed out, and removal
 * passes through the same checks.
 */
#include "transcription/audio/recording_audio_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"

namespace korvello {

namespace {

// Consumes an 8-4-4-4-12 UUID at the front of an already lower-cased `text`.
bool consumeUuid(std::string_view& text) {
  if (text.size() < 36 || !Uuid::parse(text.substr(0, 36))) return false;
  text.remove_prefix(36);
  return true;
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool RecordingAudioRecovery::isOwnedFile(const std::string& path, const Uuid& recordID,
                                         const std::string& stagingDirectory, bool includeStreamingAACTemporary) {
  if (path.empty() || path.front() != '/' || standardizedPath(path) != path) return false;
  std::string recovery = resolvingSymlinksInPath(joinPath(standardizedPath(stagingDirectory), directoryName));
  // Only the parent is resolved, and it must equal the recovery folder exactly, so a file in a
  // subfolder is refused.
  if (resolvingSymlinksInPath(parentPath(path)) != recovery) return false;
  const std::string name = lowercased(lastPathComponent(path));
  const std::string record = recordID.lowercaseString();
  // "<record>-<uuid>.m4a"
  std::string_view rest = name;
  if (consume(rest, record) && consume(rest, "-") && consumeUuid(rest) && rest == ".m4a") return true;
  // "progressive-asr-<record>-<uuid>.pcm"
  rest = name;
  if (consume(rest, "progressive-asr-") && consume(rest, record) && consume(rest, "-") && consumeUuid(rest) &&
      rest == ".pcm") {
    return true;
  }
  if (!includeStreamingAACTemporary) return false;
  rest = name;
  // The literal is in lower case because `name` is; mixed case here would never match.
  return consume(rest, ".") && consume(rest, record) && consume(rest, "-") && consumeUuid(rest) &&
         consume(rest, ".m4a.audioconverterstreamingaac-") && consumeUuid(rest) && rest == ".m4a";
}

std::optional<std::string> RecordingAudioRecovery::recoveryDirectory(const std::string& parent, bool create) {
  std::string folder = joinPath(parent, directoryName);
  struct stat status {};
  // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
  // check below.
  if (::lstat(folder.c_str(), &status) != 0) {
    int code = errno;
    if (code != ENOENT) throwFileError("lstat", folder, code);
    if (!create) return std::nullopt;
    // EEXIST means that something else created the entry since the first lstat. The second lstat
    // then reads what is really there, and the checks below apply to it too.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwFileError("mkdir", folder, errno);
    if (::lstat(folder.c_str(), &status) != 0) throwFileError("lstat", folder, errno);
  }
  if (!S_ISDIR(status.st_mode)) throwFileError("validate", folder, ENOTDIR);
  if (status.st_uid != ::getuid()) throwFileError("validate", folder, EPERM);
  // The mask also covers the set-id and sticky bits, so a mode of 01700 is reset as well.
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
  // rmdir itself refuses a folder with entries, so no separate test for emptiness is needed that
  // could be outdated by the time of removal.
  if (::rmdir(folder->c_str()) != 0) {
    int code = errno;
    if (code == ENOTEMPTY || code == EEXIST || code == ENOENT) return;
    throwFileError("rmdir", *folder, code);
  }
}

}  // namespace korvello
