// `RecordDirectoryOpening`: shows the directory of a record file in the
// desktop's file manager. `RecordDirectoryOpener` is the one implementation;
// tests use `testing::FakeRecordDirectoryOpening`.
//
// Main actor only.
#pragma once

#include <optional>
#include <string>

#include "core/concurrency/task.h"

namespace korvello {

class RecordDirectoryOpening {
public:
  virtual ~RecordDirectoryOpening() = default;
  // Throws `RecordDirectoryOpenError`, or `CancellationError` when the task
  // is cancelled before the open or while it runs.
  virtual Task<void> open(std::optional<std::string> recordPath) = 0;
};

}  // namespace korvello
