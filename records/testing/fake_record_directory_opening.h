// The file manager for tests: counts the opens and fails each with
// `failure` while it is set.
//
// Main actor only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/files/record_directory_opener.h"
#include "records/files/record_directory_opening.h"

namespace korvello::testing {

class FakeRecordDirectoryOpening final : public RecordDirectoryOpening {
public:
  std::optional<RecordDirectoryOpenError::Case> failure;
  std::vector<std::optional<std::string>> opened;

  Task<void> open(std::optional<std::string> recordPath) override {
    opened.push_back(std::move(recordPath));
    if (failure) throw RecordDirectoryOpenError(*failure);
    co_return;
  }
};

}  // namespace korvello::testing
