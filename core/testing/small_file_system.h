// Test support: a real file system of a few megabytes that can be filled, so
// that a test meets ENOSPC from the kernel itself. A tmpfs is mounted on an
// empty directory the test names (it needs root, or the right to mount); it
// is unmounted, lazily, when the object ends, so a test that still holds a
// file there does not keep it mounted.
//
// Main thread of the test; one object per mount point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvello::testing {

class SmallFileSystem {
public:
  // Why this machine cannot mount one (not root, a container that forbids
  // mounting), or none when it can; tried once per process.
  static std::optional<std::string> refusal();

  // Mounts a tmpfs of `bytes` (mode 0700, the user's) on `directory`, which
  // is created when missing and must be empty. Throws when the mount fails.
  SmallFileSystem(std::string directory, std::int64_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::string& path() const { return path_; }
  // Bytes an ordinary write can still use.
  std::int64_t availableBytes() const;
  // Writes a filler file so that about `bytes` stay available (never more;
  // less by up to a page); `free` removes it again.
  void fillLeaving(std::int64_t bytes);
  void free();

private:
  std::string path_;
  std::string filler_;
};

}  // namespace korvello::testing
