// The composition root's recording steps: where recordings are staged and
// segmented, the segmented capture's preparation service, the recording
// session (made by the recording area) with its collaborators, and the
// coordinator that hands records whose audio still needs preparing to the
// job queue. Apart from the rest of the construction because they alone
// parse the runtimes' and the session's headers.
#include "app/root/production_application_root.h"

#include <utility>

#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/factory/audio_recording_runtime_factory.h"
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/out_of_space.h"
#include "core/reserved_names.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/files/record_document_synchronizer.h"
#include "records/interrupted_audio_preparations.h"
#include "records/record.h"
#include "recording/session/recording_duration_source.h"
#include "recording/session/recording_indicator_session.h"
#include "recording/session/recording_session_activity.h"
#include "recording/session/recording_session_making.h"
#include "domain/settings/app_settings.h"
#include "feedback/feedback_diagnostics.h"
#include "transcription/audio/post_recording_mono_audio_normalizer.h"
#include "transcription/core/post_recording_job_snapshot.h"

namespace korvello {
namespace {

// Held weakly: once the settings are gone, the system default.
class SettingsMicrophoneSelection final : public MicrophoneSelectionReading {
public:
  explicit SettingsMicrophoneSelection(std::weak_ptr<AppSettings> settings) : settings_(std::move(settings)) {}
  MicrophoneSelection microphoneSelection() const override {
    auto strong = settings_.lock();
    return strong ? strong->microphoneSelection() : MicrophoneSelection::systemDefault();
  }

private:
  std::weak_ptr<AppSettings> settings_;
};

}  // namespace

void ProductionApplicationRoot::buildRecording(const FileURL& recordsDirectoryURL,
                                               std::optional<std::string> soundServer,
                                               std::shared_ptr<AudioRecordingRuntimeMaking> audioRuntimes) {
  // The recording services take the records directory as a plain path.
  const std::string& recordsDirectory = recordsDirectoryURL.fileSystemPath();
  // 35. The recording paths.
  const FileURL stagingRoot = recordsDirectoryURL.appending(reserved_names::recordingStaging, true);
  const FileURL segmentsRoot = recordsDirectoryURL.appending(reserved_names::segmentedCaptureSegments, true);

  // 36. The segmented capture's preparation service, with a normalizer of
  //     its own; it finds a record's segments from the path the record keeps.
  auto normalizer = std::make_shared<PostRecordingMonoAudioNormalizer>(PostRecordingMonoAudioNormalizerSteps::standard(),
                                                                       DurableFileSystem::production());
  segmentedCaptureAudioPreparationService_ = std::make_shared<SegmentedCaptureAudioPreparationService>(
      FileURL::directory(standardizedPath(segmentsRoot.fileSystemPath())),
      FileURL::directory(standardizedPath(stagingRoot.fileSystemPath())), normalizer);

  // 37. The recording controller. Both engines come from the factory, which
  //     captures the microphone and the system audio on the sound server.
  RecordingSessionDependencies dependencies;
  dependencies.microphoneDevices = microphoneDeviceCatalog_;
  dependencies.microphoneSelection = std::make_shared<SettingsMicrophoneSelection>(appSettings_);
  AudioRecordingRuntimeFactoryDependencies factory;
  factory.normalizer = normalizer;
  factory.soundServer = std::move(soundServer);
  dependencies.audioRuntimes = audioRuntimes ? std::move(audioRuntimes)
                                             : std::make_shared<AudioRecordingRuntimeFactory>(microphoneDeviceCatalog_, factory);
  dependencies.segmentedCaptureAudioPreparationService = segmentedCaptureAudioPreparationService_;
  dependencies.segmentedCaptureSegmentsRoot = segmentsRoot;
  dependencies.recordDirectoryCoordinator = recordDirectory_.operations;
  dependencies.recordingStagingRoot = stagingRoot;
  dependencies.fileSystem = DurableFileSystem::production();
  dependencies.audioPublisher = RecordFilePublisher{DurableFileSystem::production(), recordsDirectoryURL};
  dependencies.progressiveJobs = jobQueue_.progressiveJobs;
  MonotonicClock& clock = *syncClock_;
  MadeRecordingSession session = makeRecordingSession(
      std::move(dependencies),
      [diagnostics = feedbackDiagnostics_](const FeedbackIssue& issue) { diagnostics->record(issue); },
      [this](Record& record) {
        store::ModelContext* context = record.modelContext();
        if (context == nullptr) return;
        try {
          context->save();
        } catch (...) {
          // A save the full disk refused leaves the record's values in
          // memory, where the window shows them: its record file follows
          // them as after any save, and lands once the disk has room.
          if (isOutOfSpace(std::current_exception()) && recordDocumentSynchronizer_) {
            (void)recordDocumentSynchronizer_->scheduleSync(
                std::static_pointer_cast<Record>(record.shared_from_this()));
          }
          throw;
        }
      },
      [&clock] { return std::make_shared<RecordingAudioLevelMeter>(clock); }, clock);
  recordingSessionController_ = std::move(session.controller);
  // The session the indicator reads, and the window's level meters too.
  recordingIndicatorSession_ = std::move(session.indicator);
  recordingDurations_ = std::move(session.durations);
  recordingActivity_ = std::move(session.activity);

  // After step 37: the coordinator that brings interrupted or failed audio
  // preparations to a queued job, at launch and on the user's retry.
  RecordAudioPreparationParts parts{
      .intake = jobQueue_.intake,
      .outcomes = jobQueue_.audioPreparationOutcomes,
      .finalizations = recordingFinalizationCoordinator_,
      .recordsDirectory = FileURL::directory(recordsDirectory),
      .termination = terminationStorage_.shared_from_this(),
  };
  MadeRecordAudioPreparations preparations =
      makeRecordAudioPreparations(recordingSessionController_, std::move(parts));
  interruptedAudioPreparations_ = std::move(preparations.interrupted);
  audioPreparationRetry_ = std::move(preparations.retry);
}

const RecordingDurationSource& ProductionApplicationRoot::recordingDurations() const { return *recordingDurations_; }

bool ProductionApplicationRoot::isRecordingSessionBusy() const { return recordingActivity_->isBusy(); }

bool ProductionApplicationRoot::isRecordingSessionStopping() const { return recordingActivity_->hasStoppingSession(); }

Task<void> ProductionApplicationRoot::resumeInterruptedAudioPreparations() {
  const std::weak_ptr<const int> alive = lifetime_;
  co_await hopTo(MainActor::executor());
  if (alive.expired() || terminationStorage_.isTerminating()) co_return;
  store::FetchDescriptor newestFirst;
  newestFirst.sortBy = {store::SortKey{"date", false}};
  std::vector<std::shared_ptr<Record>> records;
  try {
    records = modelContainer_->mainContext().fetch<Record>(newestFirst);
  } catch (...) {
    // An unreadable store shows itself elsewhere; nothing is resumed.
    co_return;
  }
  // The preparer outlives the root while it works.
  std::shared_ptr<InterruptedAudioPreparations> preparations = interruptedAudioPreparations_;
  co_await preparations->resumeInterruptedPreparations(std::move(records));
}

}  // namespace korvello
