// Files that must not outlive a step: `RemoveOnExit` for a `.tmp` sibling
// around a rename, `PrivateScratchDirectory` for meeting audio and store
// copies. Each object is used by one thread at a time.
#pragma once

#include <string>

namespace korvello {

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
// store copies. Created under `$TMPDIR` when set, otherwise under the given
// fallback base (which is created 0700). Removed with its contents by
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
