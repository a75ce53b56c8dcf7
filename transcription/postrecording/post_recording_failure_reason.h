// `PostRecordingFailureReason`: the record-level reason of a failed
// post-recording job (and the two clean-up warnings the queue keeps apart),
// derived from the job's error, with its user text. Plain value.
//
// `PostRecordingModelResourceError`: the problem the models of a job have,
// thrown by the queue's wait for them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"
#include "domain/settings/full_audio_engine_failure_view.h"
#include "model_resources/model_resource_availability.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/postrecording/post_recording_processing_stage.h"

namespace korvello {

class AppStrings;

class PostRecordingModelResourceError : public Error, public PostRecordingDiagnosticCause {
public:
  enum class Case { invalid = 0 };
  explicit PostRecordingModelResourceError(ModelResourceAvailability::Problem problem);
  Case errorCase() const { return Case::invalid; }
  const ModelResourceAvailability::Problem& problem() const { return problem_; }
  std::string postRecordingDiagnosticCause() const override { return "models.invalidResource"; }
  friend bool operator==(const PostRecordingModelResourceError& a, const PostRecordingModelResourceError& b) {
    return a.problem_ == b.problem_;
  }

private:
  ModelResourceAvailability::Problem problem_;
};

class PostRecordingFailureReason {
public:
  enum class Case {
    missingPath = 0, engine = 1, invalidModelResource = 2, cancelledByUser = 3, unsupportedMode = 4,
    audioNotReady = 5, invalidTranscriptionConfiguration = 6, invalidAudioRecordingEngine = 7, invalidFilePath = 8,
    invalidTranscriptTimecodes = 9, statusSave = 10, preparing = 11, recognizing = 12, saving = 13, failed = 14,
    audioDeletionWarning = 15, temporaryAudioCleanupWarning = 16, recognitionInterrupted = 17,
    // A write of the job (its transcript, its progress) met a full disk.
    diskFull = 18,
    // The job could not get the memory it needed (its model's weights, the
    // work of recognition, a thread): the audio is kept and a retry may pass.
    outOfMemory = 19,
  };
  // Of `outOfMemory`: the text key of the model the job ran with, when the engine named it.
  struct MemoryShortfall {
    std::string modelNameKey;
    friend bool operator==(const MemoryShortfall&, const MemoryShortfall&) = default;
  };
  using Payload = std::variant<std::monostate, PostRecordingJobSnapshotError::MissingField,
                               FullAudioTranscriptionEngineError, ModelResourceAvailability::Problem,
                               MemoryShortfall>;

  explicit PostRecordingFailureReason(Case c) : case_(c) {}
  static PostRecordingFailureReason missingPath(PostRecordingJobSnapshotError::MissingField field) {
    return {Case::missingPath, field};
  }
  static PostRecordingFailureReason engine(FullAudioTranscriptionEngineError error) {
    return {Case::engine, std::move(error)};
  }
  static PostRecordingFailureReason invalidModelResource(ModelResourceAvailability::Problem problem) {
    return {Case::invalidModelResource, std::move(problem)};
  }
  static PostRecordingFailureReason outOfMemory(std::string modelNameKey) {
    return {Case::outOfMemory, MemoryShortfall{std::move(modelNameKey)}};
  }

  // The reason of a failed job; never fails. `stage`: where the job had got
  // to, deciding errors no rule names.
  static PostRecordingFailureReason fromError(const std::exception& error,
                                              std::optional<PostRecordingProcessingStage> stage);
  static PostRecordingFailureReason fromError(const std::exception_ptr& error,
                                              std::optional<PostRecordingProcessingStage> stage);

  Case reasonCase() const { return case_; }
  const Payload& payload() const { return payload_; }

  std::string localizedMessage(const AppStrings& strings) const;

  friend bool operator==(const PostRecordingFailureReason& a, const PostRecordingFailureReason& b) {
    return a.case_ == b.case_ && a.payload_ == b.payload_;
  }

private:
  PostRecordingFailureReason(Case c, Payload payload) : case_(c), payload_(std::move(payload)) {}
  Case case_;
  Payload payload_;
};

// An engine's error as the interface texts show it.
FullAudioEngineFailureView fullAudioEngineFailureView(const FullAudioTranscriptionEngineError& error);

}  // namespace korvello
