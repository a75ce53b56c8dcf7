/*
 * Mounts a tmpfs of a fixed size on a directory and takes up its space with one filler file, so
 * that a test can meet a nearly full disk. A caller asks for the refusal first, since the
 * constructor throws where mounting fails. Filling measures what is available and allocates the
 * excess to the filler; freeing unlinks that file, and the destructor detaches the mount.
 */
#include "core/testing/small_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "core/file_error.h"
#include "core/file_system.h"
#include "core/unique_fd.h"

namespace korvello::testing {

namespace {

constexpr unsigned long kFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

std::string options(std::int64_t bytes) {
  return "size=" + std::to_string(bytes) + ",mode=0700,uid=" + std::to_string(::geteuid()) +
         ",gid=" + std::to_string(::getegid());
}

// Tries a real 64 KiB mount and undoes it; none means that mounting works.
std::optional<std::string> tryMount() {
  if (::geteuid() != 0) return "mounting a small tmpfs needs root, and this test runs as another user";
  char directory[] = "/tmp/korvello-mount-check.XXXXXX";
  if (::mkdtemp(directory) == nullptr) return "no directory to try a mount on: " + errnoText(errno);
  std::optional<std::string> refusal;
  if (::mount("tmpfs", directory, "tmpfs", kFlags, options(64 * 1024).c_str()) != 0) {
    refusal = "this machine refuses to mount a tmpfs: " + errnoText(errno);
  } else {
    ::umount2(directory, MNT_DETACH);
  }
  ::rmdir(directory);
  return refusal;
}

}  // namespace

std::optional<std::string> SmallFileSystem::refusal() {
  // The static runs the trial once per process, and later calls repeat its answer.
  static const std::optional<std::string> result = tryMount();
  return result;
}

SmallFileSystem::SmallFileSystem(std::string directory, std::int64_t bytes) : path_(std::move(directory)) {
  if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) throwFileError("mkdir", path_, errno);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", kFlags, options(bytes).c_str()) != 0) {
    throwFileError("mount tmpfs", path_, errno);
  }
  filler_ = joinPath(path_, ".filler");
}

SmallFileSystem::~SmallFileSystem() {
  // Lazily: a descriptor still open in the test must not keep it mounted.
  ::umount2(path_.c_str(), MNT_DETACH);
}

std::int64_t SmallFileSystem::availableBytes() const {
  struct statvfs status {};
  if (::statvfs(path_.c_str(), &status) != 0) throwFileError("statvfs", path_, errno);
  // f_bavail counts blocks of f_frsize bytes, hence the product.
  return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

void SmallFileSystem::fillLeaving(std::int64_t bytes) {
  // An earlier filler has to go first, or O_EXCL below would fail with EEXIST.
  free();
  const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  if (availableBytes() - bytes <= 0) return;
  UniqueFd fd(::open(filler_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throwFileError("open", filler_, errno);
  // A recording may be writing to this disk meanwhile, so what is available
  // can shrink between the look and the allocation: then look again.
  for (int attempt = 0;; ++attempt) {
    // With 4096-byte pages, 65536 available and 10000 asked, fill is 55536, which rounds up to 14
    // pages (57344) and leaves 8192.
    const std::int64_t fill = availableBytes() - bytes;
    if (fill <= 0) break;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwFileError("fstat", filler_, errno);
    // Whole pages, rounded up: what stays available is never more than asked.
    const std::int64_t length = static_cast<std::int64_t>(status.st_size) + (fill + page - 1) / page * page;
    if (::fallocate(fd.get(), 0, 0, length) == 0) break;
    // Only ENOSPC is tried again, and the 51st failure throws.
    if (errno != ENOSPC || attempt == 50) throwFileError("fallocate", filler_, errno);
  }
  // The closed filler keeps its pages until it is unlinked.
  fd.close(filler_);
}

void SmallFileSystem::free() {
  // ENOENT just means there is no filler, so freeing twice is fine.
  if (::unlink(filler_.c_str()) != 0 && errno != ENOENT) throwFileError("unlink", filler_, errno);
}

}  // namespace korvello::testing
