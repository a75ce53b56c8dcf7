// A Trash for tests: moves items into a given directory (or only records the
// call), remembers every path it was asked to trash and fails on request.
// Used by one test thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/trash/trash.h"

namespace korvello::testing {

class FakeTrash final : public Trash {
public:
  // Items are moved into `directory` under their own name; with no directory
  // nothing moves.
  explicit FakeTrash(std::optional<std::string> directory = std::nullopt) : directory_(std::move(directory)) {}

  std::string trashItem(const std::string& path) override;

  std::vector<std::string> trashedPaths;  // every request, failed ones too
  std::optional<int> failWithErrno;       // the next calls throw `FileError` with this errno
  std::optional<std::string> result;      // returned instead of the real new path when set

private:
  std::optional<std::string> directory_;
};

}  // namespace korvello::testing
