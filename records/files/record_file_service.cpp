#include "records/files/record_file_service.h"

#include <cerrno>
#include <span>
#include <vector>

#include "domain/paths/app_paths.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "core/text/text.h"
#include "records/files/record_directory_paths.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"

namespace korvello {

namespace {

// Anything but a regular file (a FIFO opens without blocking) is refused.
FileStatus regularFileStatus(const FileStatus& status, const std::string& path) {
  if (status.type != FileStatus::Type::regular) throw RecordFileServiceError("not a regular file: " + path);
  return status;
}

void readExactly(EditableFile& file, char* buffer, std::size_t count, std::int64_t offset, const std::string& path) {
  while (count > 0) {
    const std::size_t n = file.readAt(offset, std::as_writable_bytes(std::span(buffer, count)));
    if (n == 0) throw RecordFileServiceError("file shrank while edited: " + path);
    buffer += n;
    count -= n;
    offset += static_cast<std::int64_t>(n);
  }
}

[[noreturn]] void refuse(const std::string& rule) { throw RecordAudioDeletionError(rule); }

bool isRealDirectory(DurableFileSystem& fileSystem, const FileURL& url) {
  try {
    const std::optional<FileStatus> status = fileSystem.status(url);
    return status && status->type == FileStatus::Type::directory;
  } catch (const FileError&) {
    return false;
  }
}

// realpath(3) of the path as written.
std::string resolved(DurableFileSystem& fileSystem, const std::string& path) {
  return fileSystem.resolvingSymbolicLinks(FileURL::asStored(path, false));
}

}  // namespace

RecordFileServiceError::RecordFileServiceError(std::string detail)
    : Error("RecordFileServiceError", 0, "invalidRecordDocument: " + detail) {}

RecordAudioDeletionError::RecordAudioDeletionError(std::string rule)
    : Error("RecordAudioDeletionError", 0, "ownershipNotProven: " + rule) {}

std::string RecordFileService::readRecordDocument(DurableFileSystem& fileSystem, const std::string& path) {
  std::unique_ptr<ReadableFile> file = fileSystem.openForReading(FileURL::file(path));
  regularFileStatus(file->status(), path);
  std::string bytes;
  char buffer[64 * 1024];
  while (const std::size_t count = file->read(std::as_writable_bytes(std::span(buffer)))) bytes.append(buffer, count);
  return bytes;
}

namespace {

// The record file's new bytes, or nothing when there is nothing to write.
std::optional<std::string> relocatedRecordDocument(DurableFileSystem& fileSystem, const std::string& path,
                                                   const std::optional<std::string>& title, const FileURL& audioFile,
                                                   RecordMarkdownRelocationResult& result) {
  std::string bytes;
  try {
    bytes = RecordFileService::readRecordDocument(fileSystem, path);
  } catch (const FileError& e) {
    if (e.errnoValue() != ENOENT) throw;
    result = RecordMarkdownRelocationResult::missing;
    return std::nullopt;
  }
  if (bytes.empty()) {
    result = RecordMarkdownRelocationResult::empty;
    return std::nullopt;
  }
  if (!text::isValidUtf8(bytes)) throw RecordFileServiceError("not UTF-8 text: " + path);
  std::string rewritten = RecordMarkdownMetadata::relocatedFrontMatter(bytes, title, audioFile.fileSystemPath());
  if (rewritten == bytes) {
    result = RecordMarkdownRelocationResult::unchanged;
    return std::nullopt;
  }
  result = RecordMarkdownRelocationResult::updated;
  return rewritten;
}

}  // namespace

RecordMarkdownRelocationResult RecordFileService::relocateRecordMarkdown(DurableFileSystem& fileSystem,
                                                                         const std::string& path,
                                                                         const std::optional<std::string>& title,
                                                                         const FileURL& audioFile) {
  RecordMarkdownRelocationResult result{};
  std::optional<std::string> rewritten = relocatedRecordDocument(fileSystem, path, title, audioFile, result);
  // Durable replacement: the old or the new record file survives a crash,
  // never an empty or torn one.
  if (rewritten) writeDataAtomically(fileSystem, *rewritten, FileURL::file(path));
  return result;
}

void RecordFileService::relocateRecordMarkdowns(DurableFileSystem& fileSystem,
                                                std::span<const RecordMarkdownRelocation> relocations) {
  std::vector<DurableReplacement> replacements;
  for (const RecordMarkdownRelocation& relocation : relocations) {
    RecordMarkdownRelocationResult result{};
    std::optional<std::string> rewritten =
        relocatedRecordDocument(fileSystem, relocation.recordFile, relocation.title, relocation.audioFile, result);
    if (rewritten) replacements.push_back({relocation.recordFile, std::move(*rewritten)});
  }
  writeManyDataAtomically(fileSystem, replacements);
}

void RecordFileService::applyTranscriptEdits(DurableFileSystem& fileSystem, std::span<const TranscriptByteEdit> edits,
                                             const std::string& path, std::int64_t baseOffset, bool truncatingFirst,
                                             std::optional<std::int64_t> expectedSize) {
  std::unique_ptr<EditableFile> file = fileSystem.openForEditing(FileURL::file(path));
  const std::int64_t size = regularFileStatus(file->status(), path).size;
  if (expectedSize && *expectedSize != size) {
    throw RecordFileServiceError("size differs from the last known size: " + path);
  }
  // Only bytes added at the end may be written in place: a crash then
  // leaves the earlier text whole. Anything else (a reset, a change inside
  // the text) would cut or overwrite text that a crash could lose.
  bool appendsOnly = !truncatingFirst || baseOffset == size;
  std::int64_t end = size;
  for (const TranscriptByteEdit& edit : edits) {
    if (edit.byteLength != 0 || baseOffset + edit.byteOffset != end) appendsOnly = false;
    end += static_cast<std::int64_t>(edit.text.size());
  }
  if (appendsOnly) {
    for (const TranscriptByteEdit& edit : edits) {
      file->writeAt(baseOffset + edit.byteOffset, std::as_bytes(std::span(edit.text)));
    }
    file->synchronize();
    file->close();
    return;
  }

  std::string content(static_cast<std::size_t>(size), '\0');
  readExactly(*file, content.data(), content.size(), 0, path);
  if (truncatingFirst) {
    if (baseOffset < 0) throwFileError("ftruncate", path, EINVAL);
    content.resize(static_cast<std::size_t>(baseOffset));
  }
  for (const TranscriptByteEdit& edit : edits) {
    std::int64_t position = baseOffset + edit.byteOffset;
    std::int64_t size = static_cast<std::int64_t>(content.size());
    if (position < 0 || edit.byteLength < 0) throw RecordFileServiceError("edit outside the file: " + path);
    std::int64_t editEnd = position + edit.byteLength;
    if (editEnd > 0 && editEnd > size) throw RecordFileServiceError("edit beyond the end of the file: " + path);
    content.replace(static_cast<std::size_t>(position), static_cast<std::size_t>(edit.byteLength), edit.text);
  }
  file->close();
  // Durable replacement: the old or the new text survives a crash, never an
  // emptied or half rewritten file.
  writeDataAtomically(fileSystem, content, FileURL::file(path));
}

std::int64_t RecordFileService::regularFileSize(DurableFileSystem& fileSystem, const std::string& path) {
  const std::optional<FileStatus> status = fileSystem.status(FileURL::file(path));
  if (!status) throwFileError("lstat", path, ENOENT);
  return regularFileStatus(*status, path).size;
}

std::string RecordFileService::trashItem(Trash& trash, const std::string& path) {
  std::string trashed = trash.trashItem(path);
  if (trashed.empty()) throwFileError("trash", path, EIO);
  return trashed;
}

bool RecordFileService::isValidRecordParentDirectory(DurableFileSystem& fileSystem, const FileURL& directoryURL,
                                                     const FileURL& recordsRoot) {
  std::string directory = standardizedPath(directoryURL.fileSystemPath());
  std::string root = standardizedPath(recordsRoot.fileSystemPath());
  if (directory == root) return true;
  std::string prefix = root == "/" ? root : root + "/";
  if (directory.size() <= prefix.size() || directory.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view remainder = std::string_view(directory).substr(prefix.size());
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t slash = remainder.find('/', start);
    pieces.push_back(remainder.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view piece : pieces) {
    if (piece.empty() || piece == "." || piece == ".." || containsForbiddenNameCharacter(piece) ||
        AppPaths::isReservedRecordsDirectoryName(piece)) {
      return false;
    }
  }
  FileURL level = FileURL::asStored(root, true);
  for (std::string_view piece : pieces) {
    level = level.appending(piece, true);
    if (!isRealDirectory(fileSystem, level)) return false;
  }
  return true;
}

void RecordFileService::deleteRecordAudio(DurableFileSystem& fileSystem, const Uuid& recordID,
                                          const FileURL& audioFile, const PostRecordingJobFiles& snapshot,
                                          const FileURL& recordsRoot) {
  if (snapshot.recordID != recordID) refuse("the job belongs to another record");
  if (audioFile.fileSystemPath().empty() || audioFile.fileSystemPath().front() != '/') refuse("the audio path is not absolute");
  if (recordsRoot.fileSystemPath().empty() || recordsRoot.fileSystemPath().front() != '/') refuse("the records root is not absolute");

  std::string resolvedRoot = resolved(fileSystem, standardizedPath(recordsRoot.fileSystemPath()));
  std::string audio = standardizedPath(audioFile.fileSystemPath());
  std::string resolvedAudio = resolved(fileSystem, audio);
  std::string recordDirectory = parentPath(standardizedPath(snapshot.recordURL.fileSystemPath()));
  std::string resolvedRecordDirectory = resolved(fileSystem, recordDirectory);
  std::string parent = standardizedPath(snapshot.recordParentURL.fileSystemPath());

  std::optional<RecordFileSet> expected;
  try {
    expected.emplace(recordDirectory);
  } catch (const Error&) {
    refuse("the record directory has no file set");
  }
  if (!isValidRecordParentDirectory(fileSystem, FileURL::directory(parent), FileURL::directory(resolvedRoot))) {
    refuse("the record parent is not valid");
  }

  if (parentPath(recordDirectory) != parent || parentPath(resolvedRecordDirectory) != parent) {
    refuse("the record directory is not in its parent");
  }
  if (parentPath(audio) != recordDirectory || parentPath(resolvedAudio) != resolvedRecordDirectory) {
    refuse("the audio file is not in the record directory");
  }
  auto liesInRecordDirectory = [&](const std::string& path) {
    return parentPath(standardizedPath(path)) == resolvedRecordDirectory;
  };
  if (!liesInRecordDirectory(snapshot.transcriptURL.fileSystemPath()) || !liesInRecordDirectory(snapshot.speakerDataURL.fileSystemPath()) ||
      (snapshot.notesURL && !liesInRecordDirectory(snapshot.notesURL->fileSystemPath())) ||
      (snapshot.summaryURL && !liesInRecordDirectory(snapshot.summaryURL->fileSystemPath()))) {
    refuse("a record file is not in the record directory");
  }

  auto sameName = [](const std::string& path, const std::string& expectedPath) {
    return lastPathComponent(path) == lastPathComponent(expectedPath);
  };
  if (!sameName(snapshot.recordURL.fileSystemPath(), expected->recordURL.fileSystemPath()) || !sameName(audio, expected->audioURL.fileSystemPath()) ||
      !sameName(snapshot.transcriptURL.fileSystemPath(), expected->transcriptURL.fileSystemPath()) ||
      !sameName(snapshot.speakerDataURL.fileSystemPath(), expected->speakerDataURL.fileSystemPath()) ||
      (snapshot.notesURL && !sameName(snapshot.notesURL->fileSystemPath(), expected->notesURL.fileSystemPath())) ||
      (snapshot.summaryURL && !sameName(snapshot.summaryURL->fileSystemPath(),
                                        expected->summaryURL.fileSystemPath()))) {
    refuse("a file name differs from the record's file names");
  }

  if (standardizedPath(snapshot.audioURL.fileSystemPath()) != resolvedAudio) refuse("the job's audio is another file");
  for (const std::optional<FileURL>& other :
       {std::optional<FileURL>(snapshot.recordURL), std::optional<FileURL>(snapshot.transcriptURL),
        std::optional<FileURL>(snapshot.speakerDataURL), snapshot.notesURL, snapshot.summaryURL}) {
    if (other && standardizedPath(other->fileSystemPath()) == resolvedAudio) refuse("the audio is also another record file");
  }

  const FileURL audioURL = FileURL::asStored(audio, false);
  const std::optional<FileStatus> status = fileSystem.status(audioURL);
  if (!status) return;
  if (status->type != FileStatus::Type::regular) refuse("the audio is not a regular file");
  try {
    fileSystem.removeFile(audioURL);
  } catch (const FileError& error) {
    if (error.errnoValue() != ENOENT) throw;
  }
}

}  // namespace korvello
