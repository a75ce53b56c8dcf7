#include "transcription/progressive/progressive_transcription_journal.h"

#include <utility>

#include "domain/paths/data_transition_backup_error.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/progressive/progressive_transcription_journal_frames.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;

void requireJournal(bool condition) {
  if (!condition) throw FullAudioProgressiveRecognitionError::invalidState();
}

}  // namespace

ProgressiveTranscriptionJournal::ProgressiveTranscriptionJournal(const FileURL& transcriptURL, FileIO io)
    : io_(std::move(io)) {
  auto read = io_.read(Checkpoint::fileURL(transcriptURL));
  if (!read) return;
  Decoded decoded = decode(read->bytes);
  position_ = read->position;
  committedLength_ = decoded.committedLength;
  sequence_ = decoded.sequence;
  digest_ = std::move(decoded.digest);
  requiresMigration_ = !decoded.isJournal;
  savedRevision_ = decoded.checkpoint.revision;
  savedCycleID_ = decoded.checkpoint.cycleID;
  savedIdentity_ = decoded.checkpoint.identity();
  fileCheckpoint_ = decoded.checkpoint;
  originalCheckpoint_ = std::move(decoded.checkpoint);
}

Checkpoint ProgressiveTranscriptionJournal::save(const Checkpoint& checkpoint, const FileURL& transcriptURL,
                                                 const RecordFolderLease* lease) {
  if (failed_) throw FullAudioProgressiveRecognitionError::invalidState();
  try {
    return saveUnchecked(checkpoint, Checkpoint::fileURL(transcriptURL), lease);
  } catch (...) {
    // Position, length, sequence and digest keep the values of the last good save.
    failed_ = true;
    throw;
  }
}

Checkpoint ProgressiveTranscriptionJournal::saveUnchecked(const Checkpoint& checkpoint, const FileURL& fileURL,
                                                          const RecordFolderLease* lease) {
  using namespace progressive_journal_internal;
  requireJournal(checkpoint.version == 2);
  requireJournal(!savedIdentity_ || *savedIdentity_ == checkpoint.identity());

  Checkpoint saved = checkpoint;
  saved.pendingChanges.clear();

  const bool recovering = writtenBeforeAFailure(checkpoint);
  if (!position_ || requiresMigration_ || recovering) {
    if (originalCheckpoint_) requireJournal(originalCheckpoint_->identity() == checkpoint.identity());
    if (requiresMigration_) {
      // A legacy file is rewritten only once a backup of the record's files has been taken.
      if (!checkpoint.sourceBackupName) {
        throw DataTransitionBackupError(DataTransitionBackupError::Kind::invalidSource);
      }
    }
    checkpoint.validate(std::nullopt);
    // When the failed save had written everything, the file already is this
    // checkpoint and stays as it is.
    if (!(recovering && saved == *fileCheckpoint_)) {
      EncodedFrame frame = encodeFrame(encodeSnapshotPayload(saved), 0, std::string_view());
      Position written = io_.replace(journalHeader() + frame.line, fileURL, lease);
      position_ = written;
      committedLength_ = written.length;
      sequence_ = 0;
      digest_ = std::move(frame.digest);
      requiresMigration_ = false;
      fileCheckpoint_ = saved;
    }
  } else {
    if (originalCheckpoint_) requireJournal(originalCheckpoint_->identity() == checkpoint.identity());
    std::optional<std::int64_t> expectedRevision = savedRevision_;
    std::optional<Uuid> currentCycle = savedCycleID_;
    std::int64_t sequence = sequence_;
    std::string previousDigest = digest_;
    std::string buffer;
    // The changes are replayed on the state the file holds, exactly as the
    // next reader will: a change that does not replay, or a result that does
    // not validate, would leave a file that no longer opens.
    Checkpoint replayed = *fileCheckpoint_;
    for (const auto& change : checkpoint.pendingChanges) {
      requireJournal(change.recordID == checkpoint.recordID);
      requireJournal(expectedRevision.has_value() && change.baseRevision == *expectedRevision);
      if (const auto* begin = std::get_if<Checkpoint::Mutation::BeginCycle>(&change.mutation.value)) {
        requireJournal(begin->cycleID == change.cycleID && currentCycle != begin->cycleID);
        currentCycle = begin->cycleID;
      }
      requireJournal(currentCycle.has_value() && change.cycleID == *currentCycle);
      try {
        replayed.apply(change);
      } catch (const Error&) {
        // A change that does not replay breaks the chain like a wrong revision does.
        throw FullAudioProgressiveRecognitionError::invalidState();
      }

      sequence += 1;
      EncodedFrame frame = encodeFrame(encodeChangePayload(change), sequence, previousDigest);
      buffer += frame.line;
      previousDigest = std::move(frame.digest);
      expectedRevision = change.revision;
    }
    requireJournal(expectedRevision.has_value() && *expectedRevision == checkpoint.revision);
    requireJournal(currentCycle == checkpoint.cycleID);
    replayed.validate(std::nullopt);

    if (!buffer.empty()) {
      Position written = io_.append(buffer, fileURL, *position_, committedLength_, lease);
      position_ = written;
      committedLength_ = written.length;
      sequence_ = sequence;
      digest_ = std::move(previousDigest);
    }
    fileCheckpoint_ = std::move(replayed);
  }

  savedRevision_ = checkpoint.revision;
  savedCycleID_ = checkpoint.cycleID;
  savedIdentity_ = checkpoint.identity();
  originalCheckpoint_.reset();
  return saved;
}

bool ProgressiveTranscriptionJournal::writtenBeforeAFailure(const Checkpoint& checkpoint) const {
  // Only the first save of a journal opened on a journal file: its owner
  // may pass the changes of a save that failed after some or all of its
  // frames reached the file (a write or fsync error reported late).
  if (!originalCheckpoint_ || requiresMigration_ || !fileCheckpoint_ || !savedRevision_) return false;
  const auto& changes = checkpoint.pendingChanges;
  if (changes.empty() || changes.front().baseRevision == *savedRevision_) return false;
  std::optional<std::size_t> inFile;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0 && changes[i].baseRevision != changes[i - 1].revision) return false;
    if (changes[i].revision == *savedRevision_) inFile = i;
  }
  if (!inFile) return false;
  // Proof that the file holds exactly the changes up to `inFile`: the rest,
  // replayed on what the file holds, must give this very checkpoint.
  Checkpoint replayed = *fileCheckpoint_;
  try {
    for (std::size_t i = *inFile + 1; i < changes.size(); ++i) replayed.apply(changes[i]);
  } catch (const Error&) {
    return false;
  }
  Checkpoint expected = checkpoint;
  expected.pendingChanges.clear();
  replayed.pendingChanges.clear();
  return replayed == expected;
}

}  // namespace korvello
