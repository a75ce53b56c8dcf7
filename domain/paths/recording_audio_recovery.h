// `RecordingAudioRecovery`: the ".recovery" folder inside the recording
// staging folder, where the audio of a running recording lives until it is
// finalized (the writer's final file "<record>-<attempt>.m4a", its hidden
// temporary ".<record>-<attempt>.m4a.audioConverterStreamingAAC-<uuid>.m4a"
// and the live feed's spool "progressive-asr-<record>-<attempt>.pcm").
// Locates that folder safely, decides which files belong to a record (by
// name and place, never by content), describes them, and deletes them only
// while each is still the file that was listed (device and inode).
//
// Stateless; any thread. Failures throw `FileError` whose errno is the POSIX
// code: ENOENT for a missing folder, EACCES for a folder that cannot be
// opened, is foreign or cannot be made 0700, ESTALE for a file replaced
// between listing and deleting, otherwise the failed call's errno.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"

namespace korvello {

struct RecordingAudioRecovery {
  static constexpr const char* directoryName = ".recovery";
  using FileIdentity = std::array<std::uint64_t, 2>;  // device, inode (lstat)

  // The ".recovery" folder of `stagingRoot`, both checked (and created 0700
  // with `create`) as owned directories; ENOENT when one is missing.
  static FileURL recoveryDirectory(const FileURL& stagingRoot, bool create);
  // `recoveryDirectory(stagingRoot, false)` with none for a missing folder
  // instead of ENOENT, which the launch meets for nearly every record; any
  // other failure throws the same.
  static std::optional<FileURL> existingRecoveryDirectory(const FileURL& stagingRoot);
  // The record's regular files owned by the user in the folder, sorted by
  // path; empty when the folder is missing. The folder is listed and its
  // files looked at through `fileSystem`.
  static std::vector<FileURL> ownedFileURLs(const Uuid& recordID, const FileURL& stagingRoot,
                                            bool includeStreamingAACTemporary,
                                            DurableFileSystem& fileSystem = *DurableFileSystem::production());
  // The same with the writer's temporary one, for a deletion, which must
  // leave no file of the record behind: one named as the record's that
  // cannot be looked at throws its error instead of being passed over.
  static std::vector<FileURL> ownedFileURLsStrictly(const Uuid& recordID, const FileURL& stagingRoot,
                                                    DurableFileSystem& fileSystem);
  // The records for which `ownedFileURLs` finds a file, from one listing of
  // the folder: what the launch asks about each of thousands of records.
  // Empty when the folder is missing; any other failure throws the same.
  // Looks through `fileSystem`.
  static std::set<Uuid> recordsOwningFiles(DurableFileSystem& fileSystem, const FileURL& stagingRoot,
                                           bool includeStreamingAACTemporary);
  // Place and name only: `path` is standardized, lies directly in the
  // recovery folder (as named or with links resolved) and its lower-cased
  // name is one of the record's. Never fails.
  static bool isOwnedFile(const FileURL& path, const Uuid& recordID, const FileURL& stagingRoot,
                          bool includeStreamingAACTemporary);
  // One line per non-empty owned file (and `additionalFile`), "<format>: <path>";
  // none when there is no such file.
  static std::optional<std::string> describeOwnedFiles(const Uuid& recordID, const FileURL& stagingRoot,
                                                       const std::optional<FileURL>& additionalFile);
  // Deletes the record's files, the writer's temporary one included, then
  // the folder when it is empty. Stops with ESTALE at a file that changed.
  static void deleteOwnedFiles(const Uuid& recordID, const FileURL& stagingRoot);
  // Deletes only the record's live-feed spools, each while it is still the
  // file that was listed, then the folder when it is empty; the recording's
  // own audio files stay. Stops with ESTALE at a file that changed.
  static void deleteProgressiveSpools(const Uuid& recordID, const FileURL& stagingRoot);
  // A missing or non-empty folder is no error.
  static void removeRecoveryDirectoryIfEmpty(const FileURL& stagingRoot);

  static std::optional<FileIdentity> fileIdentity(const FileURL& path);
  static bool isNonEmptyOwnedRegularFile(const FileURL& path);
  // The same looked at through `fileSystem`.
  static bool isNonEmptyOwnedRegularFile(const FileURL& path, DurableFileSystem& fileSystem);
  static bool isEmptyOwnedRegularFile(const FileURL& path);
};

namespace recording_audio_recovery_internal {
// `deleteOwnedFiles` with a hook that runs before each identity check, so a
// test can replace a file between listing and deleting.
void deleteOwnedFiles(const Uuid& recordID, const FileURL& stagingRoot,
                      const std::function<void(const FileURL& file)>& beforeDelete);
}  // namespace recording_audio_recovery_internal

}  // namespace korvello
