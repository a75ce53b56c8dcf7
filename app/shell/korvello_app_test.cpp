/*
 * Starts the whole application on Qt's offscreen platform and drives it as a user would, through
 * widgets found by object name. A test adjusts the start-up environment, gets the application from
 * the fixture's factory and launches it. It then pumps the event loop until a root, the content or
 * a failure appears, because those arrive asynchronously. Results are checked both on screen and
 * behind it: settings, store records, files on disk, log lines and bodies posted to a loopback
 * server. One QApplication serves the whole process, while the main actor and the application are
 * renewed for each test, and the application has to be torn down before the main actor.
 */
#include "app/shell/korvello_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/root/testing/startup_fixture.h"
#include "app/shell/application_startup_view_model.h"
#include "app/startup/app_termination_storage.h"
#include "app/startup/startup_data_transition.h"
#include "app/startup/store_ownership_lock.h"
#include "app/startup/testing/failing_store_ownership_file_system.h"
#include "core/base64.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/testing/capturing_log_sink.h"
#include "core/time_zone.h"
#include "domain/settings/app_settings.h"
#include "feedback/feedback_diagnostics.h"
#include "model_resources/model_installation_lock.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/image/testing/test_images.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/record_detail_model.h"
#include "records/files/record_file_set.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/testing/captured_record_values.h"
#include "records/testing/temporary_record_library.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "ui/content_view.h"
#include "ui/record_detail/record_detail_view.h"
#include "ui/feedback_sheet.h"
#include "ui/main_window.h"
#include "ui/qt_main_actor.h"
#include "ui/startup_view.h"

namespace korvello {
namespace {

// The statics are built on the first call and reused by later ones, since a process can have just
// one QApplication. argc and argv are static as well because Qt keeps references to them for as
// long as the application object lives.
QApplication& application() {
  static int argc = 1;
  static char name[] = "korvello_ui_tests";
  static char* argv[] = {name, nullptr};
  // Has to be set before the QApplication is constructed, which is when Qt picks its platform
  // plug-in. With the offscreen plug-in the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Kept until the process ends: destroying it among the exit-time
  // destructors would run after Qt's own globals are gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs Qt's event loop (and with it the main actor) until `done()` holds.
bool processUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  // A steady clock, so a change of the system time can neither shorten nor stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline and before any event is processed. One that
  // already holds returns true without running the loop, and one that becomes true during the last
  // round still counts even if the deadline has passed by then.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles pending events for at most about 20 ms and returns sooner when there are none, so
    // `done()` is polled often. An event handler that blocks is not interrupted, so the timeout
    // takes effect only between rounds.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Searches all descendants, not just direct children, and needs both the object name and the type
// to match. It returns null otherwise, so tests assert on the result before using it where absence
// is a plausible outcome.
template <typename T = QWidget>
T* find(QWidget& parent, const char* name) {
  return parent.findChild<T*>(name);
}

// Owns everything a launch needs. The members are declared in dependency order: the fixture's
// directories and the library come before the main actor, and the main actor before the
// application, so that the application goes first on destruction as well as in TearDown.
class MainWindowTest : public ::testing::Test {
protected:
  // The QApplication must exist before the main actor, which runs on Qt's event loop.
  void SetUp() override {
    application();
    mainActor_ = std::make_unique<QtMainActor>();
  }
  void TearDown() override {
    // The recorder's launch pass may outlive the root; it ends here, while
    // the main actor and the data root still exist, not among exit work.
    std::weak_ptr<ProductMetricsRecorder> metrics;
    // A weak pointer lets the test watch the recorder without keeping it alive. If start-up failed
    // or was never launched there is no root, the pointer stays empty, and the wait below ends at
    // once because an empty weak pointer counts as expired.
    if (app_ && app_->startup().root()) metrics = app_->startup().root()->metrics();
    app_.reset();
    // Destroying the application drops the root, but work still running may hold the recorder. The
    // loop is pumped until the last owner lets go, and a recorder still held after 20 seconds
    // fails the test.
    EXPECT_TRUE(processUntil([&] { return metrics.expired(); }));
    QCoreApplication::processEvents();
    // Objects released with deleteLater() are not destroyed by a bare processEvents() call outside
    // a running event loop, so their deletion events are sent explicitly. This happens before the
    // main actor goes, in case their destructors still use it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainActor_.reset();
  }

  // Each launch goes through here, so that root construction can be counted and adjusted. Any
  // makeRoot already in the environment is replaced. The returned reference is valid until app_ is
  // reset or makeApp runs again.
  KorvelloApp& makeApp(ApplicationStartup::Environment environment) {
    environment.makeRoot = [this](ProductionApplicationRoot::Dependencies dependencies) {
      ++rootsBuilt_;
      // Read when a root is built, not when makeApp is called, so a retry applies the adjustment
      // again to its new dependencies.
      if (adjustRoot_) adjustRoot_(dependencies);
      return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    };
    // The new application is fully constructed before the assignment destroys the old one. Tests
    // that launch several times therefore reset app_ first, so that two applications never exist
    // side by side.
    app_ = std::make_unique<KorvelloApp>(std::move(environment));
    return *app_;
  }

  std::string failureText(MainWindow& window) {
    auto* text = window.findChild<QLabel*>("startup.failure.text");
    // A missing label gives an empty string, so a comparison with the expected text fails with a
    // readable message instead of a crash.
    return text ? text->text().toStdString() : std::string();
  }

  testing::StartupFixture fixture_;
  // A library a test launches over; it outlives the application.
  std::unique_ptr<testing::TemporaryRecordLibrary> library_;
  std::unique_ptr<QtMainActor> mainActor_;
  std::unique_ptr<KorvelloApp> app_;
  // Counts attempts to build a root, including roots that a later start-up step discards. It stays
  // at 0 when start-up fails before reaching that step.
  int rootsBuilt_ = 0;
  // Changes what each root is made with.
  std::function<void(ProductionApplicationRoot::Dependencies&)> adjustRoot_;
  AppStrings english_{AppLanguage::en};
};

// Follows the normal launch: preparing form, published root, then content in place of the start-up
// view.
TEST_F(MainWindowTest, ShowsThePreparingViewThenThePublishedRoot) {
  KorvelloApp& app = makeApp(fixture_.environment());
  MainWindow& window = *app.mainWindow();
  EXPECT_EQ(window.objectName(), "korvello.main");

  // While start-up prepares, the preparing form is on screen.
  bool sawPreparing = false;
  // Registered before launch() because the preparing state is short and could be over before a
  // polling loop looked. The check runs inside the notification, at the moment the state is
  // reported.
  const ObserverRegistration preparingObserver = app.startup().addObserver([&](ApplicationStartup::Field field) {
    if (field == ApplicationStartup::Field::isPreparing && app.startup().isPreparing()) {
      auto* preparing = find(window, "startup.preparing");
      sawPreparing = preparing && preparing->isVisible() && !find(window, "startup.failure")->isVisible();
    }
  });
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(window.isVisible());
  // launch() itself puts the start-up view on screen: no events have been pumped by the test at
  // this point.
  ASSERT_NE(window.startupView(), nullptr);
  EXPECT_EQ(window.startupView()->layoutDirection(), Qt::LeftToRight);

  ASSERT_TRUE(processUntil([&] { return app.startup().root() != nullptr; }));
  EXPECT_TRUE(sawPreparing);
  // A published root is not yet a ready one. Readiness is reported once the content has been
  // installed and has run, so the checks on the swapped views wait for it.
  ASSERT_TRUE(processUntil([&] { return app.startup().root()->didBecomeReady(); })) << "the content ran ready()";
  EXPECT_EQ(window.startupView(), nullptr);
  ASSERT_NE(window.content(), nullptr);
  EXPECT_TRUE(window.content()->isVisible());
  EXPECT_EQ(window.content()->objectName(), "main-window-content");
  EXPECT_EQ(rootsBuilt_, 1);
}

TEST_F(MainWindowTest, TheSettingsTitleBarFollowsThePowerSourceAndTheFirstScreenAsksForTheModels) {
  KorvelloApp& app = makeApp(fixture_.environment());
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr && app.mainWindow()->content() != nullptr; }));
  MainWindow& window = *app.mainWindow();
  // The root's model settings reach the first screen: this data root has
  // no models, so once checked the prompt asks for them.
  ASSERT_TRUE(processUntil([&] {
    auto* install = find<QPushButton>(window, "modelPrompt.install");
    return install != nullptr && install->isVisible();
  }));

  app.contentState()->settings().openSettings(SettingsSection::recording);
  // The title bar items exist as a widget even while hidden, so this pointer is taken once and its
  // visibility is followed through the later power changes.
  QWidget* items = find(window, "settings.titlebar");
  ASSERT_NE(items, nullptr);
  // Waiting for the settings screen first gives the next check meaning: the items are hidden
  // because of the power source, not because the settings have not opened yet.
  ASSERT_TRUE(processUntil([&] { return find(window, "settings.screen")->isVisible(); }));
  EXPECT_FALSE(items->isVisible()) << "on mains power, nothing to show";

  // Imitates the directory layout in which Linux describes a battery, below the test's scratch
  // directory. Both files are written before the change is simulated, so whoever reacts to it
  // finds a complete battery entry.
  const std::string battery = joinPath(fixture_.scratch(), "power_supply/BAT0");
  createDirectories(battery, 0700);
  writeDataAtomically("Battery\n", joinPath(battery, "type"));
  writeDataAtomically("Discharging\n", joinPath(battery, "status"));
  fixture_.powerSource->simulatePowerSourceChange();
  ASSERT_TRUE(processUntil([&] { return items->isVisible(); }));
  auto* toggle = items->findChild<QCheckBox*>("power-saving-mode-toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isVisible());
  EXPECT_EQ(toggle->accessibleName().toStdString(), english_.text(StringKey::powerSavingMode));
  // The click has to reach the root's own settings, not just the state of the check box.
  toggle->click();
  EXPECT_TRUE(app.startup().root()->appSettings().powerSavingModeEnabled());

  // The battery is still there but no longer discharging, which is enough to hide the items again.
  writeDataAtomically("Charging\n", joinPath(battery, "status"));
  fixture_.powerSource->simulatePowerSourceChange();
  ASSERT_TRUE(processUntil([&] { return !items->isVisible(); }));
}

TEST_F(MainWindowTest, SwitchingTitlesOffInTheSettingsStopsTheRootsPendingTitles) {
  // Stored before the application is made, so the root starts with automatic titles switched on
  // and the check box below is found checked.
  fixture_.userDefaults.setBool("generatesMeetingTitles", true);
  // Titles come from the summary service, so the build names one: the
  // discard port of the loopback address, which answers nothing.
  fixture_.bundle = Bundle(std::string(Bundle::kApplicationIdentifier),
                           {{"KorvelloBuildConfiguration", std::string("Dev")},
                            {"KorvelloBuildNumber", std::string("7")},
                            {"KorvelloVersion", std::string("1.2.0")},
                            {"KorvelloDataFormatVersion", std::int64_t{3}},
                            {"SummaryServiceOrigin", std::string("https://127.0.0.1:9")}},
                           fixture_.resourcesDirectory().fileSystemPath());
  KorvelloApp& app = makeApp(fixture_.environment());
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr && app.mainWindow()->content() != nullptr; }));
  // A reference to the pointer held by the root, so it must not be used after the root is gone.
  const std::shared_ptr<MeetingTitleCoordinator>& titles = app.startup().root()->meetingTitleCoordinator();
  ASSERT_NE(titles, nullptr);
  // A completed record whose title waits while it is edited by hand.
  const Date now = std::chrono::system_clock::now();
  const std::string parent = joinPath(fixture_.scratch(), "titled");
  createDirectories(parent, 0700);
  Record::InitialValues values = testing::capturedRecordValues(
      "Weekly", now, RecordFileSet::createNew("Weekly", now, parent, TimeZone::current()));
  values.meetingTitleState = MeetingTitleState::eligible;
  auto record = std::make_shared<Record>(values);
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  // The draft is registered before the completed record is handed over. In the other order the
  // coordinator would be free to request a title at once, and there might be no pending completion
  // left to switch off.
  titles->updateManualDraft(record->id(), Uuid::random(), true);
  titles->handleCompletedRecord(record);
  // at() throws if the record has no entry, so this also proves that the completion was queued.
  ASSERT_TRUE(titles->completions().at(record->id()).enabled);

  app.contentState()->settings().openSettings(SettingsSection::recording);
  auto* toggle = find<QCheckBox>(*app.mainWindow(), "settings.recording.meetingTitle");
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(toggle->isChecked());
  toggle->click();
  EXPECT_FALSE(app.startup().root()->appSettings().generatesMeetingTitles());
  // The entry is still in the map, as at() does not throw; switching titles off marks the pending
  // completion as disabled instead of removing it.
  EXPECT_FALSE(titles->completions().at(record->id()).enabled);
}

// Checks the wiring between window and root: the sidebar and the record detail each receive their
// own callbacks, and both must end at the same coordinator.
TEST_F(MainWindowTest, TitlesTypedInTheWindowHoldBackTheRootsAutomaticTitles) {
  fixture_.userDefaults.setBool("generatesMeetingTitles", true);
  KorvelloApp& app = makeApp(fixture_.environment());
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr && app.mainWindow()->content() != nullptr; }));
  const std::shared_ptr<MeetingTitleCoordinator>& titles = app.startup().root()->meetingTitleCoordinator();
  ASSERT_NE(titles, nullptr);
  const ContentViewEnvironment& environment = app.contentState()->environment();
  // A sidebar row's editor and the record detail's.
  const Uuid record = Uuid::random(), row = Uuid::random(), detail = Uuid::random();
  // Each editor reports under its own id, so two editors can hold the same record. Here the set
  // for the record grows to {row, detail}, and closing one of them would still leave the other
  // holding titles back.
  environment.titleDrafts.updateManualDraft(record, row, true);
  environment.recordDetail.titleDrafts.updateManualDraft(record, detail, true);
  EXPECT_EQ(titles->manualDrafts().at(record), (std::set<Uuid>{row, detail}));
  environment.titleDrafts.updateManualDraft(record, row, false);
  environment.recordDetail.titleDrafts.updateManualDraft(record, detail, false);
  // After the second editor lets go the record's key itself is gone, not left behind with an empty
  // set.
  EXPECT_FALSE(titles->manualDrafts().contains(record));
}

TEST_F(MainWindowTest, IssuesTheWindowSeesReachTheRootsFeedbackDiagnostics) {
  KorvelloApp& app = makeApp(fixture_.environment());
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr; }));
  FeedbackDiagnostics& diagnostics = *app.startup().root()->feedbackDiagnostics();
  // A launch without trouble records nothing, so the two events counted below come from the two
  // errors set here.
  ASSERT_TRUE(diagnostics.events().empty());

  // The errors are set on the window's library state, not on the diagnostics. That they turn up in
  // the root's diagnostics shows the two are connected.
  app.contentState()->library().setRecordFolderError(RecordFolderErrorPresentation{});
  app.contentState()->library().setRecordDeletionError(
      RecordDeletionErrorPresentation{RecordDeletionErrorPresentation::AfterCommit{}});

  // Events keep the order in which the errors were set: folder first, deletion second.
  ASSERT_EQ(diagnostics.events().size(), 2u);
  EXPECT_EQ(diagnostics.events()[0].stage, FeedbackStage::folder);
  EXPECT_EQ(diagnostics.events()[0].cause, FeedbackCause::storageFailed);
  EXPECT_EQ(diagnostics.events()[1].stage, FeedbackStage::deletion);
}

// A record whose folder was deleted by hand while Korvello was not running:
// the next launch names it (and only it), and Remove from Library takes it
// out of the store and the sidebar, leaving the other record and its files.
TEST_F(MainWindowTest, ALaunchNamesARecordWhoseFolderIsGoneAndRemovesItOnRequest) {
  // The library's own data root: the store names its files by absolute paths.
  library_ = std::make_unique<testing::TemporaryRecordLibrary>();
  // Held by the fixture, not by the test body, because the application is destroyed in TearDown
  // and still uses this data root until then.
  testing::TemporaryRecordLibrary& library = *library_;
  auto kept = library.makeRecord("Budget Review");
  auto gone = library.makeRecord("Harbour Planning", library.makeFolder("Team"));
  // The ids are what connects the two sides: these record objects belong to the library's own
  // context, while the application loads its own copies from the store.
  const Uuid keptID = kept->id(), goneID = gone->id();
  const std::string keptDirectory = testing::TemporaryRecordLibrary::recordDirectory(*kept);
  // Deletes the files behind the store's back, so the store still lists the record when the
  // application starts.
  std::filesystem::remove_all(testing::TemporaryRecordLibrary::recordDirectory(*gone));
  ApplicationStartup::Environment environment = fixture_.environment();
  // Points the application at the library's root in place of the fixture's. The lambda holds its
  // own copy of the path, since the environment outlives this statement.
  environment.applicationSupportDirectory = [root = FileURL::directory(library.root())] { return root; };

  KorvelloApp& app = makeApp(std::move(environment));
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr; }));
  auto* content = dynamic_cast<ContentView*>(app.mainWindow()->content());
  ASSERT_NE(content, nullptr);
  ASSERT_TRUE(processUntil([&] { return content->missingRecordsNotice() != nullptr; })) << "the launch names it";
  QMessageBox* notice = content->missingRecordsNotice();
  EXPECT_TRUE(notice->isVisible());
  const std::string text = notice->informativeText().toStdString();
  // The name is looked for inside curly quotation marks, so the notice must quote the title and
  // not merely contain the words.
  EXPECT_NE(text.find("\u201CHarbour Planning\u201D"), std::string::npos) << text;
  EXPECT_EQ(text.find("Budget Review"), std::string::npos) << text;
  auto* remove = notice->findChild<QPushButton*>("missing-records-remove-button");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->text().toStdString(), "Remove from Library");
  EXPECT_EQ(notice->defaultButton()->text().toStdString(), "Keep") << "nothing is removed unless asked for";

  QTest::mouseClick(remove, Qt::LeftButton);
  // The application's context, not the library's: the removal has to show in the store that the
  // running application uses.
  store::ModelContext& context = app.startup().root()->modelContainer().mainContext();
  const LibraryQueries& queries = app.contentState()->environment().library;
  // Asks the sidebar's query afresh on each call, so it can be polled while the removal is under
  // way.
  auto listed = [&](const Uuid& id) {
    const auto records = queries.records();
    return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record->id() == id; });
  };
  // Store and sidebar may be updated at different moments, so the wait needs both to hold at once.
  ASSERT_TRUE(processUntil([&] { return !context.fetchByID<Record>(goneID) && !listed(goneID); }))
      << "the record leaves the store and the sidebar";
  EXPECT_EQ(content->missingRecordsNotice(), nullptr);
  EXPECT_EQ(app.contentState()->library().recordDeletionError(), std::nullopt);
  EXPECT_TRUE(context.fetchByID<Record>(keptID));
  EXPECT_TRUE(listed(keptID));
  EXPECT_FALSE(directoryEntryNames(keptDirectory).empty()) << "its files stay";
}

// Another program saves the open transcript by rename, as editors do: with
// no unsaved edit the editor shows its text and typing then saves over it;
// with an unsaved edit the file takes the edit, the other text is kept in a
// copy beside it, and the window says where.
TEST_F(MainWindowTest, ATranscriptChangedOutsideIsShownOrKeptBesideTheEdits) {
  library_ = std::make_unique<testing::TemporaryRecordLibrary>();
  auto record = library_->makeRecord("Harbour Planning");
  // Transcribed: its transcript is the user's to edit.
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  // Saved so that the application, which opens the store on its own, reads the completed status;
  // an unsaved change would stay in this context.
  library_->context().save();
  const Uuid id = record->id();
  const std::string transcript = record->transcriptFilePath()->fileSystemPath();
  ApplicationStartup::Environment environment = fixture_.environment();
  environment.applicationSupportDirectory = [root = FileURL::directory(library_->root())] { return root; };
  KorvelloApp& app = makeApp(std::move(environment));
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr; }));
  auto* content = dynamic_cast<ContentView*>(app.mainWindow()->content());
  ASSERT_NE(content, nullptr);
  app.contentState()->selection().setCurrent(SidebarDestination{id});
  app.contentState()->selection().setDetailTabSelection(DetailTabSelection{id, RecordTab::transcript});
  QPlainTextEdit* editor = nullptr;
  // The predicate looks the editor up again each round, because the detail view may not exist yet
  // and may be rebuilt. It ends with `editor` set to an enabled editor that already shows the
  // file's text.
  ASSERT_TRUE(processUntil([&] {
    RecordDetailView* detail = content->recordDetail();
    editor = detail ? detail->editor(RecordTab::transcript) : nullptr;
    return editor && editor->isEnabled() && editor->toPlainText() == "Transcript of Harbour Planning";
  }));
  auto saveByRename = [&](const std::string& text) {
    // The temporary file lies beside the transcript, hence on the same file system, where rename()
    // replaces the target in one step. A watcher sees a new file under the old name, not a change
    // to the old file.
    const std::string temporary = transcript + ".editor-tmp";
    testing::TemporaryRecordLibrary::writeFile(temporary, text);
    // A failed assertion inside a lambda leaves the lambda alone and not the test, which goes on
    // but is still marked as failed.
    ASSERT_EQ(::rename(temporary.c_str(), transcript.c_str()), 0);
  };
  // Key clicks go in at the cursor, so it is moved to the end first; after a reload its position
  // cannot be relied on.
  auto typeAtEnd = [&](const char* text) {
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, text);
  };

  saveByRename("Changed in another editor");
  ASSERT_TRUE(processUntil([&] { return editor->toPlainText() == "Changed in another editor"; }))
      << editor->toPlainText().toStdString();
  typeAtEnd(", then here");
  // Waits for both sides of the save: the draft no longer counts as changed and the file holds the
  // text. Either could become true slightly before the other.
  ASSERT_TRUE(processUntil([&] {
    return !content->recordDetail()->model().transcriptDraft().hasUnsavedChanges() &&
           readFileContents(transcript) == "Changed in another editor, then here";
  })) << readFileContents(transcript);
  EXPECT_FALSE(content->recordDetail()->transcriptSaveError()->isVisible());

  // An edit not yet saved when the other program saves.
  typeAtEnd(" and more");
  // Follows the typing directly, without pumping events in between, so the edit is still unsaved
  // when the file is replaced. A wait here could let it be saved first, and there would be no
  // conflict to test.
  saveByRename("Rewritten outside");
  // The 3 dropped characters are the ".md" ending. A transcript called "notes.md" has 8
  // characters, of which 5 are kept, giving "notes (changed outside).md" in the same directory.
  const std::string copy = parentPath(transcript) + "/" +
                           lastPathComponent(transcript).substr(0, lastPathComponent(transcript).size() - 3) +
                           " (changed outside).md";
  // The copy and the saved edit are awaited together, so the checks below see the finished result
  // and neither text is lost.
  ASSERT_TRUE(processUntil([&] {
    return pathExists(copy) && readFileContents(transcript) == "Changed in another editor, then here and more";
  })) << readFileContents(transcript);
  EXPECT_EQ(readFileContents(copy), "Rewritten outside");
  EXPECT_EQ(editor->toPlainText().toStdString(), "Changed in another editor, then here and more");
  auto* notice = content->recordDetail()->findChild<QLabel*>("record-transcript-outside-change");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_NE(notice->text().toStdString().find(copy), std::string::npos) << notice->text().toStdString();
  EXPECT_FALSE(content->recordDetail()->transcriptSaveError()->isVisible());
}

TEST_F(MainWindowTest, ASecondRunningCopyShowsTheWriterFailureAndRetryBuildsTheRoot) {
  // The first copy holds the lock.
  auto firstCopy = std::make_unique<StoreOwnershipLock>(fixture_.dataRoot(), [] { return false; });
  KorvelloApp& app = makeApp(fixture_.environment());
  MainWindow& window = *app.mainWindow();
  ASSERT_TRUE(app.launch());
  // Waits for the failure to be set and for preparation to be over; the buttons and texts checked
  // next belong to that settled state.
  ASSERT_TRUE(processUntil([&] { return app.startup().failed() && !app.startup().isPreparing(); }));
  EXPECT_TRUE(app.startup().writerFailure());
  EXPECT_EQ(failureText(window), english_.text(StringKey::startupWriterFailure));
  EXPECT_TRUE(find(window, "startup.failure")->isVisible());
  EXPECT_FALSE(find(window, "startup.preparing")->isVisible());
  auto* retry = window.findChild<QPushButton*>("startup.retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isVisible());
  EXPECT_TRUE(window.findChild<QPushButton*>("startup.recovery")->isVisible());
  EXPECT_EQ(retry->text().toStdString(), english_.text(StringKey::modelInstallationRetry));

  // The other copy quits; Return in the failed form retries.
  firstCopy.reset();
  // The window is made active and the view focused so that the Return key is handled as it would
  // be for a user in front of the form.
  QApplication::setActiveWindow(&window);
  window.startupView()->setFocus();
  QTest::keyClick(window.startupView(), Qt::Key_Return);
  ASSERT_TRUE(processUntil([&] { return app.startup().root() != nullptr; }));
  EXPECT_FALSE(app.startup().failed());
  // One root in spite of two attempts: the first one stopped at the lock, before any root was
  // made.
  EXPECT_EQ(rootsBuilt_, 1);
}

TEST_F(MainWindowTest, AnyOtherFailureShowsTheGeneralTextAndTheRetryButtonRetries) {
  auto environment = fixture_.environment();
  // Shared between the test and the callback stored in the environment, so clearing it later
  // changes how the running application behaves on the next attempt.
  auto failCommit = std::make_shared<bool>(true);
  environment.commitAppliedFormat = [failCommit](const StartupDataTransition& transition) {
    if (*failCommit) throw std::runtime_error("disk full");
    // Once the flag is cleared the real commit runs, so the retry succeeds through the normal
    // path.
    transition.commitAppliedFormat();
  };
  KorvelloApp& app = makeApp(std::move(environment));
  MainWindow& window = *app.mainWindow();
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.startup().failed() && !app.startup().isPreparing(); }));
  EXPECT_FALSE(app.startup().writerFailure());
  // A root was already built when the commit threw, but it is not published. That is why the count
  // below is 2 after one retry, whereas a failure at the lock leaves it at 1.
  EXPECT_EQ(app.startup().root(), nullptr);
  EXPECT_EQ(failureText(window), english_.text(StringKey::startupFailure));

  *failCommit = false;
  window.findChild<QPushButton*>("startup.retry")->click();
  ASSERT_TRUE(processUntil([&] { return app.startup().root() != nullptr; }));
  EXPECT_EQ(rootsBuilt_, 2) << "the retry built a new root";
  ASSERT_TRUE(processUntil([&] { return window.content() != nullptr; }));
}

TEST_F(MainWindowTest, RightToLeftForArabicPersianAndHebrew) {
  // The system language is Hebrew in each case. "de" therefore shows that a stored choice wins
  // over the system, and "auto" that the system's language is used when none is chosen.
  const std::pair<const char*, Qt::LayoutDirection> cases[] = {
      {"he", Qt::RightToLeft}, {"ar", Qt::RightToLeft}, {"fa", Qt::RightToLeft},
      {"de", Qt::LeftToRight}, {"auto", Qt::RightToLeft},  // "auto": the system's language, Hebrew below
  };
  for (const auto& [stored, direction] : cases) {
    SCOPED_TRACE(stored);
    // Destroys the previous round's application before its settings are changed and the next one
    // is made.
    app_.reset();
    fixture_.userDefaults.preset("appLanguage", stored);
    auto environment = fixture_.environment();
    environment.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"he-IL"});
    environment.processEnvironment = {{"XCTestBundlePath", ""}};  // nothing prepared: only the view matters
    KorvelloApp& app = makeApp(std::move(environment));
    // A test host shows no start-up view; build the window of a normal launch.
    const AppStrings strings(ApplicationStartup::interfaceLanguage(fixture_.userDefaults, {"he-IL"}));
    ApplicationStartupViewModel model(app.startup());
    // The window and its model are locals of this round and refer to the application's start-up
    // object, so they are destroyed before the next round resets the application.
    MainWindow window(model, /*showsStartup=*/true, strings, {});
    ASSERT_NE(window.startupView(), nullptr);
    EXPECT_EQ(window.startupView()->layoutDirection(), direction);
  }
}

// Run under a test host, the application has to stay passive: launch() succeeds, but there is no
// view, no preparation and no data directory.
TEST_F(MainWindowTest, ATestHostOpensNoWindowAndShowsNothing) {
  auto environment = fixture_.environment();
  environment.processEnvironment = {{"XCTestConfigurationFilePath", "/x"}};
  KorvelloApp& app = makeApp(std::move(environment));
  ASSERT_TRUE(app.launch());
  EXPECT_FALSE(app.mainWindow()->isVisible());
  EXPECT_EQ(app.mainWindow()->startupView(), nullptr);
  EXPECT_EQ(app.mainWindow()->content(), nullptr);
  // Showing the window by hand must not set off the start-up that launch() left out.
  app.mainWindow()->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(app.startup().isPreparing(), false);
  EXPECT_FALSE(pathExists(fixture_.dataRoot().fileSystemPath()));
}

TEST_F(MainWindowTest, ClosingTheWindowKeepsRunningAndQuitGoesThroughTheDelegate) {
  KorvelloApp& app = makeApp(fixture_.environment());
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.startup().root() != nullptr; }));
  // Closing hides the window while the application keeps running, so the terminating flag has to
  // stay off until the quit action is used.
  app.mainWindow()->close();
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  EXPECT_FALSE(app.terminationStorage().isTerminating());

  app.quitAction()->trigger();
  EXPECT_TRUE(app.terminationStorage().isTerminating()) << "the delegate decided and set the terminating flag";
}

// Runs start-up into six failures of the ownership lock and checks, for each, the classification,
// the text on screen and the cause in the log.
TEST_F(MainWindowTest, OnlyABusyLockSaysAlreadyRunningAndEachLockFailureLogsItsCause) {
  using FileSystem = StoreOwnershipLock::FileSystem;
  auto failingDirectory = [](int errnoValue) {
    return testing::FailingStoreOwnershipFileSystem::failingDirectory(errnoValue);
  };
  // Takes a function instead of a finished error, because the error carries the path of the lock
  // file, which is not known until the lock is attempted.
  auto failingLock = [](std::function<ModelInstallationLockError(const std::string&)> error) {
    return testing::FailingStoreOwnershipFileSystem::failingLock(std::move(error));
  };
  struct Case {
    const char* name;
    std::shared_ptr<FileSystem> fileSystem;
    bool writerFailure;
    // A fragment expected in the log message. "%root" stands for the data root, whose path differs
    // from run to run, and is filled in before the comparison.
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"busy", failingLock([](const std::string& path) { return ModelInstallationLockError::busy(path); }), true,
       "holds the store ownership lock %root/.store-ownership.lock of the library"},
      {"EACCES", failingDirectory(EACCES), false, "(mkdir \"%root\"): Permission denied"},
      {"EROFS",
       failingLock([](const std::string& path) { return ModelInstallationLockError::fileSystem("open-lock", path, EROFS); }),
       false, "(open-lock \"%root/.store-ownership.lock\"): Read-only file system"},
      {"ENOTDIR", failingDirectory(ENOTDIR), false, "(mkdir \"%root\"): Not a directory"},
      {"ENOSPC",
       failingLock([](const std::string& path) { return ModelInstallationLockError::fileSystem("open-lock", path, ENOSPC); }),
       false, "(open-lock \"%root/.store-ownership.lock\"): No space left on device"},
      {"EDQUOT", failingDirectory(EDQUOT), false, "(mkdir \"%root\"): Disk quota exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier application goes before the new log sink is installed, so that its shutdown is
    // not captured as part of this case.
    app_.reset();
    auto environment = fixture_.environment();
    environment.ownershipFileSystem = c.fileSystem;
    testing::CapturingLogSink log;
    KorvelloApp& app = makeApp(std::move(environment));
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(processUntil([&] { return app.startup().failed() && !app.startup().isPreparing(); }));
    EXPECT_EQ(app.startup().writerFailure(), c.writerFailure);
    // A full disk says so and what to do, not that the library is unreadable.
    const bool diskFull = c.name == std::string_view("ENOSPC") || c.name == std::string_view("EDQUOT");
    // Three texts are possible. "busy" gives the already-running text, ENOSPC and EDQUOT the
    // disk-full text, and the others, such as EACCES, the general failure text.
    EXPECT_EQ(failureText(*app.mainWindow()),
              diskFull ? english_.diskFull(DiskFullOutcome::libraryNotOpened)
                       : english_.text(c.writerFailure ? StringKey::startupWriterFailure : StringKey::startupFailure));

    auto errors = log.lines();
    // Start-up's own lines: an earlier case's background model maintenance
    // may still log about the data root that case removed.
    std::erase_if(errors,
                  [](const auto& line) { return line.level < LogLevel::error || line.category != "ApplicationStartup"; });
    // Exactly one error for each failed start-up: the cause has to be logged, and not reported
    // twice.
    ASSERT_EQ(errors.size(), 1u);
    std::string cause = c.cause;
    // Replaces the 5 characters of "%root" with the real path. A cause without that marker would
    // make find() return npos and replace() throw, so each entry in the table needs one.
    cause.replace(cause.find("%root"), 5, fixture_.dataRoot().fileSystemPath());
    EXPECT_NE(errors[0].message.find("ownership lock"), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[0].message.find(cause), std::string::npos) << errors[0].message << "\nlacks " << cause;
  }
}

// The feedback service of the test: the loopback HTTPS server answers the
// feedback path as scripted and keeps every body it was sent.
class FeedbackServiceStandIn {
public:
  // The handler captures `this`, so the object has to stay where it was built; its mutex already
  // rules out copying and moving. The server takes the directory for its own files, the
  // certificate among them.
  explicit FeedbackServiceStandIn(const std::string& directory) : server_(directory) {
    server_.handle("POST", "/v1/public/korvello-feedback", [this](const testing::LoopbackHttpsServer::Request& request) {
      std::lock_guard lock(mutex_);
      // Stored before the rate limit is looked at, so refused submissions count in bodies() as
      // well.
      bodies_.push_back(request.body);
      if (rateLimited_) {
        return testing::LoopbackHttpsServer::Response{
            .status = 429,
            .headers = {{"Retry-After", "2"}},
            .body = R"({"error":{"code":"RATE_LIMITED","message":"Too many reports"}})"};
      }
      // The reply repeats the id of the submission it answers. A body without one gets an empty
      // id.
      std::string id = parseJson(request.body).value("submission_id", "");
      return testing::LoopbackHttpsServer::Response{
          .body = "{\"submission_id\":\"" + id + "\",\"delivery\":\"complete\"}"};
    });
  }
  // Includes the port, which is known once the server has been constructed.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  const std::string& certificate() const { return server_.certificatePath(); }
  // Returns a copy made under the lock, so the caller can read it while further requests come in.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // Applies to the requests handled from now on and stays in force; there is no way to lift it
  // again.
  void rateLimit() {
    std::lock_guard lock(mutex_);
    rateLimited_ = true;
  }

private:
  testing::LoopbackHttpsServer server_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;  // guarded by mutex_
  bool rateLimited_ = false;         // guarded by mutex_
};

TEST_F(MainWindowTest, FeedbackGoesFromTheSheetToTheServiceWithItsScreenshotAndDiagnostics) {
  FeedbackServiceStandIn service(fixture_.scratch());
  ManualClock retryClock;
  const Date wallClock = std::chrono::system_clock::now();
  // Set before launch, because the root takes its feedback host, certificate and clocks when it is
  // built. The manual retry clock lets the test pass the waiting time without really waiting.
  adjustRoot_ = [&](ProductionApplicationRoot::Dependencies& dependencies) {
    dependencies.feedbackServiceHost = service.host();
    dependencies.feedbackServiceCAFile = service.certificate();
    dependencies.feedbackFormClock = [wallClock] { return wallClock; };
    dependencies.feedbackRetryClock = &retryClock;
  };
  KorvelloApp& app = makeApp(fixture_.environment());
  MainWindow& window = *app.mainWindow();
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr && window.content() != nullptr; }));
  // Gives the diagnostics one known event, so the submitted body can be compared with an exact
  // list.
  app.startup().root()->feedbackDiagnostics()->record(FeedbackIssue{FeedbackStage::folder, FeedbackCause::storageFailed});
  const std::string screenshot = testing::encodedTestImage(testing::TestImageFormat::png, 40, 30);
  const std::string screenshotPath = joinPath(fixture_.scratch(), "window.png");
  writeFileContents(screenshotPath, screenshot);

  auto* button = window.findChild<QAbstractButton*>("main-window-feedback-button");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible()) << "a build with a feedback host offers feedback";
  QApplication::setActiveWindow(&window);
  QTest::mouseClick(button, Qt::LeftButton);
  auto* sheet = window.findChild<FeedbackSheet*>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(processUntil([&] { return sheet->isVisible(); }));
  auto* description = sheet->findChild<QPlainTextEdit*>("feedback-description");
  EXPECT_EQ(sheet->focusWidget(), description);
  QTest::keyClicks(description, "The folder would not open");
  QTest::keyClicks(sheet->findChild<QLineEdit*>("feedback-reply-email"), "ana@example.org");

  // The screenshot, through the real panel.
  QTest::mouseClick(sheet->findChild<QPushButton*>("feedback-attach"), Qt::LeftButton);
  QFileDialog* panel = sheet->attachmentPanel().dialog();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(QString::fromStdString(fixture_.scratch()));
  panel->selectFile(QStringLiteral("window.png"));
  // The panel's standard Open button, found by its role because the application gives it a label
  // of its own.
  QPushButton* accept = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->text().toStdString(), english_.text(StringKey::feedbackAttach));
  accept->click();
  ASSERT_TRUE(processUntil([&] { return sheet->model()->attachments().size() == 1; }));
  // Diagnostics are sent on request: one click switches them on, and the body checked below has to
  // contain them.
  sheet->findChild<QCheckBox*>("feedback-include-diagnostics")->click();
  QTest::mouseClick(sheet->findChild<QPushButton*>("feedback-send"), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return sheet->findChild<QWidget*>("feedback-success")->isVisible(); }));

  ASSERT_EQ(service.bodies().size(), 1u);
  // Parsed with the order of the keys preserved, so the next check covers their order as well as
  // their names. A plain JSON object would not show how they were sent.
  const OrderedJson body = parseOrderedJson(service.bodies()[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "diagnostics", "reply_email", "schema_version",
                                            "screenshots", "submission_id"}));
  EXPECT_EQ(body["description"], "The folder would not open");
  EXPECT_EQ(body["reply_email"], "ana@example.org");
  ASSERT_EQ(body["screenshots"].size(), 1u);
  EXPECT_EQ(body["screenshots"][0]["media_type"], "image/png");
  // Decoding has to give back the file's bytes exactly, so the image is sent as it was attached
  // and not encoded anew.
  EXPECT_EQ(base64DecodeStrict(body["screenshots"][0]["data_base64"].get<std::string>()), screenshot);
  ASSERT_EQ(body["diagnostics"]["events"].size(), 1u);
  EXPECT_EQ(body["diagnostics"]["events"][0]["stage"], "folder");
  EXPECT_EQ(body["diagnostics"]["events"][0]["cause"], "storage_failed");

  // Return is Done: the sheet closes and the focus is back on the button.
  QTest::keyClick(sheet, Qt::Key_Return);
  ASSERT_TRUE(processUntil([&] { return app.contentState()->feedback().feedbackForm() == nullptr; }));
  EXPECT_EQ(window.focusWidget(), button);
  EXPECT_EQ(window.focusWidget()->objectName(), "main-window-feedback-button");
  // The closed sheet may still be waiting for its deferred deletion. Flushing that now makes sure
  // the lookup by type below finds the new sheet and not the old one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The next form starts with the remembered address; the service now
  // asks for a wait of two seconds.
  service.rateLimit();
  QTest::mouseClick(button, Qt::LeftButton);
  sheet = window.findChild<FeedbackSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<QLineEdit*>("feedback-reply-email")->text(), "ana@example.org");
  QTest::keyClicks(sheet->findChild<QPlainTextEdit*>("feedback-description"), "Again");
  auto* send = sheet->findChild<QPushButton*>("feedback-send");
  QTest::mouseClick(send, Qt::LeftButton);
  auto* failure = sheet->findChild<QLabel*>("feedback-send-error");
  ASSERT_TRUE(processUntil([&] { return failure->isVisible(); }));
  // The refusal is reported as an uncertain delivery, and the text is read from the accessible
  // name, which is what a screen reader is given.
  EXPECT_EQ(failure->accessibleName().toStdString(), english_.text(StringKey::feedbackDeliveryUncertain));
  EXPECT_TRUE(sheet->findChild<QLabel*>("feedback-retry-waiting")->isVisible());
  EXPECT_FALSE(send->isEnabled());
  // The clock may be advanced only once the retry wait is sleeping on it. Time advanced earlier
  // would not count towards the wait, and Send would stay disabled.
  ASSERT_TRUE(processUntil([&] { return retryClock.sleeperCount() > 0; }));
  // Exactly the 2 seconds named by the server's Retry-After header.
  retryClock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(processUntil([&] { return send->isEnabled(); })) << "Send is enabled again after 2 s";
  EXPECT_FALSE(sheet->findChild<QLabel*>("feedback-retry-waiting")->isVisible());
  // One accepted and one refused submission. The end of the wait enables the button again but
  // sends nothing by itself.
  EXPECT_EQ(service.bodies().size(), 2u);
}

TEST_F(MainWindowTest, ABuildWithoutAFeedbackHostOffersNoFeedback) {
  KorvelloApp& app = makeApp(fixture_.environment());
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr && app.mainWindow()->content() != nullptr; }));
  // Without a host the root makes no client, and the two checks below follow from that: the form
  // cannot be opened and the button stays hidden.
  EXPECT_FALSE(app.startup().root()->feedbackClient());
  EXPECT_FALSE(app.contentState()->feedback().canOpenFeedbackForm());
  EXPECT_FALSE(app.mainWindow()->findChild<QAbstractButton*>("main-window-feedback-button")->isVisible());
}

// The root decides on the offer after the window was built from it: the
// first screen still shows it, and only then is it stored as made.
TEST_F(MainWindowTest, TheFirstLaunchShowsThePlugInOfferAndCountsItOnlyOnceShown) {
  // Two launches over the same fixture, so what the first one stores in the user defaults is there
  // for the second.
  for (const bool first : {true, false}) {
    KorvelloApp& app = makeApp(fixture_.environment());
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(processUntil([&] { return app.contentState() != nullptr && app.mainWindow()->content() != nullptr; }));
    MainWindow& window = *app.mainWindow();
    // The model prompt shows that the first screen has been built. Waiting for it keeps the check
    // in the second round from passing merely because nothing is on screen yet.
    ASSERT_TRUE(processUntil([&] { return find<QPushButton>(window, "modelPrompt.install") != nullptr; }));
    auto* connect = find<QPushButton>(window, "codex.plugin.connect");
    ASSERT_NE(connect, nullptr);
    if (first) {
      ASSERT_TRUE(processUntil([&] { return connect->isVisible(); })) << "the first launch offers the plug-in";
      // Checked after the offer was seen on screen, since that is the moment from which it counts
      // as made.
      EXPECT_EQ(fixture_.userDefaults.boolValue("hasOfferedCodexPlugin"), true);
    } else {
      QCoreApplication::processEvents();
      EXPECT_FALSE(connect->isVisible()) << "a later launch does not";
    }
    // Stands for quitting and starting again: the application and the main actor are renewed while
    // fixture_ stays. The SetUp() after the last round leaves a main actor in place for the
    // TearDown() that the framework runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(MainWindowTest, RecoveryInstructionsWithoutAnOpenerShowTheirPath) {
  // The offscreen platform has nothing that opens documents.
  const std::string document = fixture_.resourcesDirectory().appending("UpdateRecovery.md", false).fileSystemPath();
  writeDataAtomically("# Recovery\n", document);
  // Makes start-up fail, since the recovery button belongs to the failure form.
  fixture_.anotherWriterRunning->store(true);
  KorvelloApp& app = makeApp(fixture_.environment());
  MainWindow& window = *app.mainWindow();
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(processUntil([&] { return app.startup().failed() && !app.startup().isPreparing(); }));
  auto* location = window.findChild<QLabel*>("startup.recovery.location");
  ASSERT_NE(location, nullptr);
  EXPECT_FALSE(location->isVisible());
  // No waiting is needed after the click: the path is shown while the click is being handled.
  window.findChild<QPushButton*>("startup.recovery")->click();
  EXPECT_TRUE(location->isVisible());
  EXPECT_NE(location->text().toStdString().find(document), std::string::npos) << location->text().toStdString();
}

}  // namespace
}  // namespace korvello
