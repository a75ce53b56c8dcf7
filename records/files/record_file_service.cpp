/*
 * Reads, rewrites, measures, trashes and deletes the files of a record, keeping no state between
 * calls. Text changes share one pattern: open without following a final link, check that the
 * target is a regular file, build the new bytes in memory, then hand them to an atomic writer; a
 * pure append is written into the file itself. Relocating one file or many runs through the same
 * helper, which decides whether anything needs writing. Audio deletion is a chain of path
 * comparisons that must all pass before the single unlink at its end.
 */
#include "records/files/record_file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "domain/paths/app_paths.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "core/posix_file.h"
#include "core/text/text.h"
#include "records/files/record_directory_paths.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"

namespace korvello {

namespace {

// O_NONBLOCK only keeps a FIFO planted at the path from blocking the open;
// the type check right after refuses it.
UniqueFd openNoFollow(const std::string& path, int access) {
  int fd;
  do {
    // O_NOFOLLOW covers only the last path component, where a symbolic link makes the open fail
    // with ELOOP; links in parent directories are still followed. O_CLOEXEC keeps the descriptor
    // out of programs started by exec.
    fd = ::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwFileError("open", path, errno);
  return UniqueFd(fd);
}

// Asks the open descriptor and not the path, so the answer describes the very file that is then
// read or written, even if the name is given to another file meanwhile.
struct stat regularFileStatus(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw RecordFileServiceError("not a regular file: " + path);
  return st;
}

// Fills the whole buffer or throws. pread may return fewer bytes than asked, so the loop advances
// buffer, count and offset together. Zero bytes before the count is reached means the file is now
// shorter than the size taken earlier.
void preadExactly(int fd, char* buffer, std::size_t count, off_t offset, const std::string& path) {
  while (count > 0) {
    ssize_t n = ::pread(fd, buffer, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", path, errno);
    }
    if (n == 0) throw RecordFileServiceError("file shrank while edited: " + path);
    buffer += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
}

// Writes every byte at an explicit offset or throws. After a short write the view drops the part
// already written: 3 of 5 bytes at offset 14 leave 2 bytes for offset 17. The view is a copy, so
// the caller's text is unchanged.
void pwriteAll(int fd, std::string_view bytes, off_t offset, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

[[noreturn]] void refuse(const std::string& rule) { throw RecordAudioDeletionError(rule); }

// lstat does not follow a final link, so a symbolic link to a directory counts as no directory.
// Any lstat failure, such as a missing path, also gives false.
bool isRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The 0 passed to the base class is the numeric value of Case::invalidRecordDocument in the
// header; the two must stay equal.
RecordFileServiceError::RecordFileServiceError(std::string detail)
    : Error("RecordFileServiceError", 0, "invalidRecordDocument: " + detail) {}

RecordAudioDeletionError::RecordAudioDeletionError(std::string rule)
    : Error("RecordAudioDeletionError", 0, "ownershipNotProven: " + rule) {}

// A symbolic link fails in the open with a FileError, while a directory or FIFO opens and is then
// refused by the type check with RecordFileServiceError. Callers that tell the two apart depend on
// this.
std::string RecordFileService::readRecordDocument(const std::string& path) {
  UniqueFd fd = openNoFollow(path, O_RDONLY);
  regularFileStatus(fd.get(), path);
  return readAll(fd.get(), path);
}

std::string RecordFileService::readRecordDocument(DurableFileSystem& fileSystem, const std::string& path) {
  std::unique_ptr<ReadableFile> file = fileSystem.openForReading(FileURL::file(path));
  // The type is checked before the first read, since reading a FIFO or a device could block or
  // never end.
  if (file->status().type != FileStatus::Type::regular) throw RecordFileServiceError("not a regular file: " + path);
  std::string bytes;
  char buffer[64 * 1024];
  while (std::size_t count = file->read(std::as_writable_bytes(std::span(buffer)))) bytes.append(buffer, count);
  return bytes;
}

namespace {

// The record file's new bytes, or nothing when there is nothing to write.
std::optional<std::string> relocatedRecordDocument(DurableFileSystem& fileSystem, const std::string& path,
                                                   const std::optional<std::string>& title, const FileURL& audioFile,
                                                   RecordMarkdownRelocationResult& result) {
  std::string bytes;
  try {
    // Reading directly and catching ENOENT avoids a separate existence test, after which the file
    // could still vanish. Other errors, such as a refused link or missing permission, go on to the
    // caller instead of passing for a missing file.
    bytes = RecordFileService::readRecordDocument(fileSystem, path);
  } catch (const FileError& e) {
    if (e.errnoValue() != ENOENT) throw;
    result = RecordMarkdownRelocationResult::missing;
    return std::nullopt;
  }
  // An empty file has no front matter to relocate, so it is reported as its own result and is not
  // treated as malformed.
  if (bytes.empty()) {
    result = RecordMarkdownRelocationResult::empty;
    return std::nullopt;
  }
  if (!text::isValidUtf8(bytes)) throw RecordFileServiceError("not UTF-8 text: " + path);
  std::string rewritten = RecordMarkdownMetadata::relocatedFrontMatter(bytes, title, audioFile.fileSystemPath());
  // Comparing the full bytes makes a repeated relocation harmless: when title and path already
  // match, nothing is written and the file keeps its inode and modification time.
  if (rewritten == bytes) {
    result = RecordMarkdownRelocationResult::unchanged;
    return std::nullopt;
  }
  result = RecordMarkdownRelocationResult::updated;
  return rewritten;
}

}  // namespace

RecordMarkdownRelocationResult RecordFileService::relocateRecordMarkdown(const std::string& path,
                                                                         const std::optional<std::string>& title,
                                                                         const FileURL& audioFile,
                                                                         DurableFileSystem& fileSystem) {
  // The helper sets this on each path that returns, and an exception leaves without a result, so
  // the initial value is not seen by a caller.
  RecordMarkdownRelocationResult result{};
  std::optional<std::string> rewritten = relocatedRecordDocument(fileSystem, path, title, audioFile, result);
  // Durable replacement: the old or the new record file survives a crash,
  // never an empty or torn one.
  if (rewritten) writeDataAtomically(fileSystem, *rewritten, FileURL::file(path));
  return result;
}

void RecordFileService::relocateRecordMarkdowns(std::span<const RecordMarkdownRelocation> relocations,
                                                DurableFileSystem& fileSystem) {
  // The first loop only reads and computes. Since a malformed, non-UTF-8 or unreadable file throws
  // there, before the single write call below, no file of the batch has been replaced by then.
  // Keep the two phases apart when changing this.
  std::vector<DurableReplacement> replacements;
  for (const RecordMarkdownRelocation& relocation : relocations) {
    RecordMarkdownRelocationResult result{};
    std::optional<std::string> rewritten =
        relocatedRecordDocument(fileSystem, relocation.recordFile, relocation.title, relocation.audioFile, result);
    if (rewritten) replacements.push_back({relocation.recordFile, std::move(*rewritten)});
  }
  writeManyDataAtomically(fileSystem, replacements);
}

// Takes one of two routes. If each edit lands exactly at the current end, the bytes are written
// into the open file and fsynced. Otherwise the whole file is loaded, the edits are applied to the
// copy, and the copy replaces the file. On both routes an edit's position is baseOffset plus
// byteOffset, in bytes, and refers to the text as the earlier edits left it.
void RecordFileService::applyTranscriptEdits(std::span<const TranscriptByteEdit> edits, const std::string& path,
                                             std::int64_t baseOffset, bool truncatingFirst,
                                             std::optional<std::int64_t> expectedSize) {
  UniqueFd fd = openNoFollow(path, O_RDWR);
  struct stat st = regularFileStatus(fd.get(), path);
  // This check comes before any change: a size other than the one the caller knows means that its
  // offsets were computed for different text.
  if (expectedSize && *expectedSize != st.st_size) {
    throw RecordFileServiceError("size differs from the last known size: " + path);
  }
  // Only bytes added at the end may be written in place: a crash then
  // leaves the earlier text whole. Anything else (a reset, a change inside
  // the text) would cut or overwrite text that a crash could lose.
  bool appendsOnly = !truncatingFirst || baseOffset == st.st_size;
  // Follows where the end of the file will be after each edit. With 14 bytes, base 0 and the
  // inserts " more" at 14 and "!" at 19, the end moves from 14 to 19 to 20 and both count as
  // appends. A second edit at 0 would not match the end and would send the whole batch to the
  // replacement route.
  std::int64_t end = st.st_size;
  for (const TranscriptByteEdit& edit : edits) {
    if (edit.byteLength != 0 || baseOffset + edit.byteOffset != end) appendsOnly = false;
    end += static_cast<std::int64_t>(edit.text.size());
  }
  if (appendsOnly) {
    for (const TranscriptByteEdit& edit : edits) {
      pwriteAll(fd.get(), edit.text, static_cast<off_t>(baseOffset + edit.byteOffset), path);
    }
    // The edit may be reported as done only once the appended bytes have been synchronized;
    // without this a power cut after the return could lose them.
    fsyncFd(fd.get(), path);
    return;
  }

  // Works on a full copy of the file, so an edit that is refused halfway through the list leaves
  // the file on disk as it was.
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  preadExactly(fd.get(), content.data(), content.size(), 0, path);
  if (truncatingFirst) {
    // Must come before the resize, because a negative offset cast to an unsigned size would ask
    // for an enormous string. It is reported as EINVAL, the error ftruncate gives for a negative
    // length.
    if (baseOffset < 0) throwFileError("ftruncate", path, EINVAL);
    content.resize(static_cast<std::size_t>(baseOffset));
  }
  for (const TranscriptByteEdit& edit : edits) {
    std::int64_t position = baseOffset + edit.byteOffset;
    // Taken anew for each edit, since earlier edits change the length. For "abc" with the edits
    // {0, 1, "A"} and {2, 5, "x"}, the first fits, the second would end at 7 in a 3-byte text and
    // throws, and the first is discarded with the copy.
    std::int64_t size = static_cast<std::int64_t>(content.size());
    if (position < 0 || edit.byteLength < 0) throw RecordFileServiceError("edit outside the file: " + path);
    std::int64_t editEnd = position + edit.byteLength;
    if (editEnd > 0 && editEnd > size) throw RecordFileServiceError("edit beyond the end of the file: " + path);
    content.replace(static_cast<std::size_t>(position), static_cast<std::size_t>(edit.byteLength), edit.text);
  }
  fd.close(path);
  // Durable replacement: the old or the new text survives a crash, never an
  // emptied or half rewritten file.
  writeDataAtomically(*DurableFileSystem::production(), content, FileURL::file(path));
}

// Uses lstat, so a symbolic link is seen as itself and refused instead of giving the size of its
// target.
std::int64_t RecordFileService::regularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throwFileError("lstat", path, errno);
  if (!S_ISREG(st.st_mode)) throw RecordFileServiceError("not a regular file: " + path);
  return st.st_size;
}

// An empty path from the trash counts as a failure and becomes EIO, so a caller that gets a value
// back has a non-empty path.
std::string RecordFileService::trashItem(Trash& trash, const std::string& path) {
  std::string trashed = trash.trashItem(path);
  if (trashed.empty()) throwFileError("trash", path, EIO);
  return trashed;
}

// Compares the standardized paths as text first and looks at the disk last. The root itself is
// accepted without a disk check; below it each component needs an allowed name, and each level
// must be a real directory.
bool RecordFileService::isValidRecordParentDirectory(const FileURL& directoryURL, const FileURL& recordsRoot) {
  std::string directory = standardizedPath(directoryURL.fileSystemPath());
  std::string root = standardizedPath(recordsRoot.fileSystemPath());
  if (directory == root) return true;
  // The trailing slash makes the match end at a component: with root "/d/records", the path
  // "/d/recordss/Work" does not count as inside. The root "/" already ends in a slash, and adding
  // another would match nothing.
  std::string prefix = root == "/" ? root : root + "/";
  if (directory.size() <= prefix.size() || directory.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view remainder = std::string_view(directory).substr(prefix.size());
  // The pieces are views into the directory string above, which therefore must not change while
  // they are in use. "Work/Q3" gives "Work" and "Q3".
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
  // Walks down from the root one level at a time, because checking only the last directory would
  // miss a symbolic link in the middle of the chain that leads outside the root.
  FileURL level = FileURL::asStored(root, true);
  for (std::string_view piece : pieces) {
    level = level.appending(piece, true);
    if (!isRealDirectory(level.fileSystemPath())) return false;
  }
  return true;
}

// Compares two independent descriptions of the files: the paths in the job snapshot and the names
// that RecordFileSet derives from the record directory. The order of the rules decides which one
// is reported, and nothing on disk is changed until all have passed.
void RecordFileService::deleteRecordAudio(const Uuid& recordID, const FileURL& audioFile,
                                          const PostRecordingJobFiles& snapshot, const FileURL& recordsRoot) {
  if (snapshot.recordID != recordID) refuse("the job belongs to another record");
  if (audioFile.fileSystemPath().empty() || audioFile.fileSystemPath().front() != '/') refuse("the audio path is not absolute");
  if (recordsRoot.fileSystemPath().empty() || recordsRoot.fileSystemPath().front() != '/') refuse("the records root is not absolute");

  // Paths are kept both as written and with links resolved. Requiring agreement between the two
  // forms is what exposes a link that would lead the deletion into another directory.
  std::string resolvedRoot = resolvingSymlinksInPath(standardizedPath(recordsRoot.fileSystemPath()));
  std::string audio = standardizedPath(audioFile.fileSystemPath());
  std::string resolvedAudio = resolvingSymlinksInPath(audio);
  std::string recordDirectory = parentPath(standardizedPath(snapshot.recordURL.fileSystemPath()));
  std::string resolvedRecordDirectory = resolvingSymlinksInPath(recordDirectory);
  std::string parent = standardizedPath(snapshot.recordParentURL.fileSystemPath());

  std::optional<RecordFileSet> expected;
  // A directory from which no file set can be built is reported as unproven ownership, so the
  // caller sees one error type for it and not the internal one.
  try {
    expected.emplace(recordDirectory);
  } catch (const Error&) {
    refuse("the record directory has no file set");
  }
  // The root is passed in resolved form while the parent is only standardized, so a job whose
  // parent path runs through a link above the root is refused here.
  if (!isValidRecordParentDirectory(FileURL::directory(parent), FileURL::directory(resolvedRoot))) {
    refuse("the record parent is not valid");
  }

  // Both forms must have the same parent; a record directory that is a link to a place elsewhere
  // in the tree fails on the second comparison.
  if (parentPath(recordDirectory) != parent || parentPath(resolvedRecordDirectory) != parent) {
    refuse("the record directory is not in its parent");
  }
  if (parentPath(audio) != recordDirectory || parentPath(resolvedAudio) != resolvedRecordDirectory) {
    refuse("the audio file is not in the record directory");
  }
  // Compares with the resolved directory, so the job's paths must already be written without
  // links. Notes and summary are optional and are checked only when the job has them.
  auto liesInRecordDirectory = [&](const std::string& path) {
    return parentPath(standardizedPath(path)) == resolvedRecordDirectory;
  };
  if (!liesInRecordDirectory(snapshot.transcriptURL.fileSystemPath()) || !liesInRecordDirectory(snapshot.speakerDataURL.fileSystemPath()) ||
      (snapshot.notesURL && !liesInRecordDirectory(snapshot.notesURL->fileSystemPath())) ||
      (snapshot.summaryURL && !liesInRecordDirectory(snapshot.summaryURL->fileSystemPath()))) {
    refuse("a record file is not in the record directory");
  }

  // Only the last components are compared here, as the directories were settled by the rules
  // above.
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

  // Compared with the resolved audio path: if the audio name is a link, the job would have to name
  // the link's target, and the next rule refuses a target that is one of the record's other files.
  if (standardizedPath(snapshot.audioURL.fileSystemPath()) != resolvedAudio) refuse("the job's audio is another file");
  for (const std::optional<FileURL>& other :
       {std::optional<FileURL>(snapshot.recordURL), std::optional<FileURL>(snapshot.transcriptURL),
        std::optional<FileURL>(snapshot.speakerDataURL), snapshot.notesURL, snapshot.summaryURL}) {
    if (other && standardizedPath(other->fileSystemPath()) == resolvedAudio) refuse("the audio is also another record file");
  }

  // Reached only after the ownership rules hold, so a missing file counts as success for this
  // record's own audio and not for an arbitrary path. lstat makes a link in the audio's place fail
  // the regular-file rule.
  struct stat st {};
  if (::lstat(audio.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throwFileError("lstat", audio, errno);
  }
  if (!S_ISREG(st.st_mode)) refuse("the audio is not a regular file");
  // ENOENT here means that the file disappeared after the lstat, which is the outcome the caller
  // wanted.
  if (::unlink(audio.c_str()) != 0 && errno != ENOENT) throwFileError("unlink", audio, errno);
}

}  // namespace korvello
