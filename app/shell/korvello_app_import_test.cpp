// A recording imported from the real main window (offscreen) over the
// composition root on a private data root: the sidebar's import entry opens
// the real file dialog, the sheet follows the controller, the new record is
// selected and published, and the root's queue transcribes it with a
// scripted engine. Files of speech made by espeak-ng and ffmpeg.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/shell/korvello_app.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/recording_import/recording_import_controller.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "ui/content_view.h"
#include "presentation/content_view_state.h"
#include "ui/main_window.h"
#include "ui/qt_main_actor.h"
#include "ui/record_detail/record_detail_view.h"
#include "ui/recording_import_sheet.h"
#include "presentation/recording_import_workflow.h"
#include "ui/recording_import_open_panel.h"

namespace korvello {
namespace {

using ImportPhase = RecordingImportController::Phase;

// Used twice: espeak-ng speaks it into the test video, and the scripted engine is built with it.
// The transcript check therefore proves the path from import to editor, not speech recognition.
constexpr const char* kImportedSentence = "The harbour budget was approved.";

// QApplication keeps a reference to `argc` and uses `argv` for its whole life, so both are static.
// The platform variable has to be set before the constructor reads it. The object is created by
// the first call, shared by the tests of this process and not deleted, so no Qt teardown runs
// during static destruction.
QApplication& importTestApplication() {
  static int argc = 1;
  static char name[] = "korvello_import_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the Qt event loop by hand until `done` holds, and returns false on timeout. `done` is
// tested before the clock, so a condition that already holds succeeds without handling an event.
// The deadline is looked at between passes of about 20 ms, so a slow handler can overrun it.
bool processImportEventsUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs a program found through PATH and blocks until it ends. No shell is involved, so spaces and
// punctuation in an argument need no quoting. `argv` points into the strings of `arguments`, which
// must not be changed after the loop, and the list must not be empty because `argv[0]` names the
// program. A failed start, a death by signal and a non-zero exit status all give false.
bool runImportFixtureCommand(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WindowRecordingImportTest : public ::testing::Test {
protected:
  // The order matters: the application object exists before the main actor, and the models and the
  // language are in place before `launch` builds the app from this fixture. English is set because
  // the tests compare dialog and alert texts literally.
  void SetUp() override {
    importTestApplication();
    mainActor_ = std::make_unique<QtMainActor>();
    fixture_.installStandInSpeechModels();
    fixture_.userDefaults.set("appLanguage", "en");
  }

  // Takes the app down while the event loop can still run. The metrics recorder is watched through
  // a weak pointer taken before the reset, because the root cannot be reached afterwards; waiting
  // for it to expire lets work that still shares it finish. If the app or its root was never made,
  // the pointer is empty and the wait ends at once.
  void TearDown() override {
    std::weak_ptr<ProductMetricsRecorder> metrics;
    if (app_ && app_->startup().root()) metrics = app_->startup().root()->metrics();
    app_.reset();
    EXPECT_TRUE(processImportEventsUntil([&] { return metrics.expired(); }));
    QCoreApplication::processEvents();
    // `processEvents` called outside a running event loop does not carry out `deleteLater`, so
    // those deletions are sent explicitly, before the main actor goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainActor_.reset();
  }

  // An mp4 of a short spoken sentence with `audioTracks` copies of it.
  std::string makeSpeechVideo(int audioTracks) {
    // Input 0 is a two-second black picture and input 1 the speech; each `-map 1:a` adds one more
    // audio stream from the same input. For `audioTracks` 2 the maps are `0:v`, `1:a`, `1:a`. The
    // count is part of the file name. Failures are reported with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    const std::string speech = joinPath(fixture_.scratch(), "speech.wav");
    const std::string video = joinPath(fixture_.scratch(), "meeting-" + std::to_string(audioTracks) + ".mp4");
    EXPECT_TRUE(runImportFixtureCommand({"espeak-ng", "-w", speech, kImportedSentence}));
    std::vector<std::string> command{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=black:s=32x32:r=5:d=2", "-i", speech, "-map", "0:v"};
    for (int i = 0; i < audioTracks; ++i) {
      command.push_back("-map");
      command.push_back("1:a");
    }
    for (const char* option : {"-c:v", "mpeg4", "-c:a", "aac", "-shortest", video.c_str()}) command.push_back(option);
    EXPECT_TRUE(runImportFixtureCommand(command));
    return video;
  }

  // 20 s of AAC tone with 40 payload bytes flipped a kilobyte apart from
  // the middle: some packets decode to nothing.
  std::string makeDamagedAudio() {
    const std::string file = joinPath(fixture_.scratch(), "damaged.m4a");
    EXPECT_TRUE(runImportFixtureCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=20", "-c:a", "aac", "-b:a",
                                         "64k", file}));
    std::string bytes = readFileContents(file);
    // XOR with 0xff inverts all bits, so each touched byte is sure to change. At 64 kbit/s, 20 s
    // is about 160,000 bytes, so the flips run from roughly byte 53,000 to 92,000, inside the
    // audio data and away from both ends of the file. A much shorter file would put the last
    // index, a third of the size plus 39,000, out of range.
    for (std::size_t i = 0; i < 40; ++i) bytes[bytes.size() / 3 + i * 1000] ^= '\xff';
    writeFileContents(file, bytes);
    return file;
  }

  // Starts the app over the fixture's environment and returns once the window has its content and
  // the root is ready. It returns void because ASSERT requires it. Files a test needs are made
  // before this call.
  void launch() {
    ApplicationStartup::Environment environment = fixture_.environment();
    // Replaces just the engines in the dependencies that start-up hands over; the root built from
    // them is the production class.
    environment.makeRoot = [this](ProductionApplicationRoot::Dependencies dependencies) {
      dependencies.whisperCppSondrelEngines =
          std::make_shared<testing::ScriptedWhisperCppSondrelEngines>(kImportedSentence, 1.5);
      return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    };
    app_ = std::make_unique<KorvelloApp>(std::move(environment));
    ASSERT_TRUE(app_->launch());
    // Start-up goes on through events after `launch` returns. The state is null until the root is
    // published, and the window's content is not a `ContentView` until then either, so both are
    // awaited before `state()` or `content()` is used.
    ASSERT_TRUE(processImportEventsUntil([&] { return app_->contentState() != nullptr && content() != nullptr; }));
    ASSERT_TRUE(processImportEventsUntil([&] { return app_->startup().root()->didBecomeReady(); }));
    // Registered after start-up, so `phases_` holds the changes a test causes and not the idle
    // phase before them. The callback reads the phase at the moment it is told of a change.
    phaseObserver_ = recordingImportWorkflow(state())->imports()->observePhase(
        [this] { phases_.push_back(recordingImportWorkflow(state())->imports()->phase()); });
  }

  // Valid once `launch` has succeeded; before that the pointer behind it is null.
  ContentViewState& state() { return *app_->contentState(); }
  ContentView* content() { return dynamic_cast<ContentView*>(app_->mainWindow()->content()); }
  std::string recordsDirectory() { return AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath()); }
  // Null while no dialog is open, which is how the tests see that it has closed.
  QFileDialog* panel() { return recordingImportOpenPanel(state())->dialog(); }
  QDialog* sheet() { return content()->sheet(MainWindowSheet::recordingImport); }

  // The sidebar's entry, then the file chosen in the real dialog.
  void chooseInDialog(const std::string& file) {
    auto* entry = app_->mainWindow()->findChild<QAction*>("sidebar-import-recording");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isEnabled());
    entry->trigger();
    ASSERT_TRUE(processImportEventsUntil([&] { return panel() != nullptr && panel()->isVisible(); }));
    EXPECT_EQ(panel()->fileMode(), QFileDialog::ExistingFile);
    // Audio and video files first (the ones ffmpeg reads), then every file.
    const QStringList filters = panel()->nameFilters();
    ASSERT_EQ(filters.size(), 2) << filters.join(" | ").toStdString();
    EXPECT_TRUE(filters[0].startsWith("Audio and video files (")) << filters[0].toStdString();
    for (const char* pattern : {"*.m4a", "*.mp3", "*.wav", "*.mp4", "*.mkv", "*.MP4"}) {
      // Splitting at brackets and spaces compares whole patterns: "files (*.m4a *.mp3)" gives
      // "files", "", "*.m4a", "*.mp3" and "". A plain substring search would also accept a longer
      // pattern that merely begins the same way.
      EXPECT_TRUE(filters[0].split(QRegularExpression("[( )]")).contains(pattern)) << pattern;
    }
    EXPECT_EQ(filters[1].toStdString(), "All files (*)");
    // Set before the name is typed, because the name field receives the last path component alone
    // and the dialog resolves it against this directory.
    panel()->setDirectory(QString::fromStdString(parentPath(file)));
    QPushButton* open = panel()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    // Typed as a user would: the file's name in the dialog's name field.
    auto* name = panel()->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(lastPathComponent(file)));
    // The click must wait for this: clicking a disabled button does nothing, and the failure would
    // show up later as a dialog that did not close.
    ASSERT_TRUE(processImportEventsUntil([&] { return open->isEnabled(); }, std::chrono::seconds(10)))
        << "dir " << panel()->directory().absolutePath().toStdString();
    open->click();
    ASSERT_TRUE(processImportEventsUntil([&] { return panel() == nullptr; })) << "the dialog took the file";
  }

  // Members are destroyed in reverse order, so the fixture with its data root and scratch
  // directory outlives the main actor and the app, even where `TearDown` has not already reset
  // them.
  testing::StartupFixture fixture_;
  std::unique_ptr<QtMainActor> mainActor_;
  std::unique_ptr<KorvelloApp> app_;
  std::vector<ImportPhase> phases_;
  ObserverRegistration phaseObserver_;
};

TEST_F(WindowRecordingImportTest, ASingleTrackFileBecomesASelectedTranscribedRecord) {
  const std::string video = makeSpeechVideo(1);
  launch();

  // What the window shows the moment the record is selected.
  struct AtSelection {
    std::optional<Uuid> recordID;
    std::string status;
    bool hasJobIdentity = false;
    std::vector<std::string> recordFiles;
    std::vector<std::string> recordsEntries;
  } seen;
  bool sheetShownWhileInspecting = false;
  // Declared after `seen` and the flag it captures by reference, so it is released before them.
  const ObserverRegistration observer = state().addObserver([&] {
    if (recordingImportWorkflow(state())->imports()->phase() == ImportPhase::inspecting && sheet() != nullptr) {
      sheetShownWhileInspecting = true;
    }
    // Keeps the first selection only. The ID is stored before the fetch, so later notifications do
    // not overwrite the snapshot; if the fetch found nothing, the empty fields would fail the
    // checks below.
    if (seen.recordID || !state().selection().current()) return;
    seen.recordID = state().selection().current()->recordID;
    auto record = app_->startup().root()->modelContainer().mainContext().fetchByID<Record>(*seen.recordID);
    if (!record) return;
    seen.status = record->postRecordingStatusRawValue().value_or("");
    seen.hasJobIdentity = record->postRecordingJobIdentity().has_value();
    seen.recordFiles = directoryEntryNames(parentPath(record->recordFilePath()->fileSystemPath()));
    // Directory order is not specified, so both this list and the expected names are sorted before
    // they are compared.
    std::sort(seen.recordFiles.begin(), seen.recordFiles.end());
    seen.recordsEntries = directoryEntryNames(recordsDirectory());
  });

  chooseInDialog(video);
  ASSERT_TRUE(processImportEventsUntil([&] { return seen.recordID.has_value(); }))
      << "the new record is selected; phases seen " << phases_.size() << ", alert "
      << static_cast<int>(state().imports().recordingImportError().value_or(RecordingImportFailureReason::generic).reason)
      << (state().imports().recordingImportError() ? " shown" : " none");
  EXPECT_TRUE(sheetShownWhileInspecting);
  // The whole sequence is compared, so a skipped or repeated phase fails too. With a single track
  // the import passes through `choosingTracks` by itself: nothing here clicks the confirm button.
  EXPECT_EQ(phases_, (std::vector<ImportPhase>{ImportPhase::choosingFile, ImportPhase::inspecting,
                                               ImportPhase::choosingTracks, ImportPhase::preparing,
                                               ImportPhase::committing, ImportPhase::idle}));
  // Checks the snapshot, not the live record, which may already have moved on from "pending".
  EXPECT_EQ(seen.status, "pending");
  EXPECT_TRUE(seen.hasJobIdentity);
  auto record = app_->startup().root()->modelContainer().mainContext().fetchByID<Record>(*seen.recordID);
  ASSERT_NE(record, nullptr);
  const std::vector<std::string> expected = [&] {
    std::vector<std::string> names;
    for (const auto& path : {record->audioFilePath(), record->notesFilePath(), record->transcriptFilePath(),
                             record->summaryFilePath(), record->recordFilePath()}) {
      names.push_back(lastPathComponent(path->fileSystemPath()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  EXPECT_EQ(seen.recordFiles, expected) << "audio, notes, transcript, summary and record; nothing hidden";
  // Exactly one entry, the new record's own folder. A temporary file left beside it would make the
  // list longer.
  EXPECT_EQ(seen.recordsEntries,
            std::vector<std::string>{record->recordFilePath()->deletingLastPathComponent().lastPathComponent()})
      << "no prepared audio left in the records directory";
  EXPECT_EQ(record->audioOriginRawValue(), "importedFile");
  EXPECT_EQ(record->title(), "Новая запись");
  EXPECT_EQ(record->fullAudioWhisperCppModelRawValue(), "large_v3_turbo_f16");
  EXPECT_EQ(sheet(), nullptr) << "the sheet closed";
  EXPECT_FALSE(state().imports().recordingImportError());

  // The job runs while events are processed, and the same `record` object is read again on each
  // pass until its status changes.
  ASSERT_TRUE(processImportEventsUntil([&] { return record->postRecordingStatus() == PostRecordingStatus::completed; }))
      << record->postRecordingStatusRawValue().value_or("none");
  // The detail reads a finished transcript when the record is opened: the
  // user opens it again once the job is done.
  state().selection().setCurrent(std::nullopt);
  state().selection().setCurrent(SidebarDestination{*seen.recordID});
  ASSERT_TRUE(processImportEventsUntil([&] { return content()->recordDetail() != nullptr; }));
  content()->recordDetail()->tabButton(RecordTab::transcript)->click();
  ASSERT_TRUE(processImportEventsUntil([&] {
    // The editor may not exist yet just after the tab is clicked, hence the null check on each
    // pass.
    QPlainTextEdit* editor = content()->recordDetail()->editor(RecordTab::transcript);
    return editor != nullptr && editor->toPlainText().contains(QString::fromUtf8(kImportedSentence));
  }, std::chrono::seconds(10))) << "file: " << readFileContents(record->transcriptFilePath()->fileSystemPath()) << " editor: "
                                 << (content()->recordDetail()->editor(RecordTab::transcript)
                                         ? content()->recordDetail()->editor(RecordTab::transcript)->toPlainText().toStdString()
                                         : std::string("none"));
}

// A damaged file: what decodes becomes the record, of the file's length,
// and the window says how many seconds were left out.
TEST_F(WindowRecordingImportTest, ADamagedFileIsImportedAndTheWindowSaysWhatWasLeftOut) {
  const std::string damaged = makeDamagedAudio();
  launch();
  chooseInDialog(damaged);
  // Waits for either outcome, so a refused file fails at the next assertion with its reason
  // instead of running into the timeout.
  ASSERT_TRUE(processImportEventsUntil([&] {
    return state().selection().current().has_value() || state().imports().recordingImportError().has_value();
  }));
  ASSERT_FALSE(state().imports().recordingImportError())
      << state().settings().strings().recordingImportFailure(*state().imports().recordingImportError());
  auto record = app_->startup().root()->modelContainer().mainContext().fetchByID<Record>(
      state().selection().current()->recordID);
  ASSERT_NE(record, nullptr);
  // The unreadable packets keep their place in time: the record is as long as the source instead
  // of being shortened by what was lost.
  EXPECT_NEAR(record->duration(), 20.0, 0.05);
  ASSERT_TRUE(state().imports().recordingImportUnreadableNote());
  // An AAC packet holds 1024 samples, about 23 ms at 44.1 kHz. Flips 1000 bytes apart fall into
  // different packets, which average under 200 bytes here, so losing all 40 gives about 0.93 s,
  // below the upper bound. The lower bound needs at least five lost packets.
  EXPECT_GT(*state().imports().recordingImportUnreadableNote(), 0.1);
  EXPECT_LT(*state().imports().recordingImportUnreadableNote(), 1.0);
  ASSERT_TRUE(processImportEventsUntil([&] { return content()->importNoteAlert() != nullptr; }));
  QMessageBox* note = content()->importNoteAlert();
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text().toStdString(), "Part of the Recording Was Left Out");
  EXPECT_EQ(note->informativeText().toStdString(), "Less than a second could not be read and was left out.");
  // Dismissing the alert must also clear the note in the state, which the last check of this test
  // confirms.
  note->buttons().front()->click();
  ASSERT_TRUE(processImportEventsUntil([&] { return content()->importNoteAlert() == nullptr; }));
  EXPECT_FALSE(state().imports().recordingImportUnreadableNote());
}

// Files with nothing to import are refused with what they lack, and no
// alert tells the user to try again later.
TEST_F(WindowRecordingImportTest, FilesWithoutAudioThatReadsAreRefusedWithWhatTheyLack) {
  const std::string oneSample = joinPath(fixture_.scratch(), "one-sample.wav");
  // The tone has no duration of its own; the trim to one sample is also what makes ffmpeg stop.
  ASSERT_TRUE(runImportFixtureCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000", "-af", "atrim=end_sample=1",
                                       oneSample}));
  // Every payload byte of an AAC zeroed: its packets decode to nothing.
  const std::string undecodable = joinPath(fixture_.scratch(), "undecodable.m4a");
  ASSERT_TRUE(runImportFixtureCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac",
                                       undecodable}));
  std::string bytes = readFileContents(undecodable);
  // An MP4 box starts with a four-byte big-endian size, followed by its four-letter type, so the
  // size sits just before "mdat".
  const std::size_t box = bytes.find("mdat");
  ASSERT_NE(box, std::string::npos);
  std::uint32_t size = 0;
  // The size is built byte by byte: 00 00 5D C0 gives 0x5DC0, or 24,000. The cast keeps a byte of
  // 0x80 or more from being sign-extended and spoiling the higher bits.
  for (std::size_t i = box - 4; i < box; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[i]);
  // The size counts from its own first byte, four before `box`, and includes the eight-byte
  // header. With `box` at 44 and a size of 1000, the payload is bytes 48 to 1039, 992 in all. The
  // boxes and the file length stay as they were, so the file still opens as an MP4 with an audio
  // track and fails at decoding.
  for (std::size_t i = box + 4; i < box - 4 + size; ++i) bytes[i] = 0;
  writeFileContents(undecodable, bytes);

  launch();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {oneSample, "The file has no audio."},
      {undecodable, "None of the file's audio could be read: the file is damaged."},
  };
  // Both files go through one running app, so the second round also shows that a refused import
  // leaves the next one possible.
  for (const auto& [file, message] : rows) {
    SCOPED_TRACE(file);
    chooseInDialog(file);
    ASSERT_TRUE(processImportEventsUntil([&] { return content()->importErrorAlert() != nullptr; }));
    EXPECT_EQ(content()->importErrorAlert()->text().toStdString(), "Import Failed");
    EXPECT_EQ(content()->importErrorAlert()->informativeText().toStdString(), message);
    EXPECT_EQ(content()->importErrorAlert()->informativeText().indexOf("try again"), -1);
    EXPECT_TRUE(directoryEntryNames(recordsDirectory()).empty()) << "nothing imported";
    content()->importErrorAlert()->buttons().front()->click();
    // The alert closing is not enough: the next round may start only after the workflow has given
    // back the reservation of this attempt.
    ASSERT_TRUE(processImportEventsUntil([&] {
      return content()->importErrorAlert() == nullptr &&
             !recordingImportWorkflow(state())->ownedReservation().has_value();
    }));
  }
}

TEST_F(WindowRecordingImportTest, ATwoTrackFileStartsTickedAndWaitsWhileNoTrackIs) {
  const std::string video = makeSpeechVideo(2);
  launch();
  chooseInDialog(video);
  // Unlike the single-track import, this one stays in `choosingTracks` until the sheet is
  // confirmed, so waiting for the phase cannot miss it.
  ASSERT_TRUE(processImportEventsUntil([&] {
    return recordingImportWorkflow(state())->imports()->phase() == ImportPhase::choosingTracks && sheet() != nullptr;
  }));
  // This local hides the fixture's `content()` for the rest of the test.
  auto* content = dynamic_cast<RecordingImportSheet*>(sheet()->findChild<QWidget*>("recording-import-sheet"));
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->trackToggles().size(), 2u);
  EXPECT_TRUE(content->confirmButton()->isVisible());
  EXPECT_TRUE(content->confirmButton()->isEnabled()) << "every track starts ticked";
  content->trackToggles()[0]->click();
  content->trackToggles()[1]->click();
  EXPECT_FALSE(content->confirmButton()->isEnabled());
  // One ticked track out of two is enough to confirm, and the import then goes ahead with the
  // second track alone.
  content->trackToggles()[1]->click();
  EXPECT_TRUE(content->confirmButton()->isEnabled());
  content->confirmButton()->click();
  ASSERT_TRUE(processImportEventsUntil([&] { return state().selection().current().has_value(); }));
  EXPECT_EQ(recordingImportWorkflow(state())->imports()->phase(), ImportPhase::idle);
  EXPECT_EQ(sheet(), nullptr);
}

TEST_F(WindowRecordingImportTest, CancellingTheDialogLeavesNothing) {
  launch();
  auto* entry = app_->mainWindow()->findChild<QAction*>("sidebar-import-recording");
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  ASSERT_TRUE(processImportEventsUntil([&] { return panel() != nullptr && panel()->isVisible(); }));
  EXPECT_TRUE(state().recording().isNewRecordingDisabled()) << "the gate sees the attempt";
  panel()->reject();
  // Waits for the reservation and not for the dialog, because the attempt ends when the workflow
  // lets go of it. The checks after this would otherwise race with the clean-up.
  ASSERT_TRUE(processImportEventsUntil([&] { return !recordingImportWorkflow(state())->ownedReservation().has_value(); }));
  EXPECT_EQ(recordingImportWorkflow(state())->imports()->phase(), ImportPhase::idle);
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_FALSE(state().imports().recordingImportError());
  EXPECT_EQ(content()->importErrorAlert(), nullptr);
  EXPECT_TRUE(directoryEntryNames(recordsDirectory()).empty());
  // The counterpart of the check made while the dialog was open: a cancelled attempt must not
  // leave new recordings blocked.
  EXPECT_FALSE(state().recording().isNewRecordingDisabled());
}

TEST_F(WindowRecordingImportTest, LeavingTheWindowClosesTheDialogAndCancelsTheAttempt) {
  launch();
  app_->mainWindow()->findChild<QAction*>("sidebar-import-recording")->trigger();
  ASSERT_TRUE(processImportEventsUntil([&] { return panel() != nullptr && panel()->isVisible(); }));
  // Calls the state's handler directly; the window itself is not closed, so `panel()` and the
  // workflow can still be asked afterwards.
  state().handleDisappear();
  ASSERT_TRUE(processImportEventsUntil([&] {
    return panel() == nullptr && !recordingImportWorkflow(state())->ownedReservation().has_value();
  }));
  // Leaving counts as a cancellation, not a failure: the phase returns to idle and no error is
  // kept to be shown later.
  EXPECT_EQ(recordingImportWorkflow(state())->imports()->phase(), ImportPhase::idle);
  EXPECT_FALSE(state().imports().recordingImportError());
}

}  // namespace
}  // namespace korvello
