// The Trash: moving a file or directory where the user can restore it from.
//
// `Trash` is the seam the record operations call; `ProductionTrash` follows
// the freedesktop.org Trash standard for one trash directory (the home
// trash "$XDG_DATA_HOME/Trash"), given as a value so tests use a private one,
// and takes each step through the `DurableFileSystem` it is given, so tests
// fail, count or crash them; `FakeTrash` (testing/) records calls and fails
// on request.
//
// Thread rule: `ProductionTrash` keeps no mutable state; two calls may run at
// once on any threads (names are reserved atomically in "info") when its
// file system allows it.
#pragma once

#include <memory>
#include <string>

#include "core/durable_file_system.h"

namespace korvello {

class Trash {
public:
  virtual ~Trash() = default;
  // Moves the item at the absolute `path` into the Trash and returns its new
  // path there. Throws `FileError` on failure; the item then stays in place,
  // unless only the synchronization after the move failed.
  virtual std::string trashItem(const std::string& path) = 0;
};

class ProductionTrash final : public Trash {
public:
  // `trashDirectory` is the trash root holding "files" and "info"; both are
  // created 0700 when missing.
  explicit ProductionTrash(std::string trashDirectory,
                           std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  // "$XDG_DATA_HOME/Trash", with "~/.local/share" when the variable is unset
  // or not absolute (the Trash standard's own rule).
  static std::string defaultTrashDirectory();

  // Durable when it returns: the info file, then the item under its new
  // name, with the directories that changed synchronized.
  std::string trashItem(const std::string& path) override;

  const std::string& trashDirectory() const { return trashDirectory_; }

private:
  std::string trashDirectory_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello
