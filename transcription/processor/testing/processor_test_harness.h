// A `LocalPostRecordingProcessor` wired to fakes for tests: a record
// directory with an audio file and a progress journal on disk, a scripted
// engine per job, a normalizer writing given samples, the real artifact
// publisher, and a record access that records what it was asked and fails
// (or ends the process) on request.
//
// Built on one test thread; the record access runs on the processor's
// executor and records under `mutex`.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "transcription/processor/local_post_recording_processor.h"
#include "transcription/processor/testing/fake_post_recording_audio_normalizer.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"

namespace korvello::testing {

class ProcessorTestHarness {
public:
  using Checkpoint = ProgressiveTranscriptionCheckpoint;
  using Engine = ScriptedFullAudioTranscriptionEngine;

  struct Save {
    std::optional<ProgressiveTranscriptUpdate> update;
    Checkpoint checkpoint;  // as handed in
    std::size_t recognizedBefore = 0;  // fragments the job's engine had been asked for
  };

  // Uses `directory` as it is (made by the caller), so a child process can share it.
  explicit ProcessorTestHarness(std::string directory);

  // 40 s: one 30 s fragment of a tone, then a silent tail.
  static std::vector<float> meetingSamples();
  // A checkpoint of this record that has read nothing, owned by `cycle`.
  Checkpoint freshCheckpoint(const Uuid& cycle) const;
  // One sealed 1 s range left unresolved, owned by `cycle`.
  Checkpoint incompleteCheckpoint(const Uuid& cycle) const;
  void storeCheckpoint(const Checkpoint& checkpoint) const;
  std::optional<Checkpoint> storedCheckpoint() const;
  PostRecordingJobContext newContext() const { return {snapshot.recordID, Uuid::random(), std::nullopt}; }
  // A live job of the snapshot's record: a job and recording attempt of its
  // own, the snapshot's language, engine, model and transcript format.
  ProgressivePostRecordingJobSnapshot progressiveJob() const {
    ProgressivePostRecordingJobSnapshot job;
    job.recordID = snapshot.recordID;
    job.jobIdentity = Uuid::random();
    job.recordingAttemptID = Uuid::random();
    job.language = snapshot.language;
    job.fullAudioTranscriptionEngineID = snapshot.fullAudioTranscriptionEngineID;
    job.fullAudioWhisperCppModel = snapshot.fullAudioWhisperCppModel;
    job.transcriptFormat = snapshot.transcriptFormat;
    return job;
  }

  std::shared_ptr<LocalPostRecordingProcessor> makeProcessor();
  // Runs `process` under a fresh diagnostic attempt.
  PostRecordingCommitResult run(const PostRecordingJobContext& context,
                                std::shared_ptr<PostRecordingProcessingControl> control = nullptr);
  // Runs any job operation under a fresh diagnostic attempt.
  PostRecordingCommitResult runJob(const std::function<Task<PostRecordingCommitResult>()>& job);

  std::vector<std::string> directoryEntries(const std::string& directory) const;
  std::string readFile(const std::string& path) const;

  std::string directory;
  FileURL stagingRoot;
  FileURL temporaryDirectory;
  PostRecordingJobSnapshot snapshot;
  std::shared_ptr<FakePostRecordingAudioNormalizer> normalizer = std::make_shared<FakePostRecordingAudioNormalizer>();
  std::function<void(Engine&)> scriptEngine;
  // Replace the scripted engine and the fake normalizer when set.
  std::function<std::shared_ptr<FullAudioTranscriptionEngine>(WhisperModel)> whisperEngineFactory;
  std::shared_ptr<PostRecordingAudioNormalizing> realNormalizer;
  // Replaces the recording record access when set (before `makeProcessor`).
  std::shared_ptr<PostRecordingJobRecordAccess> recordAccess;
  // Outlives the processor's publisher.
  ArtifactHiddenSiblings hiddenSiblings;
  std::shared_ptr<LocalPostRecordingProcessor> processor;

  // Faults, set before a run.
  std::optional<int> failSaveAt;             // the n-th preliminary save throws
  std::optional<int> exitAfterSave;          // the process ends after storing the n-th save
  std::optional<int> failAcquireAt;          // the n-th record transaction is refused
  std::exception_ptr finalCheckpointError;
  std::function<void(int)> duringSave;       // told the save's number before it is stored

  // Observations, guarded by `mutex`.
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Engine>> engines;
  std::vector<Save> saves;
  std::vector<PostRecordingProcessingProgress> progress;
  std::vector<PostRecordingFailureDiagnostic> diagnostics;
  std::vector<Checkpoint> finalCheckpoints;
  int acquired = 0;
  int refused = 0;  // acquisitions that failed: nothing to release
  int released = 0;
  int handedOver = 0;  // given to the job's end with the published output

  std::shared_ptr<Engine> lastEngine() const;
  void resetObservations();

private:
  class RecordAccess;
};

}  // namespace korvello::testing
