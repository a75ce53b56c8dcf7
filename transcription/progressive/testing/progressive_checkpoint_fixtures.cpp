#include "transcription/progressive/testing/progressive_checkpoint_fixtures.h"

#include <functional>
#include <future>

#include "core/base64.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "records/record.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"

namespace korvello::testing {

// Blocks the test thread until the coordinator grants the lease. The key is the record's id, so
// leases of different records have different keys.
RecordArtifactTransactionCoordinator::Lease acquireLease(RecordArtifactTransactionCoordinator& coordinator,
                                                         const Record& record) {
  return blockingWait(
      [&] { return coordinator.acquire(RecordArtifactTransactionCoordinator::Key::record(record.id())); });
}

void releaseLease(RecordArtifactTransactionCoordinator& coordinator,
                  const RecordArtifactTransactionCoordinator::Lease& lease) {
  blockingWait([&] { return coordinator.releaseRecordTransaction(lease); });
}

// Only the last byte varies, so each n gives its own id: 1 gives
// A0000000-0000-0000-0000-000000000001.
Uuid testUuid(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0xA0;
  bytes[15] = n;
  return Uuid(bytes);
}

// Language, engine and model match legacyDocument, so a migrated old file keeps its identity.
// Fields not set here keep their defaults.
ProgressiveTranscriptionCheckpoint newTestCheckpoint(const Uuid& cycle) {
  ProgressiveTranscriptionCheckpoint checkpoint;
  checkpoint.recordID = testUuid(1);
  checkpoint.language = "english";
  checkpoint.engineID = "whisperCppSondrel";
  checkpoint.whisperCppModel = "large_v3_turbo_q5_0";
  checkpoint.cycleID = cycle;
  return checkpoint;
}

RecognitionFragmentResult testResult(const RecognitionAudioRange& range, const std::string& text) {
  RecognitionFragmentResult result;
  result.range = range;
  // Frames count at 16000 per second, so the range 16000 to 32000 runs from 1.0 to 2.0 seconds.
  double start = static_cast<double>(range.startFrame) / 16000.0;
  double end = static_cast<double>(range.endFrame) / 16000.0;
  // Empty text stands for silence: no block and no segment, but still an encoded payload and an
  // engine id.
  if (!text.empty()) result.blocks.push_back(FullAudioTranscriptBlock{text, start, end, std::nullopt});
  std::vector<BatchTranscriptSegment> segments;
  if (!text.empty()) segments.push_back(BatchTranscriptSegment{start, end, text});
  result.nativePayload = encodeWhisperCppSondrelNativePayload(segments);
  result.engineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  return result;
}

RecognitionAudioPreparation::Metrics testMetrics(std::int64_t frames) {
  RecognitionAudioFragment fragment;
  // A constant quiet signal put through the real preparation, so the metrics are computed and not
  // made up. The count must not be negative, as it is cast to an unsigned size.
  fragment.samples.assign(static_cast<std::size_t>(frames), 0.01f);
  fragment.ordinal = 0;
  fragment.startFrame = 0;
  fragment.endFrame = frames;
  return RecognitionAudioPreparation(RecognitionAudioPreparation::Profile::original).prepare(fragment, {}).metrics;
}

// One block covers everything from 0 to endFrame: 32000 frames give an end time of 2.0 seconds.
// There is no journal header, only the bare JSON object.
std::string legacyDocument(const Uuid& recordID, std::int64_t endFrame, std::int64_t nextOrdinal) {
  double end = static_cast<double>(endFrame) / 16000.0;
  std::string payload = encodeWhisperCppSondrelNativePayload({BatchTranscriptSegment{0.0, end, "legacy"}});
  Json json = {{"version", 1},
               {"recordID", recordID.uuidString()},
               {"language", "english"},
               {"engineID", "whisperCppSondrel"},
               {"whisperCppModel", "large_v3_turbo_q5_0"},
               {"nextOrdinal", nextOrdinal},
               {"endFrame", endFrame},
               {"blocks", Json::array({{{"text", "legacy"}, {"startTime", 0.0}, {"endTime", end}}})},
               {"engineState", base64Encode(payload)}};
  return json.dump();
}

void MemoryJournalFile::replaceFromOutside(std::string bytes) {
  state_->bytes = std::move(bytes);
  // A new inode marks another file even if the bytes are the same.
  state_->inode += 1;
}

ProgressiveTranscriptionJournal::FileIO MemoryJournalFile::io() {
  using Position = ProgressiveTranscriptionJournal::Position;
  // The closures hold the state by shared pointer, so each journal opened on this file sees the
  // same bytes and counters.
  std::shared_ptr<State> state = state_;
  // Reads the size through the optional, so it may be called only while the file exists; each
  // caller checks or sets the bytes first.
  auto position = [state] { return Position{7, state->inode, static_cast<std::int64_t>(state->bytes->size())}; };
  ProgressiveTranscriptionJournal::FileIO io;
  io.read = [state, position](const FileURL&) -> std::optional<ProgressiveTranscriptionJournal::ReadResult> {
    if (!state->bytes) return std::nullopt;
    return ProgressiveTranscriptionJournal::ReadResult{*state->bytes, position()};
  };
  io.replace = [state, position](std::string_view bytes, const FileURL&, const RecordFolderLease*) {
    state->replaceCalls += 1;
    state->bytes = std::string(bytes);
    state->inode += 1;  // a rename brings a new file
    return position();
  };
  io.append = [state, position](std::string_view bytes, const FileURL& url, const Position& expected,
                                std::int64_t committedLength, const RecordFolderLease*) {
    // Counted before the checks, so refused and failed appends count too.
    state->appendCalls += 1;
    if (!state->bytes) throwFileError("open", url.fileSystemPath(), ENOENT);
    Position current = position();
    // A changed inode or length means someone else touched the file. This check comes before the
    // resize, so a refused append leaves the bytes as they were.
    if (current != expected || current.length < committedLength) {
      throw FullAudioProgressiveRecognitionError::invalidState();
    }
    // Cuts off a torn tail, so the new frames start right after the last verified one.
    state->bytes->resize(static_cast<std::size_t>(committedLength));
    if (state->failAppendAfter) {
      // Writes at most the given number of bytes and then fails. The limit is cleared before the
      // throw, so only one append is affected.
      state->bytes->append(bytes.substr(0, std::min(*state->failAppendAfter, bytes.size())));
      state->failAppendAfter.reset();
      throwFileError("write", url.fileSystemPath(), EIO);
    }
    state->bytes->append(bytes);
    return position();
  };
  return io;
}

}  // namespace korvello::testing
