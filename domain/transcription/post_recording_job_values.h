// The small values that name a post-recording job and that a job run hands
// back to the job queue. Immutable values, copied freely between actors.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/uuid.h"
#include "domain/transcription/recognition_audio_range.h"

namespace korvello {

struct PostRecordingJobContext {
  Uuid recordID;
  Uuid jobIdentity;  // also stored on the record as its job identity
  std::optional<Uuid> recordingAttemptID;  // only for a job registered while recording

  friend bool operator==(const PostRecordingJobContext&, const PostRecordingJobContext&) = default;
};

// The outcome of a successful run.
struct PostRecordingCommitResult {
  struct Committed {
    bool audioDeletionEligible = false;
    bool temporaryAudioCleanupWarning = false;
    friend bool operator==(const Committed&, const Committed&) = default;
  };
  // Fragments remain unresolved; `revision` and `cycleID` name the progress
  // checkpoint the queue confirms before recording the failure.
  struct Incomplete {
    std::vector<RecognitionAudioRange> ranges;
    std::int64_t revision = 0;
    Uuid cycleID;
    bool temporaryAudioCleanupWarning = false;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };

  std::variant<Committed, Incomplete> value;

  static PostRecordingCommitResult committed(bool audioDeletionEligible, bool temporaryAudioCleanupWarning) {
    return {Committed{audioDeletionEligible, temporaryAudioCleanupWarning}};
  }
  static PostRecordingCommitResult incomplete(std::vector<RecognitionAudioRange> ranges, std::int64_t revision,
                                              Uuid cycleID, bool temporaryAudioCleanupWarning) {
    return {Incomplete{std::move(ranges), revision, cycleID, temporaryAudioCleanupWarning}};
  }

  friend bool operator==(const PostRecordingCommitResult&, const PostRecordingCommitResult&) = default;
};

// Raised in place of a failed final checkpoint write, after that failure was
// reported under the diagnostic step `saveCheckpoint`.
class PostRecordingTerminalProofWriteError : public Error {
public:
  enum class Case { unconfirmed = 0 };
  PostRecordingTerminalProofWriteError()
      : Error("PostRecordingTerminalProofWriteError", static_cast<int>(Case::unconfirmed), "unconfirmed") {}
  Case errorCase() const { return Case::unconfirmed; }
  friend bool operator==(const PostRecordingTerminalProofWriteError&, const PostRecordingTerminalProofWriteError&) {
    return true;
  }
};

// The identity of one microphone capture of a recording runtime.
struct MicrophoneCaptureToken {
  Uuid value;
  friend bool operator==(const MicrophoneCaptureToken&, const MicrophoneCaptureToken&) = default;
};

}  // namespace korvello
