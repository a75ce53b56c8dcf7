// `RecordDocumentSync`: what the windows ask of the writer of a record's
// documents: a debounced rewrite of the record file, the replacement of the
// transcript with an edited one, and the settling of a record's pending
// writes before its deletion. The document synchronizer is the one
// implementation; tests use `testing::FakeRecordDocumentSync`.
//
// Main actor only.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class Record;

class RecordDocumentSync {
public:
  virtual ~RecordDocumentSync() = default;
  // False (nothing scheduled) while termination has begun, an update is being
  // installed or the cleanup registration is refused.
  virtual bool scheduleSync(std::shared_ptr<Record> record) = 0;
  // Replaces the transcript file with `editedTranscript` unless the file no
  // longer holds `originalTranscript`; throws on failure.
  virtual Task<void> saveEditedTranscript(std::string editedTranscript, std::string originalTranscript,
                                          std::shared_ptr<Record> record) = 0;
  // Settles the record's pending work without writing it (before the
  // record's deletion): a waiting task ends without a write; one already
  // writing completes first.
  virtual Task<void> synchronizeNow(Uuid recordID) = 0;
};

}  // namespace korvello
