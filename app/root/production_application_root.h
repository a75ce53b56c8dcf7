// `ProductionApplicationRoot`: the composition root. It creates the
// application's long-lived services in a fixed order, hands each its
// collaborators, opens the record store, creates the service directories,
// removes stale staging files and applies a pending recording-duration
// recovery. Construction either returns a complete root or throws the first
// error of an aborting step, releasing what it had built. The numbered steps
// in the `.cpp` give the order. A service whose address the build does not
// name (feedback, summaries, titles, updates) is built all the same and
// sends nothing.
//
// Main actor only: construction, `start`, `ready` and destruction. Ownership
// rule: the root owns every service; the user defaults, the power source and
// the termination storage it is given must outlive it. Destroying a root
// removes the storage's update hooks only while it is still their owner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "core/date.h"
#include "core/file_url.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/languages/recognition_models.h"
#include "feedback/feedback_client.h"
#include "platform/store/model_container.h"
#include "domain/languages/preferred_languages.h"
#include "presentation/record_detail/record_detail_summaries.h"
#include "presentation/window_ready_work.h"
#include "records/directory/record_directory_making.h"
#include "services/updates/update_coordinator.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"

namespace korvello {

class AppSettings;
class AudioRecordingRuntimeMaking;
class AppTerminationStorage;
class ArtifactHiddenSiblings;
class CodexPluginConnection;
class CodexPluginInstalling;
class Bundle;
class DataTransitionBackup;
class FeedbackDiagnostics;
class FeedbackFormModel;
class FullAudioTranscriptionEngine;
class Keychain;
class MeetingTitleClient;
class MeetingTitleCoordinator;
class ProductMetricsRecorder;
class SummaryAccessController;
struct SummaryServerConfiguration;
class SummaryServerClient;
class RecordSummaryGenerator;
class RecordSummaryAutoTriggerBridge;
enum class RecordSummaryStartResult;
class FullAudioTranscriptionEngineRegistry;
class WhisperCppSondrelEngineFactory;
class MeetingAccessProjection;
class MicrophoneDeviceCatalog;
class ModelInstaller;
struct ModelResourceAvailability;
class ModelResourceSettings;
class PowerSource;
class MonotonicClock;
class PowerSourceMonitor;
class PostRecordingSummaryTrigger;
class PostRecordingTranscriptFollowUp;
class PostRecordingArtifactPublisher;
class LocalPostRecordingProcessor;
class AudioPreparationRetry;
class InterruptedAudioPreparations;
class Record;
class RecordArtifactTransactionCoordinator;
class FFmpegMediaFileImporter;
class RecordingImportController;
class RecordingIndicatorController;
class RecordingIndicatorSession;
class RecordingDurationSource;
class RecordingSessionActivity;
class RecordingSessionController;
class SegmentedCaptureAudioPreparationService;
class RecordingFinalizationActivity;
class RecordingFinalizationCoordinator;
class RecordDocumentSynchronizer;
class Trash;
class UserDefaults;
class ZoomAudioInputActivityReader;
class ZoomRecordingReminder;
class ZoomReminderNotifications;
class ZoomReminderWindowRouter;
class SystemUpdateScheduleSignals;

namespace store {
class ModelContainer;
}

class ProductionApplicationRoot final : public WindowReadyWork, public RecordDetailSummaries {
public:
  // What start-up hands the root. In the application: the real data root,
  // the application's preferences store, the machine's power source and the
  // application object's termination storage.
  struct Dependencies {
    FileURL dataRoot;
    UserDefaults* userDefaults = nullptr;
    AppTerminationStorage* terminationStorage = nullptr;
    std::shared_ptr<const PreferredLanguages> preferredLanguages = std::make_shared<FixedPreferredLanguages>();
    PowerSource* powerSource = nullptr;
    std::shared_ptr<DataTransitionBackup> transitionBackup;
    // Where the model-resource catalog comes from; the main bundle when null.
    const Bundle* bundle = nullptr;
    // Tests only: the one certificate model downloads trust (a loopback
    // server's); the system's trust store when absent.
    std::optional<std::string> modelDownloadCAFile;
    // Tests only: makes the whisper.cpp engine of each job in place of the
    // root's own, which needs the installed speech models; null: the root's.
    std::shared_ptr<WhisperCppSondrelEngineFactory> whisperCppSondrelEngines;
    // Where the summary session's secrets live; the desktop's secret service
    // when null. Must outlive the root.
    Keychain* keychain = nullptr;
    // Tests only: the one certificate the summary service's requests trust
    // (the meeting-title service's too: it shares the origin).
    std::optional<std::string> summaryServiceCAFile;
    // The product-metrics recorder start-up made; none in tests that count nothing.
    std::shared_ptr<ProductMetricsRecorder> metrics;
    // Tests only: the sound server the microphone catalog and the recorder
    // use ("unix:<socket>"); the user's when absent.
    std::optional<std::string> soundServer;
    // Benchmarks only: makes the recording runtimes in place of the factory
    // over the sound server (capture backends fed by the caller); null: the
    // factory.
    std::shared_ptr<AudioRecordingRuntimeMaking> audioRuntimes;
    // Tests only: the feedback service's host in place of the bundle's, the
    // one certificate its requests trust, and the clocks of the feedback
    // forms (their wall clock; the clock the retry wait sleeps on, which
    // must outlive the root). Absent: the bundle's, the system's.
    std::optional<std::string> feedbackServiceHost;
    std::optional<std::string> feedbackServiceCAFile;
    std::function<Date()> feedbackFormClock;
    MonotonicClock* feedbackRetryClock = nullptr;
    // Tests only: the Codex client the plug-in connection drives; the desktop
    // client over the bundle's plug-in package when null.
    std::shared_ptr<CodexPluginInstalling> codexPluginClient;
    // Tests only: the Codex command-line client the desktop client runs, in
    // place of the places it looks for one.
    std::optional<std::string> codexToolPath;
    // Tests only: the bus the reminder's notifications go to (the session
    // bus when absent) and the one certificate the update feed trusts.
    std::optional<std::string> notificationBusAddress;
    std::optional<std::string> updateFeedCAFile;
  };

  explicit ProductionApplicationRoot(Dependencies dependencies);
  ~ProductionApplicationRoot();
  ProductionApplicationRoot(const ProductionApplicationRoot&) = delete;
  ProductionApplicationRoot& operator=(const ProductionApplicationRoot&) = delete;

  // Called once, right after start-up has published the root.
  void start();
  // The main window's ready handler; does its work once per root.
  Task<void> ready();
  // The window's ready work: `ready` on the main actor, and nothing once the
  // root is gone.
  Task<void> onReady() override;
  // The launch's pass over the stored records, newest first, before the
  // window is ready: an audio preparation or hand-over that a crash cut
  // short is run again. Failures stay with their records; never throws.
  Task<void> resumeInterruptedAudioPreparations();

  const Uuid& updateHooksOwner() const { return updateHooksOwner_; }
  // Expires with the root: work that may outlive it checks it first.
  std::weak_ptr<const int> lifetime() const { return lifetime_; }
  bool didBecomeReady() const { return didBecomeReady_; }
  // Whether the first screen offers the plug-in: set by `start` on every
  // launch until an offer was on screen. Observers are told when it changes.
  bool showsCodexPluginOffer() const { return showsCodexPluginOffer_; }
  [[nodiscard]] ObserverRegistration addCodexPluginOfferObserver(std::function<void()> observer) {
    return codexPluginOfferObservers_.add(std::move(observer));
  }
  // The offer was on screen: later launches no longer make it.
  void codexPluginOfferShown();
  const FileURL& dataRoot() const { return dataRoot_; }

  AppSettings& appSettings() { return *appSettings_; }
  PowerSourceMonitor& powerSourceMonitor() { return *powerSourceMonitor_; }
  MicrophoneDeviceCatalog& microphoneDeviceCatalog() { return *microphoneDeviceCatalog_; }
  // The one recording session, opaque outside the recording area: the root
  // hands it to the recording objects that take it. Main actor only.
  const std::shared_ptr<RecordingSessionController>& recordingSessionController() const {
    return recordingSessionController_;
  }
  // The recording controller as the window reads the recording's duration.
  const RecordingDurationSource& recordingDurations() const;
  // Hands records whose recorded audio still needs preparing to the job
  // queue: at launch, and on the user's retry.
  const std::shared_ptr<InterruptedAudioPreparations>& interruptedAudioPreparations() const {
    return interruptedAudioPreparations_;
  }
  const std::shared_ptr<AudioPreparationRetry>& audioPreparationRetry() const { return audioPreparationRetry_; }
  store::ModelContainer& modelContainer() { return *modelContainer_; }
  const std::shared_ptr<MeetingAccessProjection>& meetingAccessProjection() const { return meetingAccess_; }
  const std::shared_ptr<RecordArtifactTransactionCoordinator>& transactionCoordinator() const {
    return transactionCoordinator_;
  }
  // The record directory coordinator and the faces it is read through.
  const MadeRecordDirectory& recordDirectory() const { return recordDirectory_; }
  const std::shared_ptr<RecordingFinalizationCoordinator>& recordingFinalizationCoordinator() const {
    return recordingFinalizationCoordinator_;
  }
  const std::shared_ptr<DataTransitionBackup>& transitionBackup() const { return transitionBackup_; }
  RecordDocumentSynchronizer& recordDocumentSynchronizer() { return *recordDocumentSynchronizer_; }
  // The backups the sweep of stale artifact siblings must keep.
  ArtifactHiddenSiblings& artifactHiddenSiblings() { return *artifactHiddenSiblings_; }
  const std::shared_ptr<ModelInstaller>& modelInstaller() const { return modelInstaller_; }
  const ModelResourceAvailability& modelResourceAvailability() const { return *modelResourceAvailability_; }
  // Main actor only; shared with the views that show it.
  const std::shared_ptr<ModelResourceSettings>& modelResourceSettings() const { return modelResourceSettings_; }
  const std::shared_ptr<FeedbackDiagnostics>& feedbackDiagnostics() const { return feedbackDiagnostics_; }
  // The sender of feedback reports; absent when the build names no feedback host.
  const std::optional<FeedbackClient>& feedbackClient() const { return feedbackClient_; }
  // A new feedback form, sending through `feedbackClient()` with the
  // diagnostics above; null without a client. Main actor only.
  std::shared_ptr<FeedbackFormModel> makeFeedbackForm();
  const std::shared_ptr<PostRecordingArtifactPublisher>& artifactPublisher() const { return artifactPublisher_; }
  const FullAudioTranscriptionEngineRegistry& engineRegistry() const { return *engineRegistry_; }
  // The single post-recording processor; the job queue holds it as its `PostRecordingProcessing`.
  const std::shared_ptr<LocalPostRecordingProcessor>& postRecordingProcessor() const { return postRecordingProcessor_; }
  // The post-recording job queue, one port for each object that takes it;
  // suspended until the window is ready.
  const JobQueueFaces& jobQueue() const { return jobQueue_; }
  // The summary service's origin; absent when the bundle names no valid one.
  const std::optional<SummaryServerConfiguration>& summaryServerConfiguration() const;
  // The session with the summary service, which the account page shows.
  const std::shared_ptr<SummaryAccessController>& summaryAccessController() const;
  // The streaming client of the summary service.
  const std::shared_ptr<SummaryServerClient>& summaryServerClient() const { return summaryServerClient_; }
  // Per-record summary generation; the summary tab observes it and the
  // deletion steps cancel and discard through it. Main actor only.
  const std::shared_ptr<RecordSummaryGenerator>& recordSummaryGenerator() const { return recordSummaryGenerator_; }
  RecordSummaryAutoTriggerBridge& recordSummaryAutoTriggerBridge() { return *recordSummaryAutoTriggerBridge_; }
  // The summary tab's generate (and retry): a manual start with the texts the
  // tab shows, the prompt of the interface language, and the record blocked
  // while its post-recording job has an activity.
  RecordSummaryStartResult startManualSummary(const std::shared_ptr<Record>& record, std::string shownSummary,
                                              std::string transcript, std::string notes) override;
  // Whether the build names a summary service.
  bool isSummaryServiceSetUp() const override;
  // The window's hand-off of pending completion events (when the first one
  // changes, and whenever the generator stops being busy), with its list of
  // every record.
  RecordSummaryStartResult handlePendingSummaryCompletions(const std::vector<std::shared_ptr<Record>>& records);

  // Automatic meeting titles; the title editors, deletions and the settings
  // switch report to it.
  const std::shared_ptr<MeetingTitleCoordinator>& meetingTitleCoordinator() const { return meetingTitleCoordinator_; }
  const std::shared_ptr<ProductMetricsRecorder>& metrics() const { return metrics_; }
  // The floating recording indicator, which every main window's binding
  // registers with; it observes from `start()` on. Main actor only.
  const std::shared_ptr<RecordingIndicatorController>& recordingIndicatorController() const {
    return recordingIndicatorController_;
  }
  // The recording controller as the indicator and the level meters read it.
  RecordingIndicatorSession& recordingIndicatorSession() const;
  // The one import controller, which the main window drives. Main actor only.
  const std::shared_ptr<RecordingImportController>& recordingImportController() const {
    return recordingImportController_;
  }
  // The one plug-in connection: the settings' plug-in view and the first
  // screen's offer show it, the window re-checks it on activation. Main actor only.
  const std::shared_ptr<CodexPluginConnection>& codexPluginConnection() const { return codexPluginConnection_; }

  // Application updates: the settings' update section, the header's ready
  // button and the delegate read it. Main actor only.
  const std::shared_ptr<UpdateCoordinator>& updateCoordinator() const { return updateCoordinator_; }
  // Whether the build names an update feed; without one no update is offered.
  bool hasUpdateFeed() const { return hasUpdateFeed_; }
  // The meeting-app reminder and the router that takes its start action to
  // a main window (every window's content registers with it).
  ZoomReminderWindowRouter& zoomReminderWindowRouter() const { return *zoomReminderWindowRouter_; }
  const std::shared_ptr<ZoomRecordingReminder>& zoomRecordingReminder() const { return zoomRecordingReminder_; }
  // The reminder's rule: no recording, finalization or stop under way, new
  // work allowed and the job queue released.
  bool reminderMayOffer() const;
  // What keeps an update from installing now.
  std::optional<UpdateCoordinator::BusyReason> updateBusyReason() const;
  // The stored skipped versions worth keeping: each non-empty one once, in
  // order, when it is newer than the running build.
  static std::vector<std::string> keptSkippedUpdateVersions(const std::vector<std::string>& stored,
                                                            const std::string& runningBuild);

private:
  // Steps 40-41 and 43 of the construction.
  void buildReminder(std::optional<std::string> soundServer, std::optional<std::string> notificationBus,
                     std::shared_ptr<const PreferredLanguages> preferredLanguages);
  void buildUpdateCoordinator(const Bundle& bundle, PowerSource& power, Keychain* keychain,
                              std::optional<std::string> feedCAFile);

  // Clears the storage's update hooks when released while their owner.
  class UpdateHooksInstallation;
  // Steps 22-23: the configuration, the session store, the sign-in client
  // and the access controller, kept together (the launch restore holds them).
  struct SummaryAccess;

  // Steps 24, 27 and 28: the summary client, publisher and generator.
  void buildSummaryGeneration(std::optional<std::string> caFile);
  // The job queue's completion events and summary-activity check.
  class QueueSummaryTrigger;
  std::shared_ptr<PostRecordingSummaryTrigger> makeQueueSummaryTrigger() const;

  // Steps 25-26 of the construction: the title client and coordinator.
  void buildMeetingTitles(std::optional<std::string> caFile);
  // The job queue's title and saved-transcript follow-up.
  class QueueTranscriptFollowUp;
  std::shared_ptr<PostRecordingTranscriptFollowUp> makeQueueTranscriptFollowUp() const;

  // Steps 30-34 of the construction: the processor and the job queue.
  void buildPostRecording(std::shared_ptr<WhisperCppSondrelEngineFactory> whisperCppSondrelEngines,
                          const FileURL& recordsDirectory);
  // Steps 35-37: the recording paths, the segmented capture's preparation
  // service and the recording controller, then the coordinator of audio
  // preparations over them.
  void buildRecording(const FileURL& recordsDirectory, std::optional<std::string> soundServer,
                      std::shared_ptr<AudioRecordingRuntimeMaking> audioRuntimes);
  // Step 38: the media importer and the recording import controller.
  void buildRecordingImport(const FileURL& recordsDirectory);
  // Step 39: the floating indicator over the recording controller.
  void buildRecordingIndicator();
  void startRecordingIndicator();
  // What the reminder and the updates read of the recording controller.
  bool isRecordingSessionBusy() const;
  bool isRecordingSessionStopping() const;

  FileURL dataRoot_;
  UserDefaults& userDefaults_;
  AppTerminationStorage& terminationStorage_;
  std::shared_ptr<DataTransitionBackup> transitionBackup_;

  Uuid updateHooksOwner_;
  bool didBecomeReady_ = false;
  // Expires with the root; `ready()` stops at its next step once it has.
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
  bool showsCodexPluginOffer_ = false;
  ObserverList<> codexPluginOfferObservers_;

  // Declared in construction order, so an aborted construction and a
  // release take them down in reverse.
  // Shared with the post-recording jobs, which may still end after this root.
  std::shared_ptr<store::ModelContainer> modelContainer_;
  // Main actor only; shared with the producers of feedback issues.
  std::shared_ptr<FeedbackDiagnostics> feedbackDiagnostics_;
  std::optional<FeedbackClient> feedbackClient_;
  std::function<Date()> feedbackFormClock_;
  MonotonicClock* feedbackRetryClock_ = nullptr;
  std::shared_ptr<AppSettings> appSettings_;
  std::unique_ptr<PowerSourceMonitor> powerSourceMonitor_;
  // Shared with the tasks that run its work, which may outlive the root.
  std::shared_ptr<ModelInstaller> modelInstaller_;
  std::unique_ptr<ModelResourceAvailability> modelResourceAvailability_;
  // Its tasks hold it weakly; releasing it cancels them.
  std::shared_ptr<ModelResourceSettings> modelResourceSettings_;
  // Shared with the recording controller and the runtimes it makes.
  std::shared_ptr<MicrophoneDeviceCatalog> microphoneDeviceCatalog_;
  // Handed by reference to every artifact publisher, which it outlives.
  std::unique_ptr<ArtifactHiddenSiblings> artifactHiddenSiblings_;
  // Shared with the post-recording processor.
  std::shared_ptr<PostRecordingArtifactPublisher> artifactPublisher_;
  // Shared with the transaction coordinator, which withdraws records from it.
  std::shared_ptr<MeetingAccessProjection> meetingAccess_;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  // The user's Trash, where deleted records go; used from any thread.
  std::unique_ptr<Trash> trash_;
  MadeRecordDirectory recordDirectory_;
  // Shared with the window and the audio preparation; its tasks hold it weakly.
  std::shared_ptr<RecordingFinalizationCoordinator> recordingFinalizationCoordinator_;
  // The same, as the update installation's rule reads it.
  std::shared_ptr<const RecordingFinalizationActivity> recordingFinalizationActivity_;
  // Its operation tasks hold it, and it holds its client.
  std::shared_ptr<CodexPluginConnection> codexPluginConnection_;
  // The system's monotonic clock: the synchronizer's debounce and the
  // recordings' duration. Shared with the synchronizer's delay, since the
  // synchronizer may outlive this root (a task or the window holds it).
  std::shared_ptr<MonotonicClock> syncClock_;
  // The continuous clock of the generator's flush delay, shared with it:
  // the job queue's closures and a running generation hold the generator,
  // which may outlive this root.
  std::shared_ptr<MonotonicClock> summaryClock_;
  // Shared: its scheduled tasks hold it weakly.
  std::shared_ptr<RecordDocumentSynchronizer> recordDocumentSynchronizer_;
  // Every save of a record's values reaches its record file through the
  // synchronizer; ends before the synchronizer does.
  store::SaveSubscription recordFileSaves_;
  // Shared with the post-recording processor.
  std::shared_ptr<const FullAudioTranscriptionEngineRegistry> engineRegistry_;
  // Shared with the job tasks that run on it.
  std::shared_ptr<LocalPostRecordingProcessor> postRecordingProcessor_;
  // Shared with its running job; the settings' power-saving action holds it weakly.
  JobQueueFaces jobQueue_;
  // Held by the recording controller's dependencies.
  std::shared_ptr<SegmentedCaptureAudioPreparationService> segmentedCaptureAudioPreparationService_;
  // Shared with the window and its tasks; its sessions' tasks hold it weakly.
  std::shared_ptr<RecordingSessionController> recordingSessionController_;
  // One preparer, shared with the launch settlement and the window; its
  // runs hold it until they end.
  std::shared_ptr<InterruptedAudioPreparations> interruptedAudioPreparations_;
  std::shared_ptr<AudioPreparationRetry> audioPreparationRetry_;
  // The recording controller as the indicator reads it.
  std::shared_ptr<RecordingIndicatorSession> recordingIndicatorSession_;
  // The recording controller as the window's durations and the rules that
  // must not interrupt a recording read it.
  std::shared_ptr<const RecordingDurationSource> recordingDurations_;
  std::shared_ptr<const RecordingSessionActivity> recordingActivity_;
  // Shared with the windows' bindings, which hold it weakly.
  std::shared_ptr<RecordingIndicatorController> recordingIndicatorController_;
  std::shared_ptr<FFmpegMediaFileImporter> mediaImporter_;
  // Shared with the window and the tasks of its attempt.
  std::shared_ptr<RecordingImportController> recordingImportController_;
  // Shared with the launch restore's task, which may outlive the root.
  std::shared_ptr<SummaryAccess> summaryAccess_;
  // Shared with the coordinator's generator, whose requests may outlive the root.
  std::shared_ptr<MeetingTitleClient> meetingTitleClient_;
  // Shared with its requests' tasks and with the generator.
  std::shared_ptr<SummaryServerClient> summaryServerClient_;
  // Shared with the job queue's closures and its own tasks.
  std::shared_ptr<RecordSummaryGenerator> recordSummaryGenerator_;
  // Its title tasks hold it.
  std::shared_ptr<MeetingTitleCoordinator> meetingTitleCoordinator_;
  // Given by start-up; its own tasks hold it too.
  std::shared_ptr<ProductMetricsRecorder> metrics_;
  // The reminder's router, reader and notifications outlive the reminder.
  std::unique_ptr<ZoomReminderWindowRouter> zoomReminderWindowRouter_;
  std::unique_ptr<MonotonicClock> reminderClock_;
  std::unique_ptr<ZoomAudioInputActivityReader> zoomActivityReader_;
  std::shared_ptr<ZoomReminderNotifications> zoomReminderNotifications_;
  std::shared_ptr<ZoomRecordingReminder> zoomRecordingReminder_;
  std::unique_ptr<RecordSummaryAutoTriggerBridge> recordSummaryAutoTriggerBridge_;
  // The signals and the clock outlive the coordinator's scheduler.
  std::unique_ptr<SystemUpdateScheduleSignals> updateScheduleSignals_;
  std::unique_ptr<MonotonicClock> updateClock_;
  std::shared_ptr<UpdateCoordinator> updateCoordinator_;
  bool hasUpdateFeed_ = false;
  std::unique_ptr<UpdateHooksInstallation> updateHooks_;
};

}  // namespace korvello
