// The operations on an existing record's files outside a full re-render:
// reading the record file safely, rewriting its title and audio path after its
// files moved, applying transcript edits in place, measuring a file, moving
// an item to the Trash, and deleting a record's audio only after proving that
// the file belongs to that record.
//
// Stateless and synchronous; any thread. Keeping two operations off one
// record's files at the same time is the caller's duty (the record
// transaction). File-system failures throw `FileError` with the errno.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/durable_file_system.h"
#include "core/error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/trash/trash.h"

namespace korvello {

enum class RecordMarkdownRelocationResult { missing, empty, unchanged, updated };

// A record file to rewrite after its files moved: the new title (none: keep)
// and the new audio file.
struct RecordMarkdownRelocation {
  std::string recordFile;
  std::optional<std::string> title;
  FileURL audioFile;
};

class RecordFileServiceError : public Error {
public:
  enum class Case { invalidRecordDocument = 0 };
  explicit RecordFileServiceError(std::string detail);
  Case errorCase() const { return Case::invalidRecordDocument; }
};

class RecordAudioDeletionError : public Error {
public:
  enum class Case { ownershipNotProven = 0 };
  explicit RecordAudioDeletionError(std::string rule);
  Case errorCase() const { return Case::ownershipNotProven; }
};

// One byte edit of a transcript Markdown text: `byteLength` bytes at
// `byteOffset` (relative to the caller's base offset) become `text`.
struct TranscriptByteEdit {
  std::int64_t byteOffset = 0;
  std::int64_t byteLength = 0;
  std::string text;
};

// The file inputs of a post-recording job that the audio deletion checks.
struct PostRecordingJobFiles {
  Uuid recordID;
  FileURL audioURL;
  FileURL transcriptURL;
  FileURL recordURL;
  FileURL recordParentURL;
  FileURL speakerDataURL;
  std::optional<FileURL> notesURL;
  std::optional<FileURL> summaryURL;
};

class RecordFileService {
public:
  // The bytes of a regular file, opened without following a final symbolic
  // link; anything but a regular file is `invalidRecordDocument`.
  static std::string readRecordDocument(const std::string& path);
  // The same through the file system it is given.
  static std::string readRecordDocument(DurableFileSystem& fileSystem, const std::string& path);

  // Rewrites the record file's "audioFilePath" line and, when given, its
  // "title" line; the new content replaces the file durably. Throws
  // `invalidRecordDocument` for non-UTF-8 content and
  // `RecordMarkdownRelocationError` for a malformed front matter (the file is
  // then untouched). Read and written through `fileSystem`.
  static RecordMarkdownRelocationResult relocateRecordMarkdown(
      const std::string& path, const std::optional<std::string>& title, const FileURL& audioFile,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());
  // The same for many record files, all replaced with two file-system
  // synchronizations in all (a folder that moves carries every record file
  // under it). Missing, empty and unchanged files are skipped; a file that
  // cannot be rewritten throws before any file is replaced.
  static void relocateRecordMarkdowns(std::span<const RecordMarkdownRelocation> relocations,
                                      DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // Applies the edits in order to the file. The file must be a regular file
  // of `expectedSize` bytes when given. Edits that only add bytes at the end
  // are written in place and fsynced; any other change (a truncation, an edit
  // inside the text) replaces the file durably. An edit that does not fit
  // throws `invalidRecordDocument` and leaves the file as it was.
  static void applyTranscriptEdits(std::span<const TranscriptByteEdit> edits, const std::string& path,
                                   std::int64_t baseOffset, bool truncatingFirst,
                                   std::optional<std::int64_t> expectedSize);

  // The size of a regular file (a symbolic link is refused).
  static std::int64_t regularFileSize(const std::string& path);

  // Moves the item into the Trash; its path there.
  static std::string trashItem(Trash& trash, const std::string& path);

  // True when `directory` is the records root or a chain of real directories
  // below it with valid names, none of them a reserved service directory.
  static bool isValidRecordParentDirectory(const FileURL& directory, const FileURL& recordsRoot);

  // Deletes the record's audio file when every ownership rule holds, else
  // throws `ownershipNotProven` and touches nothing. A missing file is success.
  static void deleteRecordAudio(const Uuid& recordID, const FileURL& audioFile,
                                const PostRecordingJobFiles& snapshot, const FileURL& recordsRoot);
};

}  // namespace korvello
