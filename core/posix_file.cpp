/*
 * Wraps POSIX calls for descriptors, whole files, directories, path texts, advisory locks and
 * scratch files. Calls that a signal may interrupt are mostly repeated on EINTR, and other
 * failures become a `FileError` that names the operation and the path. Descriptors pass through
 * `UniqueFd`, so an exception on the way still closes them. Destructors and `unlock` report
 * nothing, so a caller who must learn of a failed close or fsync has to call `UniqueFd::close` or
 * `fsyncFd` itself.
 */
#include "core/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/file_error.h"

namespace korvello {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void UniqueFd::close(const std::string& pathForErrors) {
  if (fd_ < 0) return;
  // Ownership is given up before the close, so that a throw cannot lead to a second close of a
  // number another open may have been given by then. EINTR is not retried for the same reason:
  // Linux has freed the descriptor already.
  int fd = release();
  if (::close(fd) != 0 && errno != EINTR) throwFileError("close", pathForErrors, errno);
}

UniqueFd openFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is added whatever the caller asks for, so that the descriptor does not pass into a
    // program started by exec.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwFileError("open", path, errno);
  return UniqueFd(fd);
}

UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, const std::string& pathForErrors) {
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwFileError("open", pathForErrors, errno);
  return UniqueFd(fd);
}

std::string readAll(int fd, const std::string& pathForErrors) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    // Reading starts at the descriptor's current offset, and a short read is not the end; only a
    // return of 0 is.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", pathForErrors, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string readFileContents(const std::string& path) {
  // With O_NOFOLLOW the open fails if the last component is a symbolic link; links in earlier
  // components are still followed.
  UniqueFd fd = openFile(path, O_RDONLY | O_NOFOLLOW);
  return readAll(fd.get(), path);
}

void writeAll(int fd, std::string_view bytes, const std::string& pathForErrors) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
  // remaining 6. Empty input makes no call.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("write", pathForErrors, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void fsyncFd(int fd, const std::string& pathForErrors) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throwFileError("fsync", pathForErrors, errno);
  }
}

void fsyncPath(const std::string& path) {
  // The kind of entry decides the open flags, as a directory is opened with O_DIRECTORY. An entry
  // that is absent is an error here, unlike in `lstatPath`.
  auto st = lstatPath(path);
  if (!st) throwFileError("fsync", path, ENOENT);
  int flags = S_ISDIR(st->st_mode) ? (O_RDONLY | O_DIRECTORY) : O_RDONLY;
  UniqueFd fd = openFile(path, flags | O_NOFOLLOW);
  fsyncFd(fd.get(), path);
}

std::optional<struct stat> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st;
  // ENOTDIR counts as absent too: for "a/b" where "a" is a plain file, nothing can exist at that
  // path.
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throwFileError("lstat", path, errno);
}

bool pathExists(const std::string& path) { return lstatPath(path).has_value(); }

void createDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  auto st = lstatPath(path);
  if (st) {
    if (!S_ISDIR(st->st_mode)) throwFileError("mkdir", path, ENOTDIR);
    return;
  }
  std::string parent = parentPath(path);
  // Works upward until an existing directory is found, then creates on the way back: for "x/y/z"
  // with only "x" present, "y" is made before "z". A relative path ends at ".", which `parentPath`
  // gives for a name without a slash.
  if (!parent.empty() && parent != path) createDirectories(parent, mode);
  // EEXIST is accepted because another process may have created the directory since the `lstat`
  // above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throwFileError("mkdir", path, errno);
}

// Empties a directory before removing it, since `rmdir` refuses one with entries. A symbolic link
// is unlinked and not entered, because `lstatPath` describes the link itself. Entries that vanish
// meanwhile are no error.
void removeTree(const std::string& path) {
  auto st = lstatPath(path);
  if (!st) return;
  if (S_ISDIR(st->st_mode)) {
    for (const auto& name : directoryEntryNames(path)) removeTree(joinPath(path, name));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throwFileError("rmdir", path, errno);
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throwFileError("unlink", path, errno);
  }
}

namespace {

std::vector<std::string> readNames(DIR* dir, const std::string& pathForErrors) {
  std::vector<std::string> names;
  // `readdir` returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call so that a value left by other work in the loop is not taken for a
  // failure, and saved before `closedir` can change it.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) throwFileError("readdir", pathForErrors, error);
  return names;
}

}  // namespace

std::vector<std::string> directoryEntryNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throwFileError("opendir", path, errno);
  return readNames(dir, path);
}

std::vector<std::string> directoryEntryNames(int dirFd, const std::string& pathForErrors) {
  // `closedir` also closes the descriptor under the stream, so a duplicate is handed over and the
  // caller's `dirFd` stays open.
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throwFileError("dup", pathForErrors, errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int saved = errno;
    ::close(copy);
    throwFileError("fdopendir", pathForErrors, saved);
  }
  // The duplicate shares its offset with `dirFd`: start from the beginning.
  ::rewinddir(dir);
  return readNames(dir, pathForErrors);
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a". "/a" gives "/", a bare "a" gives ".",
// and "/" gives itself, which is why callers that climb must check for a parent equal to the path.
std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  if (path.size() == 1) return "/";
  return std::string(path.substr(slash + 1));
}

std::string joinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

ScopedFileLock::ScopedFileLock(ScopedFileLock&& other) noexcept
    : fd_(std::move(other.fd_)), kind_(other.kind_) {}

ScopedFileLock& ScopedFileLock::operator=(ScopedFileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other's descriptor is taken over.
    unlock();
    fd_ = std::move(other.fd_);
    kind_ = other.kind_;
  }
  return *this;
}

// Takes the descriptor by value, so it is closed when the lock is refused or an error is thrown.
// Null means only that a non-blocking request met someone else's lock; a blocking one waits.
std::optional<ScopedFileLock> ScopedFileLock::lock(UniqueFd fd, Kind kind, Mode mode, bool nonBlocking,
                                                   const std::string& pathForErrors) {
  int rc;
  if (kind == Kind::flock) {
    int op = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | (nonBlocking ? LOCK_NB : 0);
    do {
      rc = ::flock(fd.get(), op);
    } while (rc != 0 && errno == EINTR);
  } else {
    // The zeroed start and length make the lock cover the whole file, however far it grows.
    struct flock fl {};
    fl.l_type = mode == Mode::shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    do {
      rc = ::fcntl(fd.get(), nonBlocking ? F_SETLK : F_SETLKW, &fl);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    if (nonBlocking && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES)) return std::nullopt;
    throwFileError(kind == Kind::flock ? "flock" : "fcntl", pathForErrors, errno);
  }
  ScopedFileLock lock;
  lock.fd_ = std::move(fd);
  lock.kind_ = kind;
  return lock;
}

void ScopedFileLock::unlock() {
  if (!fd_.valid()) return;
  if (kind_ == Kind::flock) {
    ::flock(fd_.get(), LOCK_UN);
  } else {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd_.get(), F_SETLK, &fl);
  }
  fd_.reset();
}

RemoveOnExit::~RemoveOnExit() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

PrivateScratchDirectory PrivateScratchDirectory::create(const std::string& prefix, const std::string& fallbackBase) {
  std::string base = fallbackBase;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) base = tmp;
  createDirectories(base, 0700);
  std::string pattern = joinPath(base, prefix + ".XXXXXX");
  // `mkdtemp` writes the chosen name over the six X's, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the directory with mode 0700, so its contents stay private
  // even inside a shared temporary directory.
  if (!::mkdtemp(buffer.data())) throwFileError("mkdtemp", pattern, errno);
  return PrivateScratchDirectory(std::string(buffer.data()));
}

PrivateScratchDirectory::~PrivateScratchDirectory() {
  // An empty path means there is no directory to remove.
  if (path_.empty()) return;
  try {
    removeTree(path_);
  } catch (...) {
    // A scratch directory that cannot be removed is left for the system's cleaner.
  }
}

}  // namespace korvello
