// The composition root's post-recording steps: the processor with its
// engines and the job queue. Apart from the rest of the construction because
// they alone parse the engines', the processor's and the queue's headers.
#include "app/root/production_application_root.h"

#include "app/startup/app_termination_cleanup_registrations.h"
#include "app/startup/app_termination_storage.h"
#include "audio/support/bounded_mono_audio_reader.h"
#include "core/concurrency/async_stream.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "domain/paths/recording_audio_recovery.h"
#include "domain/settings/app_settings.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "records/files/record_file_service.h"
#include "records/post_recording_job_records.h"
#include "records/record_schema.h"
#include "feedback/feedback_diagnostics.h"
#include "model_resources/model_installer.h"
#include "model_resources/model_resource_availability.h"
#include "transcription/audio/post_recording_mono_audio_normalizer.h"
#include "transcription/core/full_audio_transcription_engine_registry.h"
#include "transcription/postrecording/post_recording_artifact_publisher.h"
#include "transcription/processor/local_post_recording_processor.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_factory.h"
#include "transcription/processor/post_recording_job_operations.h"
#include "platform/soundclassifier/sound_classifier.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_sdk_adapter.h"
#include "transcription/lomarind/lomarind_tessivane_full_audio_transcription_engine.h"
#include "transcription/core/native_payload_validator.h"
#include "transcription/core/whisper_cpp_sondrel_engine_factory.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {

namespace {

// The whisper.cpp engine for one job: speech detection over the whole
// recording, a transcriber with its own cancellation token, and the
// diarizer; each reads the recording through the bounded reader.
std::shared_ptr<FullAudioTranscriptionEngine> makeWhisperCppSondrelEngine(
    WhisperModel model, const std::shared_ptr<ModelInstaller>& installer, const std::string& dataRoot) {
  auto reader = std::make_shared<BoundedMonoAudioReader>();
  auto detector =
      std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(std::make_shared<WhisperModelResolver>(installer), reader,
                                                               std::make_shared<NativeWhisperBatchInferenceAPI>());
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer);
  return std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
      model, std::move(detector), std::move(diarizer), std::move(transcriber), FileURL::directory(dataRoot));
}

// The root's own engines, over the installed speech models.
class InstalledWhisperCppSondrelEngines final : public WhisperCppSondrelEngineFactory {
public:
  InstalledWhisperCppSondrelEngines(std::shared_ptr<ModelInstaller> installer, std::string dataRoot)
      : installer_(std::move(installer)), dataRoot_(std::move(dataRoot)) {}

  std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(WhisperModel model) override {
    return makeWhisperCppSondrelEngine(model, installer_, dataRoot_);
  }

private:
  const std::shared_ptr<ModelInstaller> installer_;
  const std::string dataRoot_;
};

// The Lomarind + Tessivane engine: the installer checks its models; its music
// filter has no classifier on this system, so it keeps every recording whole.
std::shared_ptr<FullAudioTranscriptionEngine> makeLomarindTessivaneEngine(
    LomarindModel model, const std::shared_ptr<ModelInstaller>& installer, const std::string& dataRoot,
    const std::shared_ptr<SoundAnalyzerFactory>& classifier, std::function<AppStrings()> currentStrings) {
  return std::make_shared<LomarindTessivaneFullAudioTranscriptionEngine>(
      model, installer, LomarindTessivaneResourceValidator(),
      LomarindTessivaneFullAudioTranscriptionEngine::defaultRuntimeFactory(
          classifier, BrintholmOSSLomarindTessivaneSDKAdapter::defaultTemporaryBase()),
      LomarindTessivaneResultMapper{LomarindTessivaneSpeakerLabelFormatter::current(std::move(currentStrings))},
      FileURL::directory(dataRoot));
}

// Keeps the availability alive for as long as the check runs.
Task<ModelResourceAvailability::RequiredReadiness> requiredReadinessOf(
    std::shared_ptr<const ModelResourceAvailability> availability, ModelResourceConfiguration configuration) {
  co_return co_await availability->requiredReadiness(std::move(configuration));
}

// Only the newest revision matters: the queue checks readiness again anyway.
Task<AsyncStream<std::uint64_t>> newestReadinessRevisions(std::shared_ptr<ModelInstaller> installer) {
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  co_await installer->addReadinessObserver(made.continuation, Uuid::random());
  co_return std::move(made.stream);
}

// The queue's model wait over the availability and the installer's revisions.
class QueueModelReadiness final : public PostRecordingModelReadiness {
public:
  QueueModelReadiness(std::shared_ptr<const ModelResourceAvailability> availability,
                      std::shared_ptr<ModelInstaller> installer)
      : availability_(std::move(availability)), installer_(std::move(installer)) {}

  Task<ModelResourceAvailability::RequiredReadiness> requiredReadiness(
      ModelResourceConfiguration configuration) override {
    return requiredReadinessOf(availability_, std::move(configuration));
  }
  Task<AsyncStream<std::uint64_t>> readinessChanges() override { return newestReadinessRevisions(installer_); }

private:
  const std::shared_ptr<const ModelResourceAvailability> availability_;
  const std::shared_ptr<ModelInstaller> installer_;
};

// Feedback issues go to the feedback record. This build keeps no log of job
// diagnostics: they are dropped here, once.
class QueueProblemReporting final : public PostRecordingProblemReporting {
public:
  explicit QueueProblemReporting(std::shared_ptr<FeedbackDiagnostics> diagnostics)
      : diagnostics_(std::move(diagnostics)) {}

  void recordFeedbackIssue(const FeedbackIssue& issue) override { diagnostics_->record(issue); }
  void reportDiagnostic(const PostRecordingFailureDiagnostic&) override {}

private:
  const std::shared_ptr<FeedbackDiagnostics> diagnostics_;
};

// The record's files through the record file service and the recording
// recovery, and the user's audio-deletion setting.
class QueueRecordFiles final : public PostRecordingRecordFiles {
public:
  explicit QueueRecordFiles(std::weak_ptr<AppSettings> settings) : settings_(std::move(settings)) {}

  void saveCheckpoint(const ProgressiveTranscriptionCheckpoint& checkpoint, const FileURL& transcriptURL,
                      const RecordFolderLease& lease) override {
    checkpoint.write(transcriptURL, lease);
  }
  bool shouldDeleteAudio() override {
    auto strong = settings_.lock();
    return strong && strong->deleteAudioAfterTranscription();
  }
  void deleteAudio(const Uuid& recordID, const std::optional<std::string>& audioFilePath,
                   const PostRecordingJobSnapshot& snapshot, const FileURL& recordsRoot) override {
    if (!audioFilePath) return;
    RecordFileService::deleteRecordAudio(
        *DurableFileSystem::production(), recordID, FileURL::file(*audioFilePath),
        PostRecordingJobFiles{snapshot.recordID, snapshot.audioURL, snapshot.transcriptURL, snapshot.recordURL,
                              snapshot.recordParentURL, snapshot.speakerDataURL, snapshot.notesURL,
                              snapshot.summaryURL},
        recordsRoot);
  }
  void removeRecordingStaging(const Uuid& recordID, const FileURL& stagingDirectory) override {
    RecordingAudioRecovery::deleteOwnedFiles(recordID, stagingDirectory);
  }

private:
  const std::weak_ptr<AppSettings> settings_;
};

}  // namespace

void ProductionApplicationRoot::buildPostRecording(
    std::shared_ptr<WhisperCppSondrelEngineFactory> whisperCppSondrelEngines, const FileURL& recordsDirectoryURL) {
  // The post-recording services take the records directory as a plain path.
  const std::string& recordsDirectory = recordsDirectoryURL.fileSystemPath();
  // 30. Progressive contexts: the job operations below, shared by the
  //     processor and the queue. 31. Input staging: the processor's
  //     directory below. 32. The mono normalizer, with its production steps.
  auto normalizer = std::make_shared<PostRecordingMonoAudioNormalizer>(PostRecordingMonoAudioNormalizerSteps::standard(),
                                                                       DurableFileSystem::production());
  // 33. The post-recording processor. Every engine is new per job and checks
  //     its model resources through the installer.
  if (!whisperCppSondrelEngines) {
    whisperCppSondrelEngines = std::make_shared<InstalledWhisperCppSondrelEngines>(modelInstaller_,
                                                                                   dataRoot_.fileSystemPath());
  }
  // Stored fragments of the Lomarind + Tessivane engine pass its own check.
  installLomarindTessivaneNativePayloadValidator(&LomarindTessivaneFullAudioTranscriptionEngine::validateNativePayload);
  engineRegistry_ = std::make_shared<FullAudioTranscriptionEngineRegistry>(
      [engines = std::move(whisperCppSondrelEngines)](WhisperModel model) { return engines->makeEngine(model); },
      [installer = modelInstaller_, dataRoot = dataRoot_.fileSystemPath(),
       classifier = makeProductionSoundAnalyzerFactory(),
       settings = std::weak_ptr<AppSettings>(appSettings_)](LomarindModel model) {
        // Labels in the interface language of the moment they are made.
        auto currentStrings = [settings] {
          auto strong = settings.lock();
          return AppStrings(strong ? strong->interfaceLanguage() : AppLanguage::en);
        };
        return makeLomarindTessivaneEngine(model, installer, dataRoot, classifier, currentStrings);
      });
  // The one way the processor and the queue reach a job's record and its lease.
  std::shared_ptr<PostRecordingJobRecords> jobRecords =
      makePostRecordingJobRecords(modelContainer_, recordDirectory_.operations);
  std::shared_ptr<PostRecordingJobOperations> jobOperations =
      PostRecordingJobOperations::make(jobRecords, recordDirectory_.journalDirectory, recordDocumentSynchronizer_,
                                       transitionBackup_, FileURL::directory(recordsDirectory));
  LocalPostRecordingProcessor::Dependencies processorDependencies;
  processorDependencies.audioNormalizer = std::move(normalizer);
  processorDependencies.artifactPublisher = artifactPublisher_;
  processorDependencies.engineRegistry = engineRegistry_;
  processorDependencies.recordAccess = jobOperations;
  processorDependencies.recoveryPreparation = RecognitionAudioPreparation(RecognitionAudioPreparation::Profile::gain);
  processorDependencies.inputStagingRoot =
      recordsDirectoryURL.appending(reserved_names::postRecordingInputStaging, true);
  processorDependencies.fileSystem = DurableFileSystem::production();
  postRecordingProcessor_ = std::make_shared<LocalPostRecordingProcessor>(std::move(processorDependencies));
  // 34. The job queue, suspended until the window is ready; it starts
  //     deferring at once when the machine already saves power.
  JobQueueDependencies queueDependencies;
  queueDependencies.problemReporting = std::make_shared<QueueProblemReporting>(feedbackDiagnostics_);
  // A copy of its own: a running job may outlive the root.
  queueDependencies.modelReadiness = std::make_shared<QueueModelReadiness>(
      std::make_shared<const ModelResourceAvailability>(*modelResourceAvailability_), modelInstaller_);
  queueDependencies.processor = postRecordingProcessor_;
  queueDependencies.allowedRecordsRoot = FileURL::directory(recordsDirectory);
  queueDependencies.recordFiles = std::make_shared<QueueRecordFiles>(appSettings_);
  queueDependencies.terminationCleanupRegistration =
      appTerminationCleanupRegistration(terminationStorage_, AppTerminationStorage::CleanupToken::Kind::postRecording);
  queueDependencies.progressiveContexts = jobOperations;
  queueDependencies.transcriptFollowUp = makeQueueTranscriptFollowUp();
  queueDependencies.summaryTrigger = makeQueueSummaryTrigger();
  queueDependencies.jobRecords = jobRecords;
  jobQueue_ = makeJobQueue(std::move(queueDependencies), /*isStartupSuspended=*/true,
                           appSettings_->isOnBatteryPower() && appSettings_->powerSavingModeEnabled());
  // The settings outlive nothing they notify: the queue is held weakly.
  appSettings_->powerSavingPolicyDidChange =
      [queue = std::weak_ptr<JobQueueControl>(jobQueue_.control)](bool deferred) {
        if (auto strong = queue.lock()) strong->setTranscriptionDeferredForPowerSaving(deferred);
      };
}

}  // namespace korvello
