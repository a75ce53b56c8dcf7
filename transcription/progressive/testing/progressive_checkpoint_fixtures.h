// Test support: small checkpoints, results and preparation metrics that pass
// validation, and an in-memory journal file with the same identity and
// length checks as the production file access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/test_record.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/progressive/progressive_transcription_journal.h"

namespace korvello {
class Record;
}

namespace korvello::testing {

// The key of `record` taken on `coordinator`, and given back; both wait.
RecordArtifactTransactionCoordinator::Lease acquireLease(RecordArtifactTransactionCoordinator& coordinator,
                                                         const Record& record);
void releaseLease(RecordArtifactTransactionCoordinator& coordinator,
                  const RecordArtifactTransactionCoordinator::Lease& lease);

// A fixed UUID whose last byte is `n`.
Uuid testUuid(std::uint8_t n);

// Version 2, record testUuid(1), "english", "whisperCppSondrel" with
// "large_v3_turbo_q5_0", cycle `cycle`, revision 0, nothing reserved.
ProgressiveTranscriptionCheckpoint newTestCheckpoint(const Uuid& cycle = testUuid(100));

// A whisper.cpp result for the range whose blocks fit it; `text` empty gives no blocks.
RecognitionFragmentResult testResult(const RecognitionAudioRange& range, const std::string& text = "words");

// Metrics that `prepare` produced for `frames` samples (profile original).
RecognitionAudioPreparation::Metrics testMetrics(std::int64_t frames);

// The plain version-1 document of a record with a whisper.cpp legacy prefix
// of `endFrame` frames and `nextOrdinal`.
std::string legacyDocument(const Uuid& recordID, std::int64_t endFrame, std::int64_t nextOrdinal);

// One journal file in memory. `replaceFromOutside` and `setBytes` play other
// writers; `failNextAppend` makes the next append fail after writing
// `tornBytes` bytes of its data.
class MemoryJournalFile {
public:
  ProgressiveTranscriptionJournal::FileIO io();

  std::optional<std::string> bytes() const { return state_->bytes; }
  // Another process writes the same name: a new inode.
  void replaceFromOutside(std::string bytes);
  // Another process changes the content in place: same inode.
  void setBytes(std::string bytes) { state_->bytes = std::move(bytes); }
  void remove() { state_->bytes.reset(); }
  void failNextAppend(std::size_t tornBytes) { state_->failAppendAfter = tornBytes; }
  int appendCalls() const { return state_->appendCalls; }
  int replaceCalls() const { return state_->replaceCalls; }

private:
  struct State {
    std::optional<std::string> bytes;
    std::uint64_t inode = 1;
    std::optional<std::size_t> failAppendAfter;
    int appendCalls = 0;
    int replaceCalls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace korvello::testing
