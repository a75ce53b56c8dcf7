// `RecordingImportFileCommitter`: the only writer of an import into the
// records directory. It names where the media importer leaves the prepared
// audio (".media-import-<attempt>.m4a" in the records directory), publishes a
// new record's audio, empty notes, transcript and summary files and its record
// document create-only (flush, rename only onto a free name, flush the
// directory) and takes exactly those files out again when the import fails
// later. Text files are staged beside their final names as
// ".<name>.import-<uuid>.tmp" first.
//
//   FileURL destination = co_await committer.prepareDestination(records, attemptID);
//   // ... the importer writes the audio at `destination` ...
//   RecordingImportPublishedFiles files = co_await committer.publish(destination.path, fileSet, document);
//   co_await committer.rollBack(files);  // when a later step fails
//
// A published file is remembered by device and inode, so a withdrawal never
// removes a file that somebody put at the same name meanwhile. Cancellation of
// the calling task is honoured between the steps of a publication, and a
// cancelled publication is withdrawn like a failed one. A crash may leave the
// prepared audio or staged files behind; `isLeftoverName` recognises them for
// the launch clean-up.
//
// While an attempt runs, a marker beside its prepared audio
// (".media-import-<attempt>.source", the chosen file's path) says so; it is
// written durably before any audio and removed when the attempt ends,
// however it ends. A marker found at launch is an import that a crash cut
// short, whose leftovers the clean-up removes: `interruptedImports` lists
// them so that the user can be told and can import the file again, and
// `forgetInterruptedImport` removes the marker once the user has answered.
//
// Thread rule: actor; each operation hops onto its executor and runs to its
// end without suspending. Ownership rule: hold it in a `shared_ptr` while its
// operations run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/edit/record_file_publisher.h"
#include "records/files/record_file_set.h"
#include "services/recording_import/recording_importing.h"

namespace korvello {

struct RecordingImportPublishedFiles {
  RecordFileSet fileSet;
  // Audio, notes, transcript, summary, record document.
  std::vector<ExclusiveFilePublicationToken> publicationTokens;

  friend bool operator==(const RecordingImportPublishedFiles&, const RecordingImportPublishedFiles&) = default;
};

class RecordingImportFileCommitter final : public Actor {
public:
  struct StagedFile {
    FileURL finalURL;
    FileURL stagedURL;
  };

  explicit RecordingImportFileCommitter(RecordFilePublisher publisher = {});

  // Creates the records directory; throws its `FileError`, or
  // `RecordFilesError::fileAlreadyExists` when the destination exists.
  Task<FileURL> prepareDestination(FileURL recordsDirectory, Uuid attemptID);
  // On failure nothing it published remains; the error is passed on. The
  // files land showing `lease`, the new record's, when one is given; a
  // publisher that guards the records directory refuses them without it.
  Task<RecordingImportPublishedFiles> publish(std::string preparedAudio, RecordFileSet fileSet,
                                              std::string recordDocument,
                                              std::optional<RecordFolderLease> lease = std::nullopt);
  // Withdraws the published files, last first, then removes the record
  // directory when it is empty. Never throws.
  Task<void> rollBack(RecordingImportPublishedFiles files);
  // Never throws.
  Task<void> removePreparedAudio(std::string path);
  // The attempt's marker, durably; throws the write's `FileError`. The
  // attempt removes it with `forgetInterruptedImport` when it ends.
  Task<void> markImportStarted(FileURL recordsDirectory, Uuid attemptID, std::string sourcePath);
  // Writes each text to a new staged sibling of its final path; on a failed
  // write removes what it staged and throws the write's error.
  Task<std::vector<StagedFile>> stageFiles(std::vector<std::pair<std::string, std::string>> files);

  // ".media-import-<uuid in lower case>.m4a".
  static std::string preparedAudioName(const Uuid& attemptID);
  // "." + name + ".import-<uuid in lower case>.tmp".
  static std::string stagedName(std::string_view finalName, const Uuid& uuid);
  // Whether an entry's name is exactly one an import gives its hidden files:
  // a prepared-audio destination (".media-import-<uuid>.m4a"), the media
  // importer's temporary beside it (".<name>.media-import-<UUID>.m4a") or a
  // staged text file (".<name>.import-<uuid>.tmp").
  static bool isLeftoverName(std::string_view entry);
  // Run at launch, before any import: removes the leftovers of imports a
  // crash cut short, in the records directory and its record directories.
  // Only regular files of this user whose names match exactly; failures are
  // ignored.
  static void removeLeftovers(const FileURL& recordsDirectory) noexcept;
  // ".media-import-<uuid in lower case>.source".
  static std::string importMarkerName(const Uuid& attemptID);
  // The markers in the records directory (regular files of this user with a
  // path in them), oldest first. Never throws.
  static std::vector<InterruptedRecordingImport> interruptedImports(const FileURL& recordsDirectory) noexcept;
  // Removes the attempt's marker; any thread. Never throws.
  static void forgetInterruptedImport(const FileURL& recordsDirectory, const Uuid& attemptID) noexcept;

private:
  std::vector<StagedFile> stageFilesNow(const std::vector<std::pair<std::string, std::string>>& files,
                                        const RecordFolderLease* lease = nullptr) const;
  ExclusiveFilePublicationToken publishOne(const std::string& source, const std::string& destination,
                                           const RecordFolderLease* lease) const;
  void withdrawAll(const std::vector<ExclusiveFilePublicationToken>& tokens) const noexcept;

  const RecordFilePublisher publisher_;
};

}  // namespace korvello
