// POSIX file helpers: a move-only descriptor owner, whole-file reads and
// writes, fsync of files and directories, advisory locks and the private
// scratch directory. Every failure throws `FileError` (core/file_error.h).
// All functions are thread-safe; objects are used by one thread at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes explicitly and reports a failed close (where a deferred write error surfaces).
  void close(const std::string& pathForErrors);

private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; throws on failure.
UniqueFd openFile(const std::string& path, int flags, mode_t mode = 0);
// openat(2) with O_CLOEXEC added; throws on failure (the path in errors is `pathForErrors`).
UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, const std::string& pathForErrors);

std::string readAll(int fd, const std::string& pathForErrors);
// Reads a regular file without following a symbolic link at the last component.
std::string readFileContents(const std::string& path);
void writeAll(int fd, std::string_view bytes, const std::string& pathForErrors);
void fsyncFd(int fd, const std::string& pathForErrors);
// fsync of a file or directory by path (directories are opened O_DIRECTORY).
void fsyncPath(const std::string& path);

std::optional<struct stat> lstatPath(const std::string& path);  // nullopt when it does not exist
bool pathExists(const std::string& path);                       // lstat-based: a dangling link exists
void createDirectories(const std::string& path, mode_t mode = 0755);
void removeTree(const std::string& path);                       // rm -r without following links; missing is fine
// The names in a directory, without "." and "..", in directory order.
std::vector<std::string> directoryEntryNames(const std::string& path);
// The same through an open directory descriptor, read through a duplicate so
// the caller's descriptor and its offset stay untouched.
std::vector<std::string> directoryEntryNames(int dirFd, const std::string& pathForErrors);

std::string parentPath(std::string_view path);
std::string lastPathComponent(std::string_view path);
std::string joinPath(std::string_view base, std::string_view name);

// A scoped advisory lock. `flock` locks belong to the open file description and
// exclude other descriptors in the same process too; `fcntl` locks are per
// process and drop when ANY descriptor of the file in the process closes.
class ScopedFileLock {
public:
  enum class Kind { flock, fcntl };
  enum class Mode { shared, exclusive };

  ScopedFileLock() = default;
  ~ScopedFileLock() { unlock(); }
  ScopedFileLock(ScopedFileLock&& other) noexcept;
  ScopedFileLock& operator=(ScopedFileLock&& other) noexcept;

  // Takes the lock on an open descriptor that the lock then owns. Returns
  // nullopt when `nonBlocking` and the lock is held elsewhere.
  static std::optional<ScopedFileLock> lock(UniqueFd fd, Kind kind, Mode mode, bool nonBlocking,
                                            const std::string& pathForErrors);

  Kind kind() const { return kind_; }
  int fd() const { return fd_.get(); }
  bool held() const { return fd_.valid(); }
  void unlock();

private:
  UniqueFd fd_;
  Kind kind_ = Kind::flock;
};

// Removes a path (a `.tmp` sibling) unless `dismiss()` was called: used around
// a rename so that a failed publication leaves no stray file behind.
class RemoveOnExit {
public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit();
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void dismiss() { path_.clear(); }

private:
  std::string path_;
};

// A new private (0700) directory for scratch files holding meeting audio or
// store copies. Created under `$XDG_RUNTIME_DIR` when usable, otherwise under
// the given fallback base (which is created 0700). Removed with its contents by
// the destructor.
class PrivateScratchDirectory {
public:
  static PrivateScratchDirectory create(const std::string& prefix, const std::string& fallbackBase = "/tmp");
  ~PrivateScratchDirectory();
  PrivateScratchDirectory(PrivateScratchDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateScratchDirectory& operator=(PrivateScratchDirectory&&) = delete;
  const std::string& path() const { return path_; }

private:
  explicit PrivateScratchDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace korvello
