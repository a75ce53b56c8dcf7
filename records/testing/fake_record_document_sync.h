// The document writer for tests: counts the scheduled syncs, and writes an
// edited transcript straight to the record's transcript file, or throws
// `saveFailure` while it is set.
//
// Main actor only.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "records/files/record_document_sync.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"

namespace korvello::testing {

class FakeRecordDocumentSync final : public RecordDocumentSync {
public:
  int syncs = 0;
  std::vector<std::string> savedTranscripts;
  std::exception_ptr saveFailure;

  bool scheduleSync(std::shared_ptr<Record>) override {
    ++syncs;
    return true;
  }
  Task<void> saveEditedTranscript(std::string editedTranscript, std::string, std::shared_ptr<Record> record) override {
    if (saveFailure) std::rethrow_exception(saveFailure);
    TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), editedTranscript);
    savedTranscripts.push_back(std::move(editedTranscript));
    co_return;
  }
  Task<void> synchronizeNow(Uuid recordID) override {
    settled.push_back(recordID);
    co_return;
  }
  std::vector<Uuid> settled;
};

}  // namespace korvello::testing
