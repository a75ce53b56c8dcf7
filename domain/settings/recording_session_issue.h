// Values of the recording side that interface texts describe: the issue a
// recording session records, the stages of the screen-capture engine and the
// reasons an import fails. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/settings/disk_full_outcome.h"
#include "domain/settings/microphone_selection.h"
#include "domain/settings/segmented_capture_audio_engine_stage.h"

namespace korvello {

// The problem shown for a record during or after a recording. The payload
// fields a kind does not use keep their defaults, so equality compares the
// kind and exactly its payload.
struct RecordingSessionIssue {
  enum class Kind {
    invalidAudioRecordingEngine, audioRecordingFailed, audioRuntimeFailed, microphoneFallback, microphoneUnavailable,
    sourceResumeFailed, microphonePermissionDenied, screenRecordingPermissionDenied, systemAudioPermissionDenied,
    systemAudioUnavailable, invalidTranscriptionConfiguration, inputDeviceChanged,
    // The disk filled: the recording stopped (`diskFullOutcome` says what it kept).
    diskFull,
    // Writing the audio file failed otherwise: the recording stopped, and
    // what was written before is the record's.
    audioFileWriteFailed,
    // The disk has room for fewer than ten more minutes (`minutesLeft`); the recording goes on.
    lowDiskSpace,
    // The sound server came back after it went away (a crash or restart of
    // the daemon), and the recording has its inputs again.
    soundSystemReturned,
  };
  Kind kind;
  AudioInputSource source = AudioInputSource::microphone;  // of `sourceResumeFailed`
  DiskFullOutcome diskFullOutcome = DiskFullOutcome::recordingSaved;
  std::int64_t minutesLeft = 0;
  // `invalidAudioRecordingEngine`: the stored engine text; `audioRecordingFailed`
  // and `sourceResumeFailed`: why; `audioRuntimeFailed`: the failure's message.
  std::string text;
  std::optional<MicrophoneSelection> requested;  // of both microphone kinds
  // `microphoneFallback`: the device in use (`actual`); `microphoneUnavailable`:
  // the fallback that was tried, if any (`attemptedFallback`).
  std::optional<std::string> device;

  // A kind without payload, or `sourceResumeFailed` of `source` with no text.
  RecordingSessionIssue(Kind kind, AudioInputSource source = AudioInputSource::microphone)
      : kind(kind), source(source) {}

  static RecordingSessionIssue invalidAudioRecordingEngine(std::string storedText) {
    return withText(Kind::invalidAudioRecordingEngine, AudioInputSource::microphone, std::move(storedText));
  }
  static RecordingSessionIssue audioRecordingFailed(std::string description) {
    return withText(Kind::audioRecordingFailed, AudioInputSource::microphone, std::move(description));
  }
  static RecordingSessionIssue audioRuntimeFailed(std::string failureMessage) {
    return withText(Kind::audioRuntimeFailed, AudioInputSource::microphone, std::move(failureMessage));
  }
  static RecordingSessionIssue diskFull(DiskFullOutcome outcome) {
    RecordingSessionIssue issue(Kind::diskFull);
    issue.diskFullOutcome = outcome;
    return issue;
  }
  static RecordingSessionIssue lowDiskSpace(std::int64_t minutesLeft) {
    RecordingSessionIssue issue(Kind::lowDiskSpace);
    issue.minutesLeft = minutesLeft;
    return issue;
  }
  static RecordingSessionIssue sourceResumeFailed(AudioInputSource source, std::string reason) {
    return withText(Kind::sourceResumeFailed, source, std::move(reason));
  }
  static RecordingSessionIssue microphoneFallback(MicrophoneSelection requested, std::string actual) {
    RecordingSessionIssue issue(Kind::microphoneFallback);
    issue.requested = std::move(requested);
    issue.device = std::move(actual);
    return issue;
  }
  static RecordingSessionIssue microphoneUnavailable(MicrophoneSelection requested,
                                                    std::optional<std::string> attemptedFallback) {
    RecordingSessionIssue issue(Kind::microphoneUnavailable);
    issue.requested = std::move(requested);
    issue.device = std::move(attemptedFallback);
    return issue;
  }

  friend bool operator==(const RecordingSessionIssue&, const RecordingSessionIssue&) = default;

private:
  static RecordingSessionIssue withText(Kind kind, AudioInputSource source, std::string text) {
    RecordingSessionIssue issue(kind, source);
    issue.text = std::move(text);
    return issue;
  }
};

enum class RecordingImportFailureReason {
  alreadyActive, persistence, noAudio, sourceChanged, runtimeUnavailable, unreadableFile, generic, diskFull,
  // Refused before converting: the disk has less room than the audio may take.
  insufficientSpace,
  // Packets were found, but none gave audio: the file is damaged.
  undecodableAudio,
};

// A failed import step as the window reports it: the reason, and for
// `insufficientSpace` the bytes the import's audio may take and those free.
struct RecordingImportFailure {
  RecordingImportFailureReason reason = RecordingImportFailureReason::generic;
  std::int64_t requiredBytes = 0;
  std::int64_t availableBytes = 0;

  RecordingImportFailure() = default;
  // A reason without figures; implicit, so a reason reads as its failure.
  RecordingImportFailure(RecordingImportFailureReason reason) : reason(reason) {}  // NOLINT
  RecordingImportFailure(RecordingImportFailureReason reason, std::int64_t requiredBytes, std::int64_t availableBytes)
      : reason(reason), requiredBytes(requiredBytes), availableBytes(availableBytes) {}

  friend bool operator==(const RecordingImportFailure&, const RecordingImportFailure&) = default;
};

}  // namespace korvello
