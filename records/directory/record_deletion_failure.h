// `RecordDeletionFailure`: how far the trash of one record came when it
// failed. `files`: the record or its files were still in place or being
// moved to the Trash. `metadata`: the files went to the Trash (every one of
// them when `filesConfirmedInTrash`) but a later step failed, before the
// record's row was deleted and saved (`recordDeleted` false) or after it.
// A deletion is never rolled back; its journal says where to resume.
//
// The failing step's own error is kept as `cause` for the log and the
// diagnostic; equality compares the case and both flags only. Immutable
// value; any thread.
#pragma once

#include <exception>
#include <string>

#include "core/error.h"

namespace korvello {

class RecordDeletionFailure final : public Error {
public:
  enum class Case { metadata = 0, files = 1 };

  static RecordDeletionFailure files(std::exception_ptr cause) {
    return RecordDeletionFailure(Case::files, false, false, std::move(cause));
  }
  static RecordDeletionFailure metadata(bool filesConfirmedInTrash, bool recordDeleted, std::exception_ptr cause) {
    return RecordDeletionFailure(Case::metadata, filesConfirmedInTrash, recordDeleted, std::move(cause));
  }

  Case errorCase() const { return case_; }
  bool filesConfirmedInTrash() const { return filesConfirmedInTrash_; }
  bool recordDeleted() const { return recordDeleted_; }
  const std::exception_ptr& cause() const { return cause_; }

  friend bool operator==(const RecordDeletionFailure& a, const RecordDeletionFailure& b) {
    return a.case_ == b.case_ && a.filesConfirmedInTrash_ == b.filesConfirmedInTrash_ &&
           a.recordDeleted_ == b.recordDeleted_;
  }

private:
  RecordDeletionFailure(Case errorCase, bool filesConfirmedInTrash, bool recordDeleted, std::exception_ptr cause);

  Case case_;
  bool filesConfirmedInTrash_;
  bool recordDeleted_;
  std::exception_ptr cause_;
};

}  // namespace korvello
