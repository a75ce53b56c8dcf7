// `RecordFolderDeletionResult`: how far the deletion of a folder tree came.
// The records deleted (in the order they went), how many of the expected
// records were not, and why it stopped; no failure means the whole tree is
// gone. Failures:
// - `metadata`: a record's files went to the Trash (all of them when
//   `filesConfirmedInTrash`) but its row was not deleted;
// - `files`: a record could not be trashed;
// - `cleanup`: a record's row was deleted but a later step failed, or the
//   emptied folders could not be removed;
// - `branchChanged`: the tree is not the one the user confirmed (the
//   deletion itself throws this case instead of returning it).
// Plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/uuid.h"

namespace korvello {

struct RecordFolderDeletionResult {
  struct Failure {
    enum class Case { metadata, files, cleanup, branchChanged };
    Case errorCase = Case::files;
    // Only for `metadata`.
    bool filesConfirmedInTrash = false;

    static Failure metadata(bool filesConfirmedInTrash) { return {Case::metadata, filesConfirmedInTrash}; }
    static Failure files() { return {Case::files, false}; }
    static Failure cleanup() { return {Case::cleanup, false}; }
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  std::vector<Uuid> deletedRecordIDs;
  std::size_t remaining = 0;
  std::optional<Failure> failure;

  bool completed() const { return !failure.has_value(); }
  friend bool operator==(const RecordFolderDeletionResult&, const RecordFolderDeletionResult&) = default;
};

}  // namespace korvello
