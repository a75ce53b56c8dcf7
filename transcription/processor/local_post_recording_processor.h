// `LocalPostRecordingProcessor`: turns one recording into the record's
// published transcript, speaker data and record file. A finished recording
// is recognized in one engine call, or fragment by fragment from the
// record's progress checkpoint; a recording still being made is recognized
// fragment by fragment from its live feed and finished once the recording is
// handed over. Every checkpoint change is saved through the preliminary
// publisher before the work it announces (reserve, save, recognize, resolve,
// save), so a job stopped anywhere resumes without repeating accepted work.
//
// A finished recording's recognized output whose publication the full disk
// refused is kept in memory, and the next job for the same recording (same
// audio file, language, engine, models and format) publishes it without
// recognizing the speech again.
//
// Actor: every member runs on its executor; one job at a time (`isBusy`).
// The record access hops to the main actor itself. Every exit deletes
// the job's normalized audio (kept in a private 0700 directory of its own),
// releases the stable input and the engine, clears the job state and gives
// the heap's free pages back to the system.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "audio/support/post_recording_audio_normalizing.h"
#include "transcription/core/full_audio_transcription_engine_registry.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "domain/transcription/progressive_transcript_update.h"
#include "transcription/core/recognition_audio_preparation.h"
#include "transcription/postrecording/post_recording_artifact_publisher.h"
#include "transcription/postrecording/post_recording_processing.h"
#include "transcription/postrecording/post_recording_stable_input.h"
#include "transcription/processor/post_recording_job_record_access.h"

namespace korvello {

class ProgressiveRetryAudioReader;

class LocalPostRecordingProcessor final : public Actor, public PostRecordingProcessing {
public:
  using Checkpoint = ProgressiveTranscriptionCheckpoint;
  using Step = PostRecordingFailureDiagnostic::Step;

  struct Dependencies {
    std::shared_ptr<PostRecordingAudioNormalizing> audioNormalizer;
    std::shared_ptr<PostRecordingArtifactPublishing> artifactPublisher;
    std::shared_ptr<const FullAudioTranscriptionEngineRegistry> engineRegistry;
    // The job's record: required, never null.
    std::shared_ptr<PostRecordingJobRecordAccess> recordAccess;
    RecognitionAudioPreparation recoveryPreparation{RecognitionAudioPreparation::Profile::gain};
    std::optional<FileURL> inputStagingRoot;
    // Where each job makes its private directory for normalized audio.
    FileURL temporaryDirectory = defaultTemporaryDirectory();
    // Removes that directory when the job lets go of it.
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
  };

  explicit LocalPostRecordingProcessor(Dependencies dependencies);

  Task<PostRecordingCommitResult> process(PostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
                                          std::shared_ptr<PostRecordingProcessingControl> control,
                                          PostRecordingProgressHandler progress) override;
  Task<PostRecordingCommitResult> processProgressive(
      ProgressivePostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
      std::shared_ptr<ProgressiveAudioFeed> feed, std::shared_ptr<ProgressiveRecordingHandoff> handoff,
      std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
      std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress) override;
  Task<void> cancelProgressive() override;

  // Pins the record's audio under its file transaction, with the checkpoint
  // given or loaded and checked against the record; with `savesCheckpoint`,
  // the given checkpoint is saved first, inside the same transaction, with
  // `update` published beside it; `saved` (when given, owned by the caller
  // until the call ends) is set once that save succeeded, whatever follows.
  Task<StableInput> prepareStableInput(Uuid recordID, PostRecordingJobContext context,
                                       std::optional<Checkpoint> checkpoint, bool savesCheckpoint = false,
                                       std::optional<ProgressiveTranscriptUpdate> update = std::nullopt,
                                       bool* saved = nullptr);
  // Publishes the output under the record's file transaction. With
  // unresolved ranges the checkpoint must belong to this job and confirm as
  // incomplete before anything is written; it is then stored as the proof.
  Task<PostRecordingCommitResult> publishOutput(PostRecordingProcessingOutput output, Uuid recordID,
                                                PostRecordingJobContext context, std::optional<Checkpoint> checkpoint);
  // Gives each fragment whose primary attempt failed one recovery attempt;
  // updates `checkpoint` in place (it and `reader` must outlive the call).
  Task<void> recoverUnresolvedFragments(Checkpoint& checkpoint, ProgressiveRetryAudioReader& reader,
                                        PostRecordingJobContext context, PostRecordingJobSnapshot snapshot,
                                        std::shared_ptr<FullAudioTranscriptionEngine> engine,
                                        std::shared_ptr<PostRecordingProcessingControl> control,
                                        PostRecordingProgressHandler progress);

  // "korvello-post-recording-<UUID>.wav" in `directory`; creates nothing.
  static FileURL makeNormalizedAudioURL(const std::string& directory);
  // $TMPDIR, else "/tmp".
  static FileURL defaultTemporaryDirectory();

  Task<bool> isBusyForTesting();

private:
  struct RoadResult;
  class JobScratch;

  Task<RoadResult> recognizeFromCheckpoint(PostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
                                           std::shared_ptr<PostRecordingProcessingControl> control,
                                           PostRecordingProgressHandler progress,
                                           std::shared_ptr<FullAudioTranscriptionEngine> engine, FileURL audioURL,
                                           Checkpoint checkpoint, Step& step);
  Task<void> recognizeCheckpointFragment(RecognitionAudioFragment fragment, Checkpoint& checkpoint,
                                         const PostRecordingJobSnapshot& snapshot, PostRecordingJobContext context,
                                         std::shared_ptr<PostRecordingProcessingControl> control,
                                         std::shared_ptr<FullAudioTranscriptionEngine> engine, Step& step);
  Task<Checkpoint> savePreliminary(PostRecordingJobContext context, std::optional<ProgressiveTranscriptUpdate> update,
                                   Checkpoint checkpoint);
  std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(FullAudioTranscriptionEngineID engineID,
                                                           std::optional<WhisperModel> whisperCppModel,
                                                           std::optional<LomarindModel> lomarindModel) const;
  void clearActiveJob();

  // Immutable after construction.
  const Dependencies dependencies_;
  PostRecordingJobRecordAccess& recordAccess_;  // `dependencies_.recordAccess`

  // What a kept output was recognized from: a recording and how to read it.
  struct OutputSource {
    Uuid recordID;
    std::string audioPath;
    std::int64_t audioSize = 0;
    std::int64_t audioModifiedNanoseconds = 0;
    std::string language;
    FullAudioTranscriptionEngineID engineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
    std::optional<WhisperModel> whisperCppModel;
    std::optional<LomarindModel> lomarindModel;
    TranscriptFormat transcriptFormat = TranscriptFormat::plain;
    friend bool operator==(const OutputSource&, const OutputSource&) = default;
  };
  struct UnsavedOutput {
    OutputSource source;
    PostRecordingProcessingOutput output;
  };
  // None when the recording's audio cannot be read.
  static std::optional<OutputSource> outputSourceOf(const PostRecordingJobSnapshot& snapshot);

  // Actor state: touched only on executor().
  bool isBusy_ = false;
  std::map<Uuid, UnsavedOutput> unsavedOutputs_;
  std::shared_ptr<FullAudioTranscriptionEngine> activeProgressiveEngine_;
  std::shared_ptr<ProgressiveAudioFeed> activeProgressiveFeed_;
  std::shared_ptr<ProgressiveRecordingHandoff> activeProgressiveHandoff_;
};

}  // namespace korvello
