#include "meeting_server/workflow_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/json.h"
#include "core/uuid.h"

namespace korvello::mcp {
namespace {

int openAt(int parent, std::string_view name, int flags, mode_t mode = 0) {
  std::string path(name);
  int fd;
  do {
    fd = ::openat(parent, path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
constexpr int kLockFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW;

void syncDirectory(int fd) {
  if (::fsync(fd) != 0) raise(MCPFailure::unavailable);
}


// Removes everything inside the open directory `fd`, relative to descriptors
// only: a symbolic link inside is removed as a link and never followed, so
// the removal cannot leave the tree it was given.
void emptyDirectory(int fd, const std::string& path) {
  std::vector<std::string> names;
  try {
    names = directoryEntryNames(fd, path);
  } catch (const FileError&) {
    raise(MCPFailure::unavailable);
  }
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      raise(MCPFailure::unavailable);
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(openAt(fd, name, kDirectoryFlags));
      if (!child) {
        if (errno == ENOENT) continue;
        raise(MCPFailure::unavailable);
      }
      emptyDirectory(child.get(), path + "/" + name);
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) raise(MCPFailure::unavailable);
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      raise(MCPFailure::unavailable);
    }
  }
}

std::string_view lastComponent(std::string_view url) {
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Compact JSON with "/" written as "\/". Outside strings JSON has no "/", so
// every one in the text belongs to a string.
template <typename J>
std::string encodedJson(const J& value) {
  std::string compact = value.dump();
  std::string out;
  out.reserve(compact.size());
  for (char c : compact) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

void validateRegularFile(UniqueFd& descriptor) {
  if (!descriptor) raise(MCPFailure::unavailable);
  struct stat st;
  if (::fstat(descriptor.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      (st.st_mode & 07777) != 0600) {
    descriptor.reset();
    raise(MCPFailure::unavailable);
  }
}

namespace {
thread_local bool catalogLockHeld = false;
}  // namespace

CatalogLockScope::CatalogLockScope() : outer_(catalogLockHeld) { catalogLockHeld = true; }
CatalogLockScope::~CatalogLockScope() { catalogLockHeld = outer_; }

void retryWhileWorkflowLockBusy(const std::function<void()>& attempt, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  std::chrono::milliseconds pause{1};
  for (;;) {
    try {
      attempt();
      return;
    } catch (const WorkflowLockBusy&) {
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) raise(MCPFailure::unavailable);
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

WorkflowLock::WorkflowLock(UniqueFd descriptor, bool nonblocking, std::chrono::milliseconds timeout) {
  if (catalogLockHeld && !nonblocking) {
    try {
      lock_ = ScopedFileLock::lock(std::move(descriptor), ScopedFileLock::Kind::flock,
                                   ScopedFileLock::Mode::exclusive, true, "workflow lock");
    } catch (const FileError&) {
      raise(MCPFailure::unavailable);
    }
    if (!lock_) throw WorkflowLockBusy();
    return;
  }
  try {
    lock_ = nonblocking ? ScopedFileLock::lock(std::move(descriptor), ScopedFileLock::Kind::flock,
                                               ScopedFileLock::Mode::exclusive, true, "workflow lock")
                        : ScopedFileLock::lockWithin(std::move(descriptor), ScopedFileLock::Mode::exclusive, timeout,
                                                     "workflow lock");
  } catch (const FileError&) {
    raise(MCPFailure::unavailable);
  }
  // A blocking request still refused at its deadline has closed its descriptor.
  if (!lock_ && !nonblocking) raise(MCPFailure::unavailable);
}

WorkflowDirectory::WorkflowDirectory(std::string url, UniqueFd descriptor, bool requirePrivate)
    : url_(std::move(url)) {
  if (!descriptor) raise(MCPFailure::unavailable);
  struct stat st;
  if (::fstat(descriptor.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (requirePrivate && (st.st_mode & 07777) != 0700)) {
    raise(MCPFailure::unavailable);
  }
  descriptor_ = std::move(descriptor);
}

std::optional<WorkflowDirectory> WorkflowDirectory::folder(std::string_view name, bool create, bool isNew) const {
  std::string path(name);
  if (create || isNew) {
    if (::mkdirat(descriptor(), path.c_str(), 0700) != 0 && (isNew || errno != EEXIST)) {
      raise(MCPFailure::unavailable);
    }
  }
  UniqueFd fd(openAt(descriptor(), name, kDirectoryFlags));
  if (!fd && errno == ENOENT && !create && !isNew) return std::nullopt;
  std::string url = url_;
  if (url.empty() || url.back() != '/') url.push_back('/');
  url += path;
  return WorkflowDirectory(std::move(url), std::move(fd), true);
}

std::optional<WorkflowLock> WorkflowDirectory::lock(std::string_view name, bool create, bool nonblocking,
                                                    std::chrono::milliseconds timeout) const {
  UniqueFd fd(openAt(descriptor(), name, kLockFlags, 0600));
  if (!fd && errno == ENOENT) {
    if (!create) return std::nullopt;
    fd = UniqueFd(openAt(descriptor(), name, kLockFlags | O_CREAT | O_EXCL, 0600));
    // Another process created it first, or removed it again: one more plain open.
    if (!fd && (errno == EEXIST || errno == ENOENT)) fd = UniqueFd(openAt(descriptor(), name, kLockFlags, 0600));
  }
  validateRegularFile(fd);
  return WorkflowLock(std::move(fd), nonblocking, timeout);
}

WorkflowFile WorkflowDirectory::create(std::string_view name) const {
  UniqueFd fd(openAt(descriptor(), name, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW, 0600));
  // An existing name is never touched: only a file this call created is removed.
  if (!fd) raise(MCPFailure::unavailable);
  WorkflowFile file(descriptor(), std::string(name), std::move(fd));
  validateRegularFile(file.descriptor_);
  return file;
}

void WorkflowDirectory::write(std::string_view bytes, std::string_view name) const {
  WorkflowFile file = create(name);
  file.append(bytes);
  file.commit();
}

WorkflowFile::WorkflowFile(WorkflowFile&& other) noexcept
    : directory_(other.directory_), name_(std::move(other.name_)), descriptor_(std::move(other.descriptor_)),
      committed_(std::exchange(other.committed_, true)) {}

WorkflowFile::~WorkflowFile() {
  if (!committed_) remove();
}

void WorkflowFile::remove() {
  descriptor_.reset();
  ::unlinkat(directory_, name_.c_str(), 0);
  committed_ = true;
}

void WorkflowFile::append(std::string_view bytes) {
  try {
    while (!bytes.empty()) {
      ssize_t n = ::write(descriptor_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        raise(MCPFailure::unavailable);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (...) {
    remove();
    throw;
  }
}

void WorkflowFile::commit() {
  try {
    if (::fsync(descriptor_.get()) != 0) raise(MCPFailure::unavailable);
    try {
      descriptor_.close(name_);
    } catch (const FileError&) {
      raise(MCPFailure::unavailable);
    }
  } catch (...) {
    remove();
    throw;
  }
  committed_ = true;
}

void WorkflowDirectory::replace(std::string json, std::string_view name) const {
  std::string temporary = ".write-" + Uuid::random().lowercaseString();
  std::string target(name);
  try {
    write(json, temporary);
    // The rename publishes the whole new file at once; the directory flush
    // makes the new name survive a crash.
    if (::renameat(descriptor(), temporary.c_str(), descriptor(), target.c_str()) != 0) {
      raise(MCPFailure::unavailable);
    }
    syncDirectory(descriptor());
  } catch (...) {
    ::unlinkat(descriptor(), temporary.c_str(), 0);
    throw;
  }
  ::unlinkat(descriptor(), temporary.c_str(), 0);
}

void WorkflowDirectory::encode(const nlohmann::json& value, std::string_view name) const {
  replace(encodedJson(value), name);
}

void WorkflowDirectory::encode(const nlohmann::ordered_json& value, std::string_view name) const {
  replace(encodedJson(value), name);
}

std::optional<nlohmann::json> WorkflowDirectory::readJson(std::string_view name) const {
  UniqueFd fd(openAt(descriptor(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd && errno == ENOENT) return std::nullopt;
  validateRegularFile(fd);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise(MCPFailure::unavailable);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  std::optional<nlohmann::json> parsed = tryParseJson(bytes);
  if (!parsed) raise(MCPFailure::unavailable);
  return parsed;
}

bool WorkflowDirectory::contains(const WorkflowDirectory& child) const {
  struct stat opened;
  struct stat named;
  std::string name(lastComponent(child.url()));
  return ::fstat(child.descriptor(), &opened) == 0 &&
         ::fstatat(descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode) &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void WorkflowDirectory::removeFolder(const WorkflowDirectory& child) const {
  if (!contains(child)) return;
  // The tree is emptied through the child's own descriptor, which is the very
  // directory `contains` matched, so no path can be redirected half way.
  emptyDirectory(child.descriptor(), child.url());
  std::string name(lastComponent(child.url()));
  if (::unlinkat(descriptor(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) raise(MCPFailure::unavailable);
  syncDirectory(descriptor());
}

void WorkflowDirectory::removeFolderIfEmpty(const WorkflowDirectory& child) const {
  if (!contains(child)) return;
  std::string name(lastComponent(child.url()));
  if (::unlinkat(descriptor(), name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return;
    raise(MCPFailure::unavailable);
  }
  syncDirectory(descriptor());
}

std::vector<std::string> WorkflowDirectory::entryNames() const { return directoryEntryNames(descriptor(), url_); }

std::optional<WorkflowDirectory> workflowDirectory(const std::string& root, bool create) {
  int raw;
  do {
    raw = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  WorkflowDirectory rootHandle(root, UniqueFd(raw), false);
  std::optional<WorkflowDirectory> workflow = rootHandle.folder(kWorkflowDirectory, create, false);
  if (!workflow) return std::nullopt;
  return workflow->folder(kWorkflowVersionDirectory, create, false);
}

}  // namespace korvello::mcp
