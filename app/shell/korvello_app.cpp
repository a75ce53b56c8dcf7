#include "app/shell/korvello_app.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/root/production_application_root.h"
#include "app/root/record_detail_ports.h"
#include "app/root/record_detail_termination_drafts.h"
#include "app/root/window_ports.h"
#include "app/root/window_recording_services.h"
#include "app/shell/application_startup_view_model.h"
#include "app/shell/feedback_diagnostics_recording.h"
#include "app/shell/root_codex_plugin_offer.h"
#include "app/shell/root_feedback_forms.h"
#include "app/shell/summary_access_source.h"
#include "app/shell/termination_signals.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_file_system.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/log.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/app_strings.h"
#include "feedback/feedback_diagnostics.h"
#include "platform/bundle/bundle.h"
#include "platform/desktop/application_activation_channel.h"
#include "platform/desktop/desktop_workspace.h"
#include "platform/store/model_container.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "presentation/settings_options.h"
#include "presentation/window_library_operations.h"
#include "records/files/record_document_synchronizer.h"
#include "services/codex/codex_plugin_connection.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/recording_import/recording_import_controller.h"
#include "services/summaries/record_summary_generator.h"
#include "services/updates/update_coordinator.h"
#include "ui/content_view.h"
#include "ui/desktop_settings.h"
#include "ui/main_window.h"
#include "ui/qt_message_log.h"
#include "ui/recording_import_open_panel.h"
#include "ui/recording_indicator/recording_indicator_controller.h"
#include "ui/recording_indicator/recording_indicator_marker_routing.h"
#include "ui/zoom_reminder_window_router.h"

namespace korvello {

// How long a second launch waits for the running copy's window.
constexpr std::chrono::milliseconds kActivationAnswerTimeout{3000};

// The microphone catalog as the settings list it.
class CatalogMicrophoneDevices final : public MicrophoneDeviceList {
public:
  explicit CatalogMicrophoneDevices(MicrophoneDeviceCatalog& catalog) : catalog_(catalog) {
    observation_ = catalog_.observationRegistrar().observe(MicrophoneDeviceCatalog::devicesProperty, [this] {
      if (observer_) observer_();
    });
  }
  std::vector<SettingsMicrophoneDevice> devices() const override {
    std::vector<SettingsMicrophoneDevice> list;
    for (const MicrophoneDevice& device : catalog_.devices()) list.push_back({device.uid, device.name});
    return list;
  }
  void setObserver(std::function<void()> observer) override { observer_ = std::move(observer); }

private:
  MicrophoneDeviceCatalog& catalog_;
  std::function<void()> observer_;
  store::ObservationToken observation_;
};

namespace {

FileURL dataRootOrEmpty(const ApplicationStartup::Environment& environment) {
  try {
    return environment.applicationSupportDirectory();
  } catch (...) {
    // No home directory: start-up fails at the lock, and there is no
    // recording whose duration could be kept.
    return {};
  }
}

const Logger& logger() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

// The desktop's default application for a document. False when the desktop
// offers nothing to open it with (no xdg-open, no desktop session): the view
// then shows the file's path.
class DesktopDocumentOpening final : public DocumentOpening {
public:
  bool openDocument(const std::string& path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  }
};

}  // namespace

// A window the router asks for carries the reminder's ID; the one main
// window is shown again. Its marker goes to the router with that ID once it
// has registered the window.
class KorvelloApp::ReminderWindows final : public ReminderWindowOpening, public RecordingIndicatorMarkerRouting {
public:
  // The router must outlive this.
  ReminderWindows(KorvelloApp& app, ZoomReminderWindowRouter& router) : app_(app), router_(router) {}

  void openWindow(std::optional<Uuid> openingID) override {
    opening_ = openingID;
    app_.revealMainWindow();
  }
  void markerRegistered(RecordingIndicatorMarker& marker) override { router_.markerRegistered(marker, opening_); }

private:
  KorvelloApp& app_;
  ZoomReminderWindowRouter& router_;
  std::optional<Uuid> opening_;
};

KorvelloApp::KorvelloApp(ApplicationStartup::Environment environment)
    : launchMode_(appLaunchMode(environment.processEnvironment)),
      dataRoot_(dataRootOrEmpty(environment).fileSystemPath()) {
  installQtMessageLog();
  delegate_ = AppDelegate::create(launchMode_, dataRootOrEmpty(environment), *terminationStorage_,
                                  [this](bool allowed) {
                                    if (allowed) {
                                      terminate();
                                    } else {
                                      logger().notice("The quit was cancelled; the application keeps running");
                                    }
                                  });
  QApplication::setQuitOnLastWindowClosed(delegate_->applicationShouldTerminateAfterLastWindowClosed());
  delegate_->setUnsavedEditsQuestion([this] { return askAboutUnsavedChanges(); });

  startup_ = std::make_unique<ApplicationStartup>(std::move(environment), *terminationStorage_);
  startupObserver_ = startup_->addObserver([this](ApplicationStartup::Field field) {
    if (field == ApplicationStartup::Field::ownership) listenForActivation();
    if (field == ApplicationStartup::Field::writerFailure && startup_->writerFailure()) handOverAfterWriterFailure();
  });
  const ApplicationStartup::Environment& env = startup_->environment();
  strings_ = std::make_unique<AppStrings>(
      ApplicationStartup::interfaceLanguage(*env.userDefaults, env.preferredLanguages->preferredLanguages()));
  const AppStrings& strings = *strings_;

  RecoveryDocument recovery;
  recovery.path = env.bundle->resourcePath("UpdateRecovery", "md").value_or("");
  recovery.opening = std::make_shared<DesktopDocumentOpening>();
  startupViewModel_ = std::make_unique<ApplicationStartupViewModel>(*startup_);
  mainWindow_ = std::make_unique<MainWindow>(*startupViewModel_, launchMode_ != AppLaunchMode::hostedTests, strings,
                                             std::move(recovery));
  mainWindow_->setContentFactory([this](QWidget* parent) { return makeContent(parent); });
  mainWindow_->resize(mainWindow_->sizeHint().expandedTo(QSize(580, 360)));

  quitAction_ = new QAction(QStringLiteral("Quit Korvello"), mainWindow_.get());
  quitAction_->setObjectName("korvello.quit");
  quitAction_->setShortcut(QKeySequence::Quit);
  quitAction_->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(quitAction_, &QAction::triggered, &context_, [this] { requestTermination(); });
  // The application menu's standard entries; the first two need the window's
  // content, so they wait for start-up.
  QMenu* applicationMenu = mainWindow_->menuBar()->addMenu(QStringLiteral("Korvello"));
  aboutAction_ = applicationMenu->addAction(QString::fromStdString(strings.text(StringKey::applicationMenuAbout)));
  aboutAction_->setObjectName("korvello.about");
  settingsAction_ =
      applicationMenu->addAction(QString::fromStdString(strings.text(StringKey::applicationMenuSettings)));
  settingsAction_->setObjectName("korvello.settings");
  settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  for (QAction* action : {aboutAction_, settingsAction_}) action->setEnabled(false);
  QObject::connect(aboutAction_, &QAction::triggered, &context_, [this] {
    if (contentState_) contentState_->settings().openSettings(SettingsSection::about);
  });
  QObject::connect(settingsAction_, &QAction::triggered, &context_, [this] {
    if (contentState_) contentState_->settings().openSettings(SettingsSection::recording);
  });
  applicationMenu->addSeparator();
  applicationMenu->addAction(quitAction_);
  // Coming back to the application may offer a waiting update, unless a
  // record is open.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &context_, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    delegate_->applicationShouldHandleReopen(contentState_ && contentState_->selection().current().has_value());
  });
}

KorvelloApp::~KorvelloApp() {
  // The desktop settings go before the root and its indicator.
  if (ProductionApplicationRoot* root = startup_ ? startup_->root() : nullptr) {
    if (const auto& indicator = root->recordingIndicatorController()) indicator->setDesktopSettings(nullptr);
  }
  signals_.reset();
  mainWindow_.reset();
  contentState_.reset();
  libraryQueries_.reset();
  startupViewModel_.reset();
}

QWidget* KorvelloApp::makeContent(QWidget* parent) {
  ProductionApplicationRoot* root = startup_->root();
  if (root == nullptr) return new QWidget(parent);
  if (!desktopSettings_) desktopSettings_ = std::make_unique<PortalDesktopSettings>();
  // The issues the window sees go to the root's diagnostics; the feedback
  // forms are the root's, offered when the build names a feedback service.
  // The window's ports: the preferred languages, each activation's re-check
  // of the plug-in once start-up has finished (the window keeps no handle on
  // it), the update and meeting-title coordinators (switching automatic
  // titles off stops the pending ones; a title typed in a row holds back the
  // record's automatic title) and the running recording's duration, which
  // the rows follow.
  if (!windowPorts_) {
    windowPorts_ = std::make_unique<RootWindowPorts>(*root, startup_->environment().preferredLanguages);
  }
  ContentViewPorts ports = windowPorts_->environment();
  auto feedbackRecording = std::make_unique<FeedbackDiagnosticsRecording>(*root->feedbackDiagnostics());
  auto feedbackForms = std::make_unique<RootFeedbackForms>(*root);
  // The settings screen and the first screen.
  if (!summaryAccess_ && root->summaryAccessController()) {
    summaryAccess_ = std::make_unique<SummaryAccessControllerSource>(root->summaryAccessController(),
                                                                     root->summaryServerConfiguration().has_value());
  }
  if (!microphones_) microphones_ = std::make_unique<CatalogMicrophoneDevices>(root->microphoneDeviceCatalog());
  if (!desktopWorkspace_) desktopWorkspace_ = std::make_unique<ProductionDesktopWorkspace>();
  if (!codexPluginOffer_) codexPluginOffer_ = std::make_unique<RootCodexPluginOffer>(*root);
  // The library's queries follow every save of the store; renames go
  // through the record directory coordinator. The meeting-title
  // coordinator's drafts join with that coordinator.
  auto library = std::make_unique<LibraryQueries>(root->modelContainer().mainContext());
  // The window's termination bookkeeping, which the record detail asks too.
  if (!windowTermination_) windowTermination_ = std::make_shared<WindowRecordingTerminationStorage>(terminationStorage_);
  // The record detail and the window's drafts, made once: a second content
  // (a new window) keeps the same drafts.
  if (!detailDrafts_) {
    detailClock_ = std::make_unique<SystemContinuousClock>();
    // The recording, the job queue, the documents, the summaries, the title
    // drafts and "Show in file manager" (the desktop's file manager; the
    // workspace lives as long as the application).
    detailPorts_ = std::make_unique<RootRecordDetailPorts>(*root, windowTermination_, *desktopWorkspace_);
    detailServices_ = std::make_unique<RecordDetailServices>(detailPorts_->services(*detailClock_));
    detailDrafts_ = std::make_shared<RecordDetailDrafts>(*detailClock_);
    detailSavesTermination_ = std::make_shared<RecordDetailSavesTermination>(detailDrafts_);
    delegate_->addTranscriptDraft(detailDrafts_->transcriptDraft());
    delegate_->addTranscriptDraft(detailSavesTermination_);
  }
  if (const auto& indicator = root->recordingIndicatorController()) {
    indicator->setDesktopSettings(desktopSettings_.get());
  }
  // The window's recordings, on the root's session, finalizations and job
  // queue (held by the window's ports, which every window shares), and its
  // launch pass.
  ports.recording = windowRecordingServices(*root, windowTermination_, *detailClock_);
  detailServices_->live.modelResources = root->modelResourceSettings();
  detailServices_->transcriptMergeGapSeconds = root->appSettings().transcriptMergeGapSec();
  // The reminder's router keeps the window's marker and hands it a waiting
  // start; a window the router asked for carries the reminder's ID. The one
  // main window is shown again for a router that finds none.
  if (!reminderWindows_) reminderWindows_ = std::make_shared<ReminderWindows>(*this, root->zoomReminderWindowRouter());
  root->zoomReminderWindowRouter().setWindowOpening(reminderWindows_);
  // Folder commands, moves and deletions: the deletions let go of each
  // record in the session, the finalizations, the job queue and the
  // document writes first. The root outlives every window.
  WindowLibraryServices libraryServices;
  libraryServices.modelContext = &root->modelContainer().mainContext();
  libraryServices.coordinator = root->recordDirectory().library;
  libraryServices.recording = ports.recording.commands;
  libraryServices.jobs = root->jobQueue().deletion;
  libraryServices.documents =
      std::shared_ptr<RecordDocumentSync>(std::shared_ptr<void>(), &root->recordDocumentSynchronizer());
  libraryServices.newWork = windowTermination_;
  libraryServices.saving = std::shared_ptr<store::ModelSaving>(std::shared_ptr<void>(), &root->modelContainer().mainContext());
  libraryServices.diagnostics = root->feedbackDiagnostics();
  if (!libraryServices.diagnostics) libraryServices.diagnostics = FeedbackIssueRecording::none();
  libraryServices.titles = root->meetingTitleCoordinator();
  libraryServices.summaries = root->recordSummaryGenerator();
  auto libraryOperations = std::make_shared<WindowLibraryOperations>(std::move(libraryServices));
  // The new-work gate sees the import controller's phase.
  if (root->recordingImportController()) ports.recording.importActivity = root->recordingImportController();
  // What this build lacks is its service's `none()`, chosen here once: the
  // feedback forms without a feedback service, the account page without a
  // summary session, the import without an import controller.
  ContentViewServices services{
      .appSettings = root->appSettings(),
      .records = *library,
      .feedbackForms = root->feedbackClient() ? static_cast<FeedbackForms&>(*feedbackForms) : FeedbackForms::none(),
      .recordDeletion = *libraryOperations,
      .feedbackRecording = *feedbackRecording,
      .modelResources = root->modelResourceSettings(),
      .microphoneDevices = *microphones_,
      .summaryAccess = summaryAccess_ ? static_cast<SummaryAccessSource&>(*summaryAccess_) : SummaryAccessSource::none(),
      .codexPluginConnection = *root->codexPluginConnection(),
      .desktopWorkspace = *desktopWorkspace_,
      .bundle = *startup_->environment().bundle,
      .dataRoot = root->dataRoot(),
      // Updates: the settings' section, the header's button and the choice
      // of automatic checks.
      .updates = root->updateCoordinator() ? std::shared_ptr<UpdateOffering>(root->updateCoordinator())
                                            : UpdateOffering::none(),
      .hasUpdateFeed = root->hasUpdateFeed(),
      .codexPluginOffer = *codexPluginOffer_,
      .library = *library,
      .libraryOperations = libraryOperations,
      // The recording's level for the window's meters, and the floating indicator.
      .recordingAudioLevels = root->recordingIndicatorSession(),
      .levelMeterClock = *detailClock_,
      .recordDetail = *detailServices_,
      .recordDetailDrafts = *detailDrafts_,
      .recordingImports = root->recordingImportController()
                              ? std::shared_ptr<RecordingImporting>(root->recordingImportController())
                              : RecordingImporting::none(),
  };
  ContentViewEnvironment environment{ports, services};
  // A state made before goes first: it holds the adapter made before.
  contentState_ = std::make_shared<ContentViewState>(std::move(environment));
  attachRecordingImport(*contentState_);
  for (QAction* action : {aboutAction_, settingsAction_}) action->setEnabled(true);
  libraryOperations->attach(contentState_);
  feedbackRecording_ = std::move(feedbackRecording);
  feedbackForms_ = std::move(feedbackForms);
  libraryQueries_ = std::move(library);
  mainWindow_->resize(mainWindow_->size().expandedTo(QSize(900, 600)));
  if (!keptChangesTold_ && launchMode_ != AppLaunchMode::hostedTests) {
    keptChangesTold_ = true;
    QTimer::singleShot(0, &context_, [this, alive = std::weak_ptr<const int>(lifetime_)] {
      if (!alive.expired()) tellOfKeptChanges();
    });
  }
  if (!preferencesDamageTold_ && launchMode_ != AppLaunchMode::hostedTests) {
    if (auto damage = startup_->environment().userDefaults->damage()) {
      preferencesDamageTold_ = true;
      // Once the window stands: the notice is its child.
      const std::weak_ptr<const int> alive = lifetime_;
      QTimer::singleShot(0, &context_, [this, keptAs = damage->keptAs, alive] {
        if (!alive.expired()) tellOfDamagedPreferences(keptAs);
      });
    }
  }
  return new ContentView(*contentState_, *desktopSettings_, parent,
                         {.controller = root->recordingIndicatorController(), .routing = *reminderWindows_});
}

namespace {

// The copies of unsaved changes the user was already told of.
constexpr std::string_view kToldKeptChangesKey = "toldUnsavedChangesFiles";

void noteKeptChangesTold(UserDefaults& userDefaults, const std::vector<std::string>& paths) {
  std::vector<std::string> told = userDefaults.textList(kToldKeptChangesKey).value_or(std::vector<std::string>{});
  std::erase_if(told, [](const std::string& path) { return !pathExists(path); });
  for (const std::string& path : paths) {
    if (std::find(told.begin(), told.end(), path) == told.end()) told.push_back(path);
  }
  userDefaults.setTextList(kToldKeptChangesKey, told);
}

// A copy that is gone already needs no removal.
void removeKeptChanges(DurableFileSystem& fileSystem, const std::string& path) {
  try {
    fileSystem.removeFile(FileURL::file(path));
  } catch (const FileError&) {
  }
}

}  // namespace

void KorvelloApp::tellOfKeptChanges() {
  UserDefaults& userDefaults = *startup_->environment().userDefaults;
  const std::vector<std::string> told = userDefaults.textList(kToldKeptChangesKey).value_or(std::vector<std::string>{});
  std::vector<std::string> untold;
  for (std::string& path : keptUnsavedChanges(*startup_->environment().fileSystem, dataRoot_)) {
    if (std::find(told.begin(), told.end(), path) == told.end()) untold.push_back(std::move(path));
  }
  if (untold.empty()) return;
  // Left by a process that was killed before it could ask (a logout).
  std::string list;
  for (const std::string& path : untold) list += (list.empty() ? "" : ", ") + path;
  const std::string text = strings_->formatted(StringKey::unsavedChangesFoundFormat, {list});
  logger().notice("{}", text);
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Korvello"), QString::fromStdString(text),
                              QMessageBox::Ok, mainWindow_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
  noteKeptChangesTold(userDefaults, untold);
}

void KorvelloApp::tellOfDamagedPreferences(const std::string& keptAs) {
  ProductionApplicationRoot* root = startup_->root();
  if (root == nullptr) return;
  const AppStrings& strings = *strings_;
  AppSettings& settings = root->appSettings();
  auto* box = new QMessageBox(mainWindow_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Korvello"));
  box->setText(QString::fromStdString(strings.formatted(StringKey::preferencesDamagedFormat, {keptAs})));
  logger().notice("Told of the damaged preferences, kept as {}", keptAs);
  if (settings.deleteAudioAfterTranscriptionUnanswered()) {
    box->setInformativeText(QString::fromStdString(strings.text(StringKey::preferencesDeleteAudioQuestion)));
    QPushButton* keep = box->addButton(QString::fromStdString(strings.text(StringKey::preferencesKeepAudio)),
                                       QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(QString::fromStdString(strings.text(StringKey::preferencesDeleteAudio)),
                                         QMessageBox::AcceptRole);
    box->setDefaultButton(keep);
    const std::weak_ptr<const int> alive = lifetime_;
    QObject::connect(box, &QMessageBox::finished, box, [this, box, keep, remove, alive] {
      if (alive.expired() || startup_->root() == nullptr) return;
      QAbstractButton* clicked = box->clickedButton();
      // Closed unanswered: the audio stays kept, as stored already.
      if (clicked != keep && clicked != remove) return;
      startup_->root()->appSettings().setDeleteAudioAfterTranscription(clicked == remove);
    });
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

bool KorvelloApp::launch() {
  // A test host opens no window by itself.
  if (launchMode_ == AppLaunchMode::hostedTests) return true;
  // Before anything is shown or locked: the window of a copy that answers
  // comes back, and this process has nothing left to do.
  if (std::optional<std::string> channel = activationChannel(dataRootOrEmpty(startup_->environment()))) {
    if (requestActivation(*channel, kActivationAnswerTimeout) == ActivationResult::activated) {
      logger().notice("Korvello already runs on this library; its window was brought back");
      return false;
    }
  }
  // The launcher of ./run.sh waits for one of the two lines before it tells
  // its terminal anything.
  logger().notice("No copy answered on this library; this launch opens the window");
  mainWindow_->show();
  return true;
}

std::optional<std::string> KorvelloApp::activationChannel(const FileURL& dataRoot) const {
  if (dataRoot.fileSystemPath().empty()) return std::nullopt;
  const ProcessEnvironment& environment = startup_->environment().processEnvironment;
  auto runtime = environment.find("XDG_RUNTIME_DIR");
  if (runtime == environment.end()) return std::nullopt;
  return activationChannelPath(runtime->second, dataRoot.fileSystemPath());
}

void KorvelloApp::listenForActivation() {
  if (activation_ || launchMode_ == AppLaunchMode::hostedTests) return;
  const std::optional<std::string> channel = activationChannel(startup_->ownedDataRoot());
  if (!channel) {
    logger().notice("No runtime directory: a second launch cannot bring this window back");
    return;
  }
  try {
    activation_ = ActivationListener::listen(*channel, MainActor::executor(),
                                             [this, alive = std::weak_ptr<const int>(lifetime_)] {
                                               if (!alive.expired()) revealMainWindow();
                                             });
  } catch (const ActivationChannelError& error) {
    // The application works without it; a second launch then says what
    // holds the library.
    logger().error("A second launch cannot bring this window back: {}", error.what());
  }
}

void KorvelloApp::handOverAfterWriterFailure() {
  const std::optional<std::string> channel = activationChannel(dataRootOrEmpty(startup_->environment()));
  if (!channel) return;
  // The holder may have taken the lock a moment before it began to listen.
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(),
              [this, alive = std::weak_ptr<const int>(lifetime_), path = *channel]() -> Task<void> {
    const std::string channelPath = path;
    const ActivationResult result = co_await runBlocking([&channelPath] {
      ActivationResult answer = ActivationResult::noRunningCopy;
      for (int attempt = 0; attempt < 10 && answer == ActivationResult::noRunningCopy; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answer = requestActivation(channelPath, kActivationAnswerTimeout);
      }
      return answer;
    });
    co_await hopTo(MainActor::executor());
    if (alive.expired() || result != ActivationResult::activated || !startup_->writerFailure()) co_return;
    logger().notice("Korvello already runs on this library; its window was brought back");
    terminate();
  });
}

void KorvelloApp::revealMainWindow() {
  mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
  // An already built content registers again now that it is shown. The view
  // has no meta-object of its own, so `findChild` would take any widget for it.
  if (auto* content = dynamic_cast<ContentView*>(mainWindow_->content())) {
    content->recordingIndicatorMarker().registerIfNeeded();
  }
}

void KorvelloApp::handleTerminationSignals() {
  signals_ = std::make_unique<TerminationSignals>([this] {
    // A logout follows its SIGTERM with SIGKILL: the edits are put where
    // they survive before anything waits on a save.
    (void)keepUnsavedChangesNow();
    requestTermination();
  });
}

std::vector<UnsavedChange> KorvelloApp::unsavedChanges() const {
  std::vector<UnsavedChange> changes;
  if (!detailDrafts_) return changes;
  const AppStrings& strings = *strings_;
  const auto heading = [&](const std::string& title, const Uuid& id, StringKey field) {
    return (title.empty() ? id.uuidString() : title) + " \u2014 " + strings.text(field);
  };
  for (const RecordDetailDrafts::UnsavedEdit& edit : detailDrafts_->unsavedEdits()) {
    StringKey field = StringKey::recordTitlePlaceholder;
    if (edit.field == RecordFailedDrafts::Field::notes) field = StringKey::notesTab;
    if (edit.field == RecordFailedDrafts::Field::summary) field = StringKey::summaryTab;
    changes.push_back({heading(edit.recordTitle, edit.recordID, field), edit.text});
  }
  const std::shared_ptr<RecordTranscriptDraft>& transcript = detailDrafts_->transcriptDraft();
  if (detailSavesTermination_ && transcript->recordID() && AppDelegate::isDirty(*transcript)) {
    std::string title;
    if (auto detail = detailDrafts_->currentDetail(); detail && detail->recordID() == *transcript->recordID()) {
      title = detail->record()->title();
    }
    changes.push_back({heading(title, *transcript->recordID(), StringKey::transcriptTab), transcript->body()});
  }
  return changes;
}

std::optional<std::string> KorvelloApp::keepUnsavedChangesNow() {
  const std::vector<UnsavedChange> changes = unsavedChanges();
  if (changes.empty()) return std::nullopt;
  const std::string stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss.zzz")).toStdString();
  DurableFileSystem& files = *startup_->environment().fileSystem;
  std::optional<std::string> kept = keepUnsavedChanges(files, dataRoot_, changes, stamp);
  if (!kept) return keptChanges_;
  if (keptChanges_ && *keptChanges_ != *kept) removeKeptChanges(files, *keptChanges_);
  keptChanges_ = kept;
  logger().notice("The unsaved changes are kept in {}", *kept);
  return kept;
}

Task<AppDelegate::UnsavedQuitChoice> KorvelloApp::askAboutUnsavedChanges() {
  using Choice = AppDelegate::UnsavedQuitChoice;
  const AppStrings& strings = *strings_;
  std::string failure = strings.text(StringKey::draftSaveFailure);
  if (detailDrafts_) {
    for (const auto& [id, fields] : detailDrafts_->failedDrafts()->records()) {
      if (fields.empty()) continue;
      failure = RecordFailedDrafts::failureMessage(fields.begin()->second.failureDetail, strings);
      break;
    }
    if (failure == strings.text(StringKey::draftSaveFailure)) {
      if (auto message = detailDrafts_->transcriptDraft()->failureMessage(strings)) failure = *message;
    }
  }
  const std::optional<std::string> kept = keepUnsavedChangesNow();
  const std::string where =
      kept ? strings.formatted(StringKey::quitUnsavedKeptFormat, {*kept}) : strings.text(StringKey::quitUnsavedNotKept);
  logger().notice("The quit waits for the user: {} {}", failure, where);
  QPointer<QWidget> parent = mainWindow_.get();
  const Choice choice = co_await withCheckedContinuation<Choice>([&](CheckedContinuation<Choice> answer) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Korvello"));
    box->setText(QString::fromStdString(failure));
    box->setInformativeText(QString::fromStdString(where));
    QPushButton* again = box->addButton(QString::fromStdString(strings.text(StringKey::quitTryAgain)),
                                        QMessageBox::AcceptRole);
    QPushButton* anyway = box->addButton(QString::fromStdString(strings.text(StringKey::quitAnyway)),
                                         QMessageBox::DestructiveRole);
    // Back to the window, the edits still in it, and the quit asks again.
    box->addButton(QString::fromStdString(strings.text(StringKey::cancel)), QMessageBox::RejectRole);
    box->setDefaultButton(again);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, again, anyway, answer]() mutable {
      QAbstractButton* clicked = box->clickedButton();
      answer.resume(clicked == again ? Choice::tryAgain : clicked == anyway ? Choice::quitAnyway : Choice::keepRunning);
    });
    box->open();
    box->raise();
    box->activateWindow();
  });
  if (choice == Choice::quitAnyway) {
    quitsWithoutChanges_ = true;
    // Named in the question already: the next launch need not tell of it.
    if (kept) noteKeptChangesTold(*startup_->environment().userDefaults, {*kept});
  }
  co_return choice;
}

void KorvelloApp::requestTermination() {
  if (delegate_->applicationShouldTerminate() == AppDelegate::TerminationAnswer::now) terminate();
  // Later: the delegate replies once; a refusal keeps the application running.
}

void KorvelloApp::terminate() {
  // Everything was saved after all: the copy would only mislead.
  if (keptChanges_ && !quitsWithoutChanges_) removeKeptChanges(*startup_->environment().fileSystem, *keptChanges_);
  // The process ends without destructors: the channel goes now.
  if (activation_) activation_->close();
  delegate_->applicationWillTerminate();
  QCoreApplication::exit(0);
}

}  // namespace korvello
