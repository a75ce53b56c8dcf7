/*
 * Puts one gate, `enter`, in front of each overridden step: it logs the step, decides whether it
 * fails, and only then does the call go on to the wrapped file system. Files opened here are
 * wrapped too and report to the same gate, so path steps and file steps share one log and one
 * countdown. Tests set failures first, run the code, then read the log.
 */
#include "records/testing/scripted_record_directory_file_system.h"

#include "core/file_error.h"

namespace korvello::testing {

namespace {

// Holds its owner by reference, so the file system must outlive the files it opened. Each `read`
// call is a step of its own: one `status` and two reads move the countdown by three.
class ScriptedReadableFile final : public ReadableFile {
public:
  ScriptedReadableFile(ScriptedRecordDirectoryFileSystem& owner, std::unique_ptr<ReadableFile> file, std::string path)
      : owner_(owner), file_(std::move(file)), path_(std::move(path)) {}

  // Returns the wrapped file's own status: an owner set with `reportOwner` shows only in the
  // path-based `status`.
  FileStatus status() const override {
    owner_.enter("fstat", path_, "fstat");
    return file_->status();
  }
  std::size_t read(std::span<std::byte> buffer) override {
    owner_.enter("read", path_, "read");
    return file_->read(buffer);
  }

private:
  ScriptedRecordDirectoryFileSystem& owner_;
  std::unique_ptr<ReadableFile> file_;
  std::string path_;
};

class ScriptedWritableFile final : public WritableFile {
public:
  // The path is fixed at opening. Writes after a rename are still logged, and matched for failure,
  // under the old name.
  ScriptedWritableFile(ScriptedRecordDirectoryFileSystem& owner, std::unique_ptr<WritableFile> file, std::string path)
      : owner_(owner), file_(std::move(file)), path_(std::move(path)) {}

  void write(std::span<const std::byte> bytes) override {
    owner_.enter("write", path_, "write");
    file_->write(bytes);
  }
  // When this step is made to fail, the wrapped file's `close` isn't called; the file is left to
  // its destructor.
  void close() override {
    owner_.enter("close", path_, "close");
    file_->close();
  }

private:
  ScriptedRecordDirectoryFileSystem& owner_;
  std::unique_ptr<WritableFile> file_;
  std::string path_;
};

}  // namespace

ScriptedRecordDirectoryFileSystem::ScriptedRecordDirectoryFileSystem(std::shared_ptr<DurableFileSystem> wrapped)
    : ForwardingDurableFileSystem(std::move(wrapped)) {}

// Replaces a countdown still running. With `n` = 3 the next two steps pass, the third fails, and
// later ones pass again, since a countdown at 0 is off.
void ScriptedRecordDirectoryFileSystem::failCall(std::size_t n, int error) {
  countdown_ = n;
  countdownError_ = error;
}

// A second call for the same pair replaces the error.
void ScriptedRecordDirectoryFileSystem::failOperation(const std::string& operation, const std::string& path,
                                                      int error) {
  failingOperations_[{operation, path}] = error;
}

// Leaves the log, the reported owners and the synchronization setting as they are.
void ScriptedRecordDirectoryFileSystem::clearFailures() {
  countdown_ = 0;
  failingOperations_.clear();
}

// Also true for a step that was made to fail, since steps are logged before they throw.
bool ScriptedRecordDirectoryFileSystem::called(const std::string& operation, const std::string& path) const {
  for (const Call& call : calls_) {
    if (call.operation == operation && call.path == path) return true;
  }
  return false;
}

void ScriptedRecordDirectoryFileSystem::enter(const std::string& operation, const std::string& path,
                                              const char* systemCall) {
  calls_.push_back(Call{operation, path});
  int error = 0;
  // The test for 0 comes first so the unsigned counter never wraps. From 2, the first step leaves
  // 1 and falls through to the named failures; the second reaches 0 and fails. When both apply to
  // one step, the countdown's error wins.
  if (countdown_ > 0 && --countdown_ == 0) {
    error = countdownError_;
  } else if (auto failing = failingOperations_.find({operation, path}); failing != failingOperations_.end()) {
    error = failing->second;
  }
  if (error != 0) throwFileError(systemCall, path, error);
}

std::optional<FileStatus> ScriptedRecordDirectoryFileSystem::status(const FileURL& url) {
  enter("status", url.fileSystemPath(), "lstat");
  std::optional<FileStatus> status = ForwardingDurableFileSystem::status(url);
  auto owner = reportedOwners_.find(url.fileSystemPath());
  // Changes only the returned copy, and only for an entry that exists: a missing path stays
  // missing whatever owner was set for it.
  if (status && owner != reportedOwners_.end()) status->ownerID = owner->second;
  return status;
}

void ScriptedRecordDirectoryFileSystem::createDirectory(const FileURL& url, std::uint32_t mode) {
  enter("createDirectory", url.fileSystemPath(), "mkdir");
  ForwardingDurableFileSystem::createDirectory(url, mode);
}

std::vector<std::string> ScriptedRecordDirectoryFileSystem::directoryEntries(const FileURL& directory) {
  enter("directoryEntries", directory.fileSystemPath(), "open");
  return ForwardingDurableFileSystem::directoryEntries(directory);
}

// `enter` throws before the wrapped call, so a failed creation leaves no file behind.
std::unique_ptr<WritableFile> ScriptedRecordDirectoryFileSystem::createFile(const FileURL& file, std::uint32_t mode) {
  enter("createFile", file.fileSystemPath(), "open");
  return std::make_unique<ScriptedWritableFile>(*this, ForwardingDurableFileSystem::createFile(file, mode),
                                                file.fileSystemPath());
}

std::unique_ptr<ReadableFile> ScriptedRecordDirectoryFileSystem::openForReading(const FileURL& file) {
  enter("openForReading", file.fileSystemPath(), "open");
  return std::make_unique<ScriptedReadableFile>(*this, ForwardingDurableFileSystem::openForReading(file),
                                                file.fileSystemPath());
}

void ScriptedRecordDirectoryFileSystem::synchronizeFile(const FileURL& file) {
  enter("synchronizeFile", file.fileSystemPath(), "fsync");
  // The switch is read after `enter`, so the countdown numbers the steps alike with
  // synchronization on or off.
  if (synchronizes_) ForwardingDurableFileSystem::synchronizeFile(file);
}

void ScriptedRecordDirectoryFileSystem::synchronizeDirectory(const FileURL& directory) {
  enter("synchronizeDirectory", directory.fileSystemPath(), "fsync");
  if (synchronizes_) ForwardingDurableFileSystem::synchronizeDirectory(directory);
}

// Only the source path is logged, so a failure has to be named by the source, not the destination.
void ScriptedRecordDirectoryFileSystem::rename(const FileURL& source, const FileURL& destination) {
  enter("rename", source.fileSystemPath(), "rename");
  ForwardingDurableFileSystem::rename(source, destination);
}

// Logged under its own operation name: a failure set for "rename" doesn't hit it, though the error
// names the same system call.
void ScriptedRecordDirectoryFileSystem::renameWithoutReplacing(const FileURL& source, const FileURL& destination) {
  enter("renameWithoutReplacing", source.fileSystemPath(), "rename");
  ForwardingDurableFileSystem::renameWithoutReplacing(source, destination);
}

void ScriptedRecordDirectoryFileSystem::removeFile(const FileURL& file) {
  enter("removeFile", file.fileSystemPath(), "unlink");
  ForwardingDurableFileSystem::removeFile(file);
}

void ScriptedRecordDirectoryFileSystem::removeDirectory(const FileURL& directory) {
  enter("removeDirectory", directory.fileSystemPath(), "rmdir");
  ForwardingDurableFileSystem::removeDirectory(directory);
}

void ScriptedRecordDirectoryFileSystem::removeItem(const FileURL& url) {
  enter("removeItem", url.fileSystemPath(), "unlink");
  ForwardingDurableFileSystem::removeItem(url);
}

}  // namespace korvello::testing
