#include "app/root/production_application_root.h"

#include <malloc.h>

#include <cerrno>

#include "app/root/production_application_root_summary_access.h"

#include "audio/segmented_capture/segmented_capture_segment_store.h"
#include "core/reserved_names.h"

#include "app/root/app_delegate.h"
#include "app/startup/app_termination_cleanup_registrations.h"
#include "app/startup/app_termination_storage.h"
#include "app/startup/power_source_monitor.h"
#include "audio/capture/direct_microphone_device_query.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_file_system.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/json.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "domain/paths/app_paths.h"
#include "domain/settings/app_settings.h"
#include "feedback/feedback_diagnostics.h"
#include "feedback/feedback_form_model.h"
#include "model_resources/http_model_resource_downloader.h"
#include "model_resources/model_installer.h"
#include "model_resources/model_resource_availability.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "platform/store/predicate.h"
#include "platform/trash/trash.h"
#include "presentation/model_resource_settings.h"
#include "recording/session/recording_finalizations.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "records/data_transition_backup.h"
#include "records/directory/record_directory_making.h"
#include "records/files/record_document_synchronizer.h"
#include "records/files/record_file_service.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_schema.h"
#include "services/codex/codex_desktop_client.h"
#include "services/codex/codex_plugin_connection.h"
#include "services/codex/codex_plugin_installing.h"
#include "services/local_process/local_process_runner.h"
#include "services/meeting_reminder/zoom_audio_input_activity_reader.h"
#include "services/meeting_reminder/zoom_recording_reminder.h"
#include "services/meeting_reminder/zoom_reminder_notifications.h"
#include "services/meeting_titles/meeting_title_client.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/meeting_titles/record_directory_title_operations.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/recording_import/recording_import_controller.h"
#include "services/recording_import/recording_import_file_committer.h"
#include "services/summaries/record_summary_auto_trigger_bridge.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_authentication_client.h"
#include "services/summaries/summary_server_configuration.h"
#include "services/summaries/summary_server_error.h"
#include "services/summaries/summary_session_store.h"
#include "services/updates/system_update_schedule_signals.h"
#include "transcription/postrecording/post_recording_artifact_publisher.h"
#include "transcription/processor/local_post_recording_processor.h"
#include "transcription/processor/post_recording_scratch_directories.h"
#include "transcription/progressive/progressive_transcription_journal.h"
#include "transcription/queue/confirmed_incomplete_ranges.h"
#include "transcription/queue/job_queue_control.h"
#include "ui/recording_indicator/recording_indicator_controller.h"
#include "ui/zoom_reminder_window_router.h"

namespace korvello {

namespace {

constexpr std::string_view kHasOfferedCodexPluginKey = "hasOfferedCodexPlugin";

// The launch's background work says when each part has ended (at debug
// level), so a run can be watched until the launch has settled.
const Logger& launchLog() {
  static const Logger log("com.korvello.Korvello", "Launch");
  return log;
}

// Off the main actor: a Trash on another volume copies the item. The Trash
// outlives the coordinator.
class TrashOfRecordItems final : public RecordItemTrashing {
public:
  explicit TrashOfRecordItems(Trash& trash) : trash_(trash) {}
  Task<std::string> trashItem(std::string path) override {
    co_await hopTo(globalExecutor());
    co_return RecordFileService::trashItem(trash_, path);
  }

private:
  Trash& trash_;
};

// The record whose checkpoint a progress journal holds: a deletion trashes
// the journal only as its own record's.
class ProgressiveJournalOwner final : public ProgressJournalOwnerReading {
public:
  Uuid progressJournalOwner(std::string_view bytes) override {
    return ProgressiveTranscriptionJournal::decode(bytes).checkpoint.recordID;
  }
};

// The segment store's inspection of a record's segment directory.
class SegmentStoreInspection final : public SegmentDirectoryInspecting {
public:
  Task<void> inspectSegmentDirectory(Uuid recordID, FileURL segmentsRoot, FileURL directory) override {
    return inspectSegmentDirectoryOnce(recordID, std::move(segmentsRoot), std::move(directory.fileSystemPath()));
  }
};

// Whether the record points at a published audio file that holds something:
// only then is a staged recording of it no longer the only copy.
bool recordHasPublishedAudio(store::ModelContainer& container, const std::string& recordID) {
  std::optional<Uuid> id = Uuid::parse(recordID);
  if (!id) return false;
  store::FetchDescriptor descriptor;
  descriptor.predicate = store::Predicate::equal("id", store::Value(*id));
  descriptor.fetchLimit = 1;
  auto records = container.mainContext().fetch<Record>(descriptor);
  if (records.empty()) return false;
  std::optional<std::string> audio = fileSystemPathOf(records.front()->audioFilePath());
  if (!audio || audio->empty()) return false;
  std::optional<FileStatus> status;
  try {
    status = DurableFileSystem::production()->status(FileURL::file(*audio));
  } catch (const FileError& error) {
    // A path through a file names no audio.
    if (error.errnoValue() != ENOTDIR) throw;
  }
  return status && status->type == FileStatus::Type::regular && status->size > 0;
}

// The clock of the Codex commands' force-kill delays and of the installer
// lock's waits, and the runner of those commands: both outlive every run,
// which may end after a root is gone.
MonotonicClock& codexPluginClock() {
  static auto* clock = new SystemContinuousClock;
  return *clock;
}

LocalProcessRunner& codexPluginProcessRunner() {
  static auto* runner = new LocalProcessRunner(codexPluginClock());
  return *runner;
}

}  // namespace

namespace {

// Waits for the coordinator's skip cancellation; true once it is gone.
Task<bool> prepareCoordinatorForQuit(std::weak_ptr<UpdateCoordinator> coordinator) {
  co_await hopTo(MainActor::executor());
  auto strong = coordinator.lock();
  if (!strong) co_return true;
  bool mayQuit = co_await withCheckedContinuation<bool>([&](CheckedContinuation<bool> continuation) {
    strong->prepareForQuit([continuation](bool answer) mutable { continuation.resume(answer); });
  });
  co_return mayQuit;
}

// Holds the coordinator weakly and reads its absence as nothing to wait for.
class CoordinatorTerminationHooks final : public TerminationUpdateHooks {
public:
  CoordinatorTerminationHooks(AppTerminationStorage& storage, std::weak_ptr<UpdateCoordinator> coordinator)
      : storage_(storage), coordinator_(std::move(coordinator)) {}

  void reservationDidChange() override {
    if (auto strong = coordinator_.lock()) strong->reservationDidChange(storage_.activeRecordingRecordID().has_value());
  }
  bool hasPendingSkipCancellation() const override {
    auto strong = coordinator_.lock();
    return strong && strong->hasPendingSkipCancellation();
  }
  Task<bool> prepareForQuit() override { return prepareCoordinatorForQuit(coordinator_); }

private:
  AppTerminationStorage& storage_;
  std::weak_ptr<UpdateCoordinator> coordinator_;
};

}  // namespace

class ProductionApplicationRoot::UpdateHooksInstallation {
public:
  UpdateHooksInstallation(AppTerminationStorage& storage, Uuid owner, std::weak_ptr<UpdateCoordinator> coordinator)
      : storage_(storage), owner_(owner) {
    // Replaces whatever an earlier root left.
    storage_.setUpdateHooksOwner(owner_);
    storage_.setUpdateHooks(std::make_shared<CoordinatorTerminationHooks>(storage_, std::move(coordinator)));
  }

  ~UpdateHooksInstallation() {
    // A newer root may have installed its hooks meanwhile: only the owner
    // clears them, in a main-actor job of its own. The job may run after the
    // application object and its storage are gone.
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [weakStorage = storage_.weak_from_this(), owner = owner_]() -> Task<void> {
                  auto storage = weakStorage.lock();
                  if (storage && storage->updateHooksOwner() == owner) {
                    storage->setUpdateHooksOwner(std::nullopt);
                    storage->setUpdateHooks(nullptr);
                  }
                  co_return;
                });
  }

  UpdateHooksInstallation(const UpdateHooksInstallation&) = delete;
  UpdateHooksInstallation& operator=(const UpdateHooksInstallation&) = delete;

private:
  AppTerminationStorage& storage_;
  Uuid owner_;
};

ProductionApplicationRoot::ProductionApplicationRoot(Dependencies dependencies)
    : dataRoot_(std::move(dependencies.dataRoot)),
      userDefaults_(*dependencies.userDefaults),
      terminationStorage_(*dependencies.terminationStorage),
      transitionBackup_(std::move(dependencies.transitionBackup)) {
  MainActor::assertIsolated();
  const FileURL recordsDirectoryURL = AppPaths::recordsDirectory(dataRoot_);
  metrics_ = std::move(dependencies.metrics);

  // 1. Identity and flags.
  updateHooksOwner_ = Uuid::random();
  didBecomeReady_ = false;
  showsCodexPluginOffer_ = false;

  // 2. The preferences store is `userDefaults_`; 3. the schema is `recordsSchema()`.
  // 4. The data root.
  AppPaths::prepareDataRoot(dataRoot_.fileSystemPath());

  // 5. Before the store is opened, so that its absence marks a fresh installation.
  const std::string storePath = dataRoot_.appending(kRecordsStoreFileName, false).fileSystemPath();
  AppSettings::migrateDeleteAudioDefault(userDefaults_, storePath);

  // 6. The record store.
  modelContainer_ = store::ModelContainer::open(recordsSchema(), storePath);

  // 7. Feedback diagnostics, stamped by the system clock.
  feedbackDiagnostics_ = std::make_shared<FeedbackDiagnostics>([] { return std::chrono::system_clock::now(); });
  // 8. Feedback client on the build's host; a build without one offers no feedback.
  const Bundle& bundle = dependencies.bundle ? *dependencies.bundle : Bundle::main();
  std::optional<std::string> feedbackHost = dependencies.feedbackServiceHost
                                                ? dependencies.feedbackServiceHost
                                                : bundle.infoString(FeedbackClient::kHostKey);
  if (feedbackHost) feedbackClient_ = FeedbackClient::onHost(*feedbackHost, dependencies.feedbackServiceCAFile);
  feedbackFormClock_ = std::move(dependencies.feedbackFormClock);
  feedbackRetryClock_ = dependencies.feedbackRetryClock;

  // 9. Settings.
  appSettings_ = std::make_shared<AppSettings>(userDefaults_, dependencies.preferredLanguages);

  // 10. Power source: the handler holds the settings weakly, so the monitor
  // never keeps them alive.
  powerSourceMonitor_ = std::make_unique<PowerSourceMonitor>(
      *dependencies.powerSource, [settings = std::weak_ptr<AppSettings>(appSettings_)](bool onBattery) {
        if (auto strong = settings.lock()) strong->updateBatteryPower(onBattery);
      });

  // 11. The bundle's model-resource catalog: without a valid one start-up stops here.
  ModelResourceCatalog catalog = ModelResourceCatalog::loadBundled(bundle, *DurableFileSystem::production());

  // 12. The installer, over the models directory; it creates nothing yet.
  const FileURL modelsDirectory =
      FileURL::directory(standardizedPath(AppPaths::modelsDirectory(dataRoot_).fileSystemPath()));
  HttpModelResourceDownloader::Options downloads;
  downloads.caFile = dependencies.modelDownloadCAFile;
  modelInstaller_ = ModelInstaller::make({
      catalog,
      modelsDirectory,
      std::make_shared<HttpModelResourceDownloader>(downloads),
      DurableFileSystem::production(),
      appTerminationCleanupRegistration(terminationStorage_,
                                        AppTerminationStorage::CleanupToken::Kind::modelInstallation),
  });

  // 13. Resource availability, with the installer as its readiness checker.
  modelResourceAvailability_ =
      std::make_unique<ModelResourceAvailability>(ModelResourceAvailability{catalog, modelInstaller_, modelsDirectory});

  // 14. Model-resource settings, the interface's one view of the installer.
  modelResourceSettings_ = ModelResourceSettings::make(modelResourceSelections(*modelResourceAvailability_),
                                                       modelInstallationOperations(modelInstaller_));
  // 15. Microphone catalog over the user's sound server; it refreshes at once
  //     and then on every device change the server reports.
  microphoneDeviceCatalog_ = std::make_shared<MicrophoneDeviceCatalog>(std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(dependencies.soundServer), MainActor::executor()));
  // 16. Post-recording artifact publisher, with the record of recoverable
  //     backups that every artifact publisher shares.
  artifactHiddenSiblings_ = std::make_unique<ArtifactHiddenSiblings>();
  artifactPublisher_ = std::make_shared<PostRecordingArtifactPublisher>(
      DurableFileSystem::production(), *artifactHiddenSiblings_);
  // 17. Meeting-access projection over the records directory; a failed
  //     record is partial when its progress journal proves it, the same
  //     rule the queue shows its unresolved ranges by.
  meetingAccess_ = std::make_shared<MeetingAccessProjection>(MeetingAccessProjection::Dependencies{
      .applicationSupportDirectory = dataRoot_,
      .modelContainer = modelContainer_.get(),
      .confirmedPartialTranscript =
          [recordsRoot = recordsDirectoryURL](const Record& record) {
            return !confirmedIncompleteRanges(record, recordsRoot).empty();
          },
  });

  // 18. Record transaction coordinator.
  transactionCoordinator_ = std::make_shared<RecordArtifactTransactionCoordinator>(meetingAccess_);

  // 19. Record directory coordinator; its pending journals become the
  //     projection's pending-recovery records.
  trash_ = std::make_unique<ProductionTrash>(ProductionTrash::defaultTrashDirectory());
  std::shared_ptr<RecordMaterialsBackingUp> materialsBackup;
  if (transitionBackup_) materialsBackup = transitionBackup_;
  recordDirectory_ = makeRecordDirectory(*modelContainer_, {
      .transactionCoordinator = transactionCoordinator_,
      .recordsDirectory = recordsDirectoryURL,
      .metadataSaver = RecordMetadataSaving::contextSave(),
      .markdownUpdater = RecordMarkdownRelocating::recordFiles(),
      .trash = std::make_shared<TrashOfRecordItems>(*trash_),
      .operationAdmission = terminationStorage_.shared_from_this(),
      .transitionBackup = std::move(materialsBackup),
      .fileSystem = DurableFileSystem::production(),
      .inspectSegmentDirectory = std::make_shared<SegmentStoreInspection>(),
      .progressJournalOwner = std::make_shared<ProgressiveJournalOwner>(),
  });
  // 20. Recording finalization coordinator: no finalization starts once
  //     termination or an update installation has begun.
  MadeRecordingFinalizations finalizations = makeRecordingFinalizations(terminationStorage_.shared_from_this());
  recordingFinalizationCoordinator_ = std::move(finalizations.coordinator);
  recordingFinalizationActivity_ = std::move(finalizations.activity);
  // 21. Plug-in connection: the Codex client over the data root and the
  //     package in the resources' "CodexIntegration", and the connection
  //     over the projection, whose operations termination waits for.
  std::shared_ptr<CodexPluginInstalling> codexClient = std::move(dependencies.codexPluginClient);
  if (!codexClient) {
    const FileURL codexResources =
        FileURL::directory(bundle.resourcesDirectory()).appending("CodexIntegration", true);
    codexClient = std::make_shared<CodexDesktopPluginInstaller>(std::make_shared<CodexDesktopClient>(
        CodexDesktopClientConfiguration::standard(codexResources, dataRoot_, std::move(dependencies.codexToolPath)),
        codexPluginProcessRunner(), codexPluginClock()));
  }
  codexPluginConnection_ = CodexPluginConnection::make({
      std::move(codexClient),
      meetingAccess_,
      dataRoot_.appending("CodexIntegration", true),
      appTerminationCleanupRegistration(terminationStorage_, AppTerminationStorage::CleanupToken::Kind::codexPlugin),
      &codexPluginClock(),
  });
  // 22. The summary service's origin from the bundle; without a valid one
  //     every request of its clients fails, and start-up goes on.
  std::optional<SummaryServerConfiguration> summaryConfiguration;
  try {
    summaryConfiguration =
        SummaryServerConfiguration::fromBundle(bundle, summaryProductionHosts(), *DurableFileSystem::production());
  } catch (const SummaryServerError&) {
  }
  // 23. The session store at the data root, the sign-in client and the
  //     access controller.
  std::optional<std::string> titleCAFile = dependencies.summaryServiceCAFile;
  summaryAccess_ = std::make_shared<SummaryAccess>(std::move(summaryConfiguration), dependencies.keychain, dataRoot_,
                                                   std::move(dependencies.summaryServiceCAFile));
  // 25-26. Title client and coordinator; 24, 27-28. the summary client,
  //        publisher and generator.
  std::optional<std::string> summaryCAFile = titleCAFile;
  buildMeetingTitles(std::move(titleCAFile));
  buildSummaryGeneration(std::move(summaryCAFile));
  // 29. Record document synchronizer, with a transcript publisher of its own;
  //     its record work passes the directory coordinator's gate.
  syncClock_ = std::make_shared<SystemMonotonicClock>();
  recordDocumentSynchronizer_ = std::make_shared<RecordDocumentSynchronizer>(
      transactionCoordinator_, recordDirectory_.operations, RecordDocumentSynchronizer::productionSyncDelay(syncClock_),
      RecordDocumentSynchronizer::productionAtomicWrite(),
      std::make_shared<SummaryArtifactPublisher>(DurableFileSystem::production(),
                                                 *artifactHiddenSiblings_),
      appTerminationCleanupRegistration(terminationStorage_, AppTerminationStorage::CleanupToken::Kind::documentSync),
      RecordDocumentSynchronizer::productionRetryDelay(syncClock_));
  // The record file is the library's plain-text face: whoever saves a
  // record's values (the recording's stop above all), its file follows.
  recordFileSaves_ = modelContainer_->observeSaves([this](const store::SaveNotice& notice) {
    for (const store::PersistentIdentifier& row : notice.writtenRows) {
      if (row.entity != &Record::entity()) continue;
      std::shared_ptr<Record> record;
      try {
        record = std::static_pointer_cast<Record>(modelContainer_->mainContext().model(row));
      } catch (...) {
        continue;  // an unreadable store shows itself elsewhere
      }
      if (record && record->modelContext() != nullptr) (void)recordDocumentSynchronizer_->scheduleSync(record);
    }
  });

  // 30-34. The post-recording processor and its job queue.
  buildPostRecording(std::move(dependencies.whisperCppSondrelEngines), recordsDirectoryURL);
  // 35-37. The recording paths, the segmented capture's preparation service
  //        and the recording controller, with the audio preparations' coordinator.
  const std::optional<std::string> reminderSoundServer = dependencies.soundServer;
  buildRecording(recordsDirectoryURL, std::move(dependencies.soundServer), std::move(dependencies.audioRuntimes));
  // 38. The recording import. 39. The floating recording indicator.
  buildRecordingImport(recordsDirectoryURL);
  buildRecordingIndicator();
  // 40-41. The reminder's router, reader, notifications and the reminder.
  buildReminder(reminderSoundServer, std::move(dependencies.notificationBusAddress),
                dependencies.preferredLanguages);
  // 42. The automatic-summary bridge stops handing on events once
  //     termination has begun.
  recordSummaryAutoTriggerBridge_ = std::make_unique<RecordSummaryAutoTriggerBridge>(terminationStorage_);
  // 43. The update coordinator, and the skipped versions it still needs.
  buildUpdateCoordinator(bundle, *dependencies.powerSource, dependencies.keychain,
                         std::move(dependencies.updateFeedCAFile));

  // 44. Update hooks.
  updateHooks_ = std::make_unique<UpdateHooksInstallation>(terminationStorage_, updateHooksOwner_, updateCoordinator_);

  // 45. Directories; 46. staging leftovers; 47. duration recovery. A failure
  // here aborts the construction like any earlier one.
  AppPaths::createDirectories(*DurableFileSystem::production(), dataRoot_.fileSystemPath());
  AppPaths::cleanupStagingLeftovers(
      *DurableFileSystem::production(),
      recordsDirectoryURL.appending(reserved_names::recordingStaging, true).fileSystemPath(),
      recordsDirectoryURL.appending(reserved_names::postRecordingInputStaging, true).fileSystemPath(),
      recordsDirectoryURL.fileSystemPath(), [this](const std::string& recordID, const std::string&) {
        return recordHasPublishedAudio(*modelContainer_, recordID);
      });
  // The record file was written when the recording began; it shows the
  // recovered duration once the document synchronizer has rewritten it.
  if (std::shared_ptr<Record> recovered =
          AppTerminationStorage::applyPendingDurationRecovery(*modelContainer_, dataRoot_)) {
    (void)recordDocumentSynchronizer_->scheduleSync(recovered);
  }
  // A record file that missed a write (a full disk, a crash between the
  // store's save and the file's) is brought up to the record's values now;
  // one that already tells them is only read, off the main thread.
  recordDocumentSynchronizer_->checkRecordFiles(modelContainer_->mainContext().fetch<Record>());
  // Leftovers of a post-recording publication cut short by a crash, swept on
  // the worker pool: every publication passes the directory coordinator,
  // which holds its operations back until the sweep has ended.
  recordDirectory_.activity->holdOperationsUntil(PostRecordingArtifactPublisher::startRemovingStaleSiblingsAtLaunch(
      recordsDirectoryURL, DurableFileSystem::production()));
  // The hidden files of an import a crash cut short; no import runs yet.
  RecordingImportFileCommitter::removeLeftovers(recordsDirectoryURL);
}

std::shared_ptr<FeedbackFormModel> ProductionApplicationRoot::makeFeedbackForm() {
  if (!feedbackClient_) return nullptr;
  FeedbackFormModel::Functions functions = productionFeedbackFormFunctions(*feedbackClient_, feedbackDiagnostics_);
  if (feedbackFormClock_) functions.clock = feedbackFormClock_;
  if (feedbackRetryClock_ != nullptr) functions.retryClock = feedbackRetryClock_;
  return FeedbackFormModel::make(*appSettings_, std::move(functions));
}

ProductionApplicationRoot::~ProductionApplicationRoot() {
  // No record file is written through the store and coordinators that end
  // here; what was pending is written at the next launch.
  recordFileSaves_.cancel();
  if (recordDocumentSynchronizer_) recordDocumentSynchronizer_->cancelPendingSynchronizations();
  // The termination storage must not keep a container that is going away.
  if (modelContainer_ && terminationStorage_.modelContainer() == modelContainer_.get()) {
    terminationStorage_.setModelContainer(nullptr);
  }
  // A window's state (or a recording start it spawned) may hold the
  // indicator past the root; stopped, it no longer reaches the settings and
  // session that end here.
  if (recordingIndicatorController_) recordingIndicatorController_->stop();
}

void ProductionApplicationRoot::codexPluginOfferShown() {
  MainActor::assertIsolated();
  if (!showsCodexPluginOffer_ || userDefaults_.coercedBool(kHasOfferedCodexPluginKey)) return;
  userDefaults_.setBool(kHasOfferedCodexPluginKey, true);
}

void ProductionApplicationRoot::start() {
  MainActor::assertIsolated();
  // 1. The plug-in is offered until an offer was on screen: the window
  //    reports that (`codexPluginOfferShown`), and only then is it stored.
  showsCodexPluginOffer_ = !userDefaults_.coercedBool(kHasOfferedCodexPluginKey);
  if (showsCodexPluginOffer_) codexPluginOfferObservers_.notify();

  // 2. The floating indicator follows the recording and the windows.
  startRecordingIndicator();
  // 3. The delegate gets the update coordinator, and in production the
  //    reminder whose monitoring it stops at termination.
  if (AppDelegate* delegate = AppDelegate::shared()) {
    delegate->attach(updateCoordinator_);
    if (delegate->launchMode() == AppLaunchMode::production) delegate->setZoomRecordingReminder(zoomRecordingReminder_);
  }
  // 4. The reminder watches for meetings from now on.
  if (!zoomRecordingReminder_->running()) zoomRecordingReminder_->start();

  // 5. Saved at the end of termination.
  terminationStorage_.setModelContainer(modelContainer_.get());

  // 6. Maintenance of installed models: what interrupted installations left
  //    goes; the result only matters to the next installation, which tidies
  //    up again anyway.
  (void)spawn(TaskPriority::utility, MainActor::executor(), [installer = modelInstaller_]() -> Task<void> {
    ModelInstallationCleanupResult result = co_await installer->cleanUpAtLaunch();
    (void)result;
    launchLog().debug("Launch maintenance of the installed models ended");
  });

  // 7. The audio scratch directories of post-recording jobs that a crash
  //    cut short, in the system's temporary directory where nothing else
  //    removes them: those of processes that have ended go.
  (void)spawnDetached(TaskPriority::utility,
                      [temporary = LocalPostRecordingProcessor::defaultTemporaryDirectory()]() -> Task<void> {
                        auto sweeping = runBlocking([temporary] {
                          return sweepAbandonedPostRecordingScratchDirectories(*DurableFileSystem::production(),
                                                                               temporary.fileSystemPath());
                        });
                        const std::size_t removed = co_await sweeping;
                        launchLog().debug("Launch sweep removed {} abandoned post-recording scratch directories",
                                          removed);
                      });

  // 8. The launch restore of the summary session; it sends nothing until a
  //    session was stored.
  (void)spawn(TaskPriority::medium, MainActor::executor(), [access = summaryAccess_]() -> Task<void> {
    Task<void> restoring = access->controller->restoreSession();
    co_await std::move(restoring);
    launchLog().debug("Launch restore of the summary session ended");
  });
}

const std::optional<SummaryServerConfiguration>& ProductionApplicationRoot::summaryServerConfiguration() const {
  return summaryAccess_->configuration;
}

bool ProductionApplicationRoot::isSummaryServiceSetUp() const { return summaryAccess_->configuration.has_value(); }

const std::shared_ptr<SummaryAccessController>& ProductionApplicationRoot::summaryAccessController() const {
  return summaryAccess_->controller;
}

namespace {

// Named before the hop: a root gone by then is not touched.
Task<void> readyWhileAlive(std::weak_ptr<const int> alive, ProductionApplicationRoot* root) {
  co_await hopTo(MainActor::executor());
  if (alive.expired()) co_return;
  co_await root->ready();
}

}  // namespace

Task<void> ProductionApplicationRoot::onReady() { return readyWhileAlive(lifetime_, this); }

Task<void> ProductionApplicationRoot::ready() {
  const std::weak_ptr<const int> alive = lifetime_;
  co_await hopTo(MainActor::executor());
  if (alive.expired() || terminationStorage_.isTerminating()) co_return;
  if (didBecomeReady_) co_return;
  didBecomeReady_ = true;
  // 3. The catalog, rebuilt once per process. When that fails access is
  //    closed without a plug-in connection and both failures are logged.
  try {
    meetingAccess_->rebuildCatalog();
  } catch (...) {
    const std::exception_ptr rebuildFailure = std::current_exception();
    try {
      meetingAccess_->withAccessLock([&] { meetingAccess_->closeAccess(false); });
    } catch (...) {
      meetingAccess_->logUpdateFailure(std::current_exception());
    }
    meetingAccess_->logUpdateFailure(rebuildFailure);
  }
  // 4. Product metrics: the ready launch, the network monitor, a first pass.
  if (metrics_) {
    // The recorder may outlive the root while it starts.
    std::shared_ptr<ProductMetricsRecorder> metrics = metrics_;
    Task<void> starting = metrics->start();
    co_await std::move(starting);
    launchLog().debug("Product metrics started");
    co_await hopTo(MainActor::executor());
    if (alive.expired()) co_return;
  }
  // 5. Termination may have begun meanwhile; the queue then stays suspended.
  if (terminationStorage_.isTerminating()) co_return;
  // 6. From here on post-recording jobs run.
  if (jobQueue_.control->isStartupSuspended()) {
    jobQueue_.control->setIsStartupSuspended(false);
    jobQueue_.control->startNextJobIfPossible();
  }
  // 7. Update checks.
  updateCoordinator_->start(appSettings_->automaticUpdatesEnabled());
  launchLog().debug("Update checks started: {}", updateCoordinator_->isAvailable() ? "available" : "unavailable");
  // 8. The plug-in's launch re-check, which the handler does not wait for.
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [alive, connection = codexPluginConnection_]() -> Task<void> {
                if (alive.expired()) co_return;
                Task<void> checking = connection->refresh();
                co_await std::move(checking);
                launchLog().debug("Launch re-check of the plug-in ended");
              });
  // 9. The launch's settlement and the record files' check allocate and free
  //    much for a large library; freed, it would stay resident for the whole
  //    session: it goes back to the system once the check has ended.
  if (const std::optional<TaskHandle<void>>& check = recordDocumentSynchronizer_->recordFileCheck()) {
    (void)spawn(TaskPriority::utility, globalExecutor(), [check = *check]() -> Task<void> {
      try {
        Task<void> checking = check.value();
        co_await std::move(checking);
      } catch (const std::exception&) {
      }
      ::malloc_trim(0);
    });
  }
}

namespace {

// Keeps the client and the session it asks (`access`) until the request
// ends, which may be after the root is gone.
Task<std::string> requestMeetingTitle(std::shared_ptr<MeetingTitleClient> client,
                                      std::shared_ptr<const void> access,
                                      Uuid requestID, std::string transcript) {
  co_await hopTo(MainActor::executor());
  Task<std::string> requesting = client->requestTitle(requestID, std::move(transcript));
  std::string title = co_await std::move(requesting);
  (void)access;
  co_return title;
}

class RootMeetingTitleGenerator final : public MeetingTitleGenerator {
public:
  RootMeetingTitleGenerator(std::shared_ptr<MeetingTitleClient> client, std::shared_ptr<const void> access)
      : client_(std::move(client)), access_(std::move(access)) {}
  Task<std::string> generateTitle(Uuid requestID, std::string transcript) override {
    return requestMeetingTitle(client_, access_, requestID, std::move(transcript));
  }

private:
  std::shared_ptr<MeetingTitleClient> client_;
  std::shared_ptr<const void> access_;
};

}  // namespace

void ProductionApplicationRoot::buildMeetingTitles(std::optional<std::string> caFile) {
  // 25. The title client, on the summary service's origin and session.
  MeetingTitleClientOptions options;
  options.caFile = std::move(caFile);
  meetingTitleClient_ =
      std::make_shared<MeetingTitleClient>(summaryAccess_->configuration, *summaryAccess_->controller, options);
  // 26. The coordinator: titles while the setting is on, through the client.
  auto directory = std::make_shared<RecordDirectoryTitleOperations>(recordDirectory_.titles);
  meetingTitleCoordinator_ = std::make_shared<MeetingTitleCoordinator>(
      std::move(directory), std::make_shared<AppSettingsMeetingTitleSetting>(appSettings_),
      std::make_shared<RootMeetingTitleGenerator>(meetingTitleClient_, summaryAccess_));
}

}  // namespace korvello
