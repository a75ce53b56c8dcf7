// Fakes of the record directory coordinator's ports: an admission that is
// fixed or follows a flag of the test's (or one it shares), a metadata saver
// that counts its saves and fails as the test sets, a Trash that renames
// items into a directory, segment directories all taken for sound ones and
// the progress journals `writeTestProgressJournal` writes.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/directory/record_directory_ports.h"

namespace korvello::testing {

class FixedRecordOperationAdmission final : public RecordOperationAdmission {
public:
  explicit FixedRecordOperationAdmission(bool allowed) : allowed_(allowed) {}
  bool canStartOperation() const override { return allowed_; }

private:
  bool allowed_;
};

// Reads the test's flag at each question; the flag outlives the coordinator.
class FollowingRecordOperationAdmission final : public RecordOperationAdmission {
public:
  explicit FollowingRecordOperationAdmission(const bool& allowed) : allowed_(allowed) {}
  bool canStartOperation() const override { return allowed_; }

private:
  const bool& allowed_;
};

// Reads a flag that the test shares and any thread may set.
class SharedFlagRecordOperationAdmission final : public RecordOperationAdmission {
public:
  explicit SharedFlagRecordOperationAdmission(std::shared_ptr<std::atomic<bool>> allowed) : allowed_(std::move(allowed)) {}
  bool canStartOperation() const override { return allowed_->load(); }

private:
  std::shared_ptr<std::atomic<bool>> allowed_;
};

// Saves through the context's `save` and counts every attempt. With a
// `failure` it throws that as `std::runtime_error` instead, at every attempt
// or only at attempt `failingSave` (counted from 1).
class ScriptedRecordMetadataSaver final : public RecordMetadataSaving {
public:
  int saves = 0;
  std::optional<std::string> failure;
  std::optional<int> failingSave;

  void saveMetadata(store::ModelContext& context) override;
};

// A saver that throws `failure` at every save, or only at save `onlySave`.
std::shared_ptr<ScriptedRecordMetadataSaver> failingSaves(std::string failure, std::optional<int> onlySave = {});

// Leaves each item where it is and answers its path: a Trash for libraries
// whose items are never deleted (benchmarks).
class KeepingRecordTrash final : public RecordItemTrashing {
public:
  Task<std::string> trashItem(std::string path) override { co_return path; }
};

// Renames each item into `directory` under a fresh name.
class RenamingRecordTrash final : public RecordItemTrashing {
public:
  explicit RenamingRecordTrash(std::string directory) : directory_(std::move(directory)) {}
  Task<std::string> trashItem(std::string path) override;

private:
  std::string directory_;
};

class AcceptedSegmentDirectories final : public SegmentDirectoryInspecting {
public:
  Task<void> inspectSegmentDirectory(Uuid, FileURL, FileURL) override { co_return; }
};

// A JSON object naming the record; other bytes throw.
class TestProgressJournalOwner final : public ProgressJournalOwnerReading {
public:
  Uuid progressJournalOwner(std::string_view bytes) override;
};

}  // namespace korvello::testing
