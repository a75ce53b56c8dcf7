/*
 * Turns file system calls that throw into steps that return an error number, so callers can decide
 * on each failure without handling exceptions. Most methods run their call through errnoOfStep,
 * where 0 means success, and return either that number or a std::expected holding the value. Name
 * limits and link resolution differ: they can still throw. Two methods prepare a temporary file
 * beside a destination and hand its location to the caller, who has to move it into place. No
 * method here keeps state between calls; they share only the file system object.
 */
#include "records/directory/internal/record_directory_file_steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <span>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/uuid.h"
#include "domain/paths/app_paths.h"
#include "records/files/record_files_error.h"

namespace korvello {

namespace {

// Only the type bits are set, without permissions, so the type can be compared directly with
// S_IFDIR or S_IFREG. Anything that is not a file, directory or link gets 0 and matches neither.
RecordDirectoryFileStatus statusOf(const FileStatus& status) {
  mode_t type = 0;
  switch (status.type) {
    case FileStatus::Type::regular: type = S_IFREG; break;
    case FileStatus::Type::directory: type = S_IFDIR; break;
    case FileStatus::Type::symbolicLink: type = S_IFLNK; break;
    case FileStatus::Type::other: type = 0; break;
  }
  using Clock = std::chrono::system_clock;
  // Seconds and nanoseconds are added first and then cut to the clock's own tick. With a tick of
  // one microsecond, 10 s and 1,500 ns become 10.000001 s. Two times that differ by less than a
  // tick can therefore compare equal.
  const auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(status.modifiedSeconds) + std::chrono::nanoseconds(status.modifiedNanoseconds)));
  return RecordDirectoryFileStatus{type, status.deviceID, status.fileID, static_cast<uid_t>(status.ownerID), modified};
}

// The temporary file lies in the destination's own directory, because a rename cannot cross file
// systems. A new UUID in each call keeps two writers for the same destination from choosing the
// same name.
FileURL temporarySiblingOf(const FileURL& destination) {
  return destination.deletingLastPathComponent().appending(
      durableWriteTemporaryName(destination.lastPathComponent(), Uuid::random()), false);
}

}  // namespace

bool RecordDirectoryFileStatus::isDirectory() const { return type == S_IFDIR; }
bool RecordDirectoryFileStatus::isRegularFile() const { return type == S_IFREG; }

std::expected<RecordDirectoryFileStatus, int> RecordDirectoryFileSteps::lstat(const FileURL& path) const {
  std::optional<FileStatus> status;
  if (const int error = errnoOfStep([&] { status = fileSystem_.status(path); })) return std::unexpected(error);
  // A missing entry arrives as an empty status, not as an error. It becomes ENOENT here, so
  // callers find absence in the same place as other failures.
  if (!status) return std::unexpected(ENOENT);
  return statusOf(*status);
}

std::expected<std::vector<std::string>, int> RecordDirectoryFileSteps::contentsOfDirectory(const FileURL& path) const {
  std::vector<std::string> names;
  if (const int error = errnoOfStep([&] { names = fileSystem_.directoryEntries(path); })) {
    return std::unexpected(error);
  }
  return names;
}

int RecordDirectoryFileSteps::makeDirectory(const FileURL& path, mode_t mode) const {
  return errnoOfStep([&] { fileSystem_.createDirectory(path, static_cast<std::uint32_t>(mode)); });
}

int RecordDirectoryFileSteps::removeDirectory(const FileURL& path) const {
  return errnoOfStep([&] { fileSystem_.removeDirectory(path); });
}

int RecordDirectoryFileSteps::unlink(const FileURL& path) const {
  return errnoOfStep([&] { fileSystem_.removeFile(path); });
}

// Meant for moves where an occupied destination must be reported as an error; the plain rename
// below gives no such protection.
int RecordDirectoryFileSteps::renameExclusive(const FileURL& source, const FileURL& destination) const {
  return errnoOfStep([&] { fileSystem_.renameWithoutReplacing(source, destination); });
}

int RecordDirectoryFileSteps::rename(const FileURL& source, const FileURL& destination) const {
  return errnoOfStep([&] { fileSystem_.rename(source, destination); });
}

// The step argument is written only on failure and names the part that failed: "fsync" if the
// error says so, otherwise "open". Only FileError is turned into a number; other exceptions pass
// through.
int RecordDirectoryFileSteps::synchronize(const FileURL& path, bool directory, std::string& step) const {
  try {
    if (directory) {
      fileSystem_.synchronizeDirectory(path);
    } else {
      fileSystem_.synchronizeFile(path);
    }
    return 0;
  } catch (const FileError& error) {
    step = error.operation() == "fsync" ? "fsync" : "open";
    // Callers read 0 as success, so a failure that carries no error number is reported as EIO.
    return error.errnoValue() != 0 ? error.errnoValue() : EIO;
  }
}

std::expected<std::unique_ptr<ReadableFile>, int> RecordDirectoryFileSteps::openForReading(const FileURL& path) const {
  std::unique_ptr<ReadableFile> file;
  if (const int error = errnoOfStep([&] { file = fileSystem_.openForReading(path); })) return std::unexpected(error);
  return file;
}

// The buffer is only viewed, not copied, so it must hold at least the given size in bytes. The
// result is the count the file reports, which callers must use instead of the size they asked for.
std::expected<std::size_t, int> RecordDirectoryFileSteps::read(ReadableFile& file, char* buffer,
                                                               std::size_t size) const {
  std::size_t count = 0;
  if (const int error = errnoOfStep([&] { count = file.read(std::as_writable_bytes(std::span(buffer, size))); })) {
    return std::unexpected(error);
  }
  return count;
}

std::expected<std::string, int> RecordDirectoryFileSteps::readFile(const FileURL& path) const {
  std::string bytes;
  if (const int error = errnoOfStep([&] { bytes = readFileContents(fileSystem_, path); })) return std::unexpected(error);
  return bytes;
}

// The device and file ids are those the caller saw when it examined the source. On success the
// caller owns the temporary file; on failure none is meant to remain, and the error is that of the
// step that failed first.
std::expected<FileURL, int> RecordDirectoryFileSteps::copyFileToTemporarySibling(const FileURL& source,
                                                                                 std::uint64_t deviceID,
                                                                                 std::uint64_t fileID,
                                                                                 const FileURL& destination) const {
  std::unique_ptr<ReadableFile> input;
  FileStatus opened;
  if (const int error = errnoOfStep([&] {
        input = fileSystem_.openForReading(source);
        // The status is taken from the open file, not from its name. The file that is checked is
        // then the one that is copied, even if the name is pointed elsewhere in between.
        opened = input->status();
      })) {
    return std::unexpected(error);
  }
  // The file opened must be the one identified earlier: a name may point at
  // another file by now.
  if (opened.type != FileStatus::Type::regular || opened.deviceID != deviceID || opened.fileID != fileID) {
    return std::unexpected(ESTALE);
  }
  const FileURL temporary = temporarySiblingOf(destination);
  std::unique_ptr<WritableFile> output;
  // Create-only: a copy never lands on an existing entry, and only a file
  // made here is removed on failure.
  if (const int error = errnoOfStep([&] { output = fileSystem_.createFile(temporary, 0600); })) {
    return std::unexpected(error);
  }
  // Closing belongs to the step because a write error may show only then. Left to the destructor,
  // it would not reach the caller and an incomplete copy could pass as good.
  const int error = errnoOfStep([&] {
    fileSystem_.copyContents(*input, *output);
    output->close();
  });
  // The handle is released before the file is removed, whether or not the close above was reached.
  output.reset();
  if (error != 0) {
    // The result of the removal is ignored on purpose, so that the caller gets the error that
    // caused the failure and not one from the cleanup.
    errnoOfStep([&] { fileSystem_.removeFile(temporary); });
    return std::unexpected(error);
  }
  return temporary;
}

std::expected<FileURL, int> RecordDirectoryFileSteps::writeTemporarySibling(std::string_view bytes,
                                                                            const FileURL& destination) const {
  const FileURL temporary = temporarySiblingOf(destination);
  std::unique_ptr<WritableFile> file;
  // Create-only and 0600: nothing is overwritten, and only a file made here
  // is removed on failure.
  if (const int error = errnoOfStep([&] { file = fileSystem_.createFile(temporary, 0600); })) {
    return std::unexpected(error);
  }
  // As in the copy above, the close is part of the step, so its failure also discards the file.
  const int error = errnoOfStep([&] {
    file->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    file->close();
  });
  file.reset();
  if (error != 0) {
    errnoOfStep([&] { fileSystem_.removeFile(temporary); });
    return std::unexpected(error);
  }
  return FileURL::asStored(temporary.fileSystemPath(), false);
}

bool RecordDirectoryFileSteps::prepareOwnedDirectory(const FileURL& directory, const FileURL& root,
                                                     bool create) const {
  return AppPaths::prepareOwnedDirectory(fileSystem_, directory, root, create);
}

// Unlike the steps above, this one throws: a file error becomes an invalid name limit error that
// keeps the error number.
long RecordDirectoryFileSteps::nameLimit(const FileURL& directory) const {
  try {
    return static_cast<long>(fileSystem_.maximumNameLength(directory));
  } catch (const FileError& error) {
    throw RecordFilesError::invalidNameLimit(error.errnoValue());
  }
}

std::string RecordDirectoryFileSteps::resolvingSymlinks(const FileURL& path) const {
  return fileSystem_.resolvingSymbolicLinks(path);
}

std::string RecordDirectoryFileSteps::resolvingSymlinks(const FileURL& path, const FileURL& resolvedParent) const {
  return resolvingSymlinksWithStatus(path, resolvedParent).canonicalPath;
}

// The given parent must already be the resolved parent of the path; this is not checked. With path
// /a/b/c and parent /r, a directory c gives /r/c and its status, while a file or a missing c gives
// /r/c without a status. If c is a link, the whole path is resolved.
RecordDirectoryFileSteps::ResolvedDirectory RecordDirectoryFileSteps::resolvingSymlinksWithStatus(
    const FileURL& path, const FileURL& resolvedParent) const {
  // The resolution keeps a name that is no link, and appends a missing one
  // to its resolved parent as well; anything it cannot look at resolves the
  // whole path again.
  std::optional<FileStatus> status;
  bool looked = true;
  try {
    status = fileSystem_.status(path);
  } catch (const FileError& error) {
    // ENOTDIR means that something above the name is no directory, so the entry cannot exist and
    // is treated as missing. Any other file error, such as EACCES, leaves open whether the name is
    // a link, and the short way is not taken.
    looked = error.errnoValue() == ENOTDIR;
  }
  if (looked && (!status || status->type != FileStatus::Type::symbolicLink)) {
    ResolvedDirectory resolved{resolvedParent.appending(path.lastPathComponent(), false).fileSystemPath(), std::nullopt};
    // The status already read is passed on for directories, which saves the caller a second look.
    if (status && status->type == FileStatus::Type::directory) resolved.directoryStatus = statusOf(*status);
    return resolved;
  }
  // No status is returned here: what was read, if anything, describes the link and not the place
  // it leads to.
  return {fileSystem_.resolvingSymbolicLinks(path), std::nullopt};
}

}  // namespace korvello
